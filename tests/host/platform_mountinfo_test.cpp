// The mount table: its lines, the mounts by device, and what makes a mount
// one of a folder only.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/mountinfo.h"

namespace {

// Checks that a line yields either all six values or nothing. In 36 35 98:0 /mnt1 /mnt/parent, 36
// is the id, 35 is passed over, 98:0 becomes the device and the two paths become root and mount
// point. The number of optional fields varies, so type and super options can only be located from
// the lone dash.
TEST(PlatformMounts, MountinfoLines) {
  struct Case {
    const char* line;
    std::optional<platform::MountEntry> entry;
  };
  using E = platform::MountEntry;
  // The raw strings keep the backslashes as the kernel writes them. Escapes are octal: \040 is 32,
  // a blank; \011 is 9, a tab; \134 is 92, the backslash itself.
  const Case cases[] = {
      {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", E{28, "/", "/", "ext4", "rw,discard", "254:0"}},
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
       E{36, "/mnt1", "/mnt/parent", "ext3", "rw,errors=continue", "98:0"}},
      {"41 29 0:38 / /home rw,relatime shared:12 master:3 - ext4 /dev/sda3 rw",  // optional fields
       E{41, "/", "/home", "ext4", "rw", "0:38"}},
      {R"(50 28 254:0 /srv/Meine\040Daten /home/anna/Daten\011neu rw - ext4 /dev/vda rw)",  // escapes
       E{50, "/srv/Meine Daten", "/home/anna/Daten\tneu", "ext4", "rw", "254:0"}},
      {R"(51 28 254:0 /a\134b /x rw - ext4 /dev/vda rw)", E{51, "/a\\b", "/x", "ext4", "rw", "254:0"}},
      {"59 1 0:32 /@home /home rw,relatime - btrfs /dev/sda3 rw,ssd,subvolid=257,subvol=/@home",
       E{59, "/@home", "/home", "btrfs", "rw,ssd,subvolid=257,subvol=/@home", "0:32"}},
      {"", std::nullopt},
      {"28 1 254:0 / / rw,relatime", std::nullopt},            // no separator
      {"28 1 254:0 / / rw,relatime - ext4", std::nullopt},     // cut short
      {"x 1 254:0 / / rw - ext4 /dev/vda rw", std::nullopt},   // no id
      {"28 1 254:0 a / rw - ext4 /dev/vda rw", std::nullopt},  // no absolute root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = platform::parse_mountinfo_line(c.line);
    // Has to be an ASSERT: the comparisons below dereference both sides, and after the next line
    // both are known to hold a value.
    ASSERT_EQ(got.has_value(), c.entry.has_value());
    if (!got) continue;
    EXPECT_EQ(got->id, c.entry->id);
    EXPECT_EQ(got->root, c.entry->root);
    EXPECT_EQ(got->mount_point, c.entry->mount_point);
    EXPECT_EQ(got->fs_type, c.entry->fs_type);
    EXPECT_EQ(got->super_options, c.entry->super_options);
    EXPECT_EQ(got->device, c.entry->device);
  }
}

// The kind of a FUSE drive is looked up by the device that stat reports.
TEST(PlatformMounts, TheTableNamesMountsByTheDeviceStatReports) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc", &st), 0);
  // Built as major:minor in decimal, the form of the table's third field, so the two can be
  // compared as text.
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  const auto mounts = platform::read_mountinfo();
  // All three conditions must hold for one and the same entry; spread over several mounts they
  // would prove nothing.
  EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(), [&](const platform::MountEntry& m) {
    return m.device == device && m.fs_type == "proc" && m.mount_point == "/proc";
  })) << device;
}

// A root of "/" shows the whole file system. On btrfs a root equal to the subvol option also
// counts as whole: /@home with subvol=/@home gives false, while /@home/anna/Fotos lies deeper and
// gives true. The option's value ends at the comma and must match in full, so /@x against
// subvol=/@xy gives true.
TEST(PlatformMounts, AFolderMountIsOneThatShowsLessThanItsFileSystem) {
  const std::pair<const char*, bool> cases[] = {
      {"28 1 254:0 / / rw - ext4 /dev/vda rw", false},
      {"41 29 8:3 / /home rw - ext4 /dev/sda3 rw", false},                  // a separate /home
      {"42 29 8:17 / /media/anna/STICK rw - vfat /dev/sdb1 rw", false},     // a USB stick
      {"43 29 0:40 / /tmp rw - tmpfs tmpfs rw", false},
      {"46 28 254:0 /tmp/hh/a /tmp/hh/b rw - ext4 /dev/vda rw", true},      // mount --bind of a folder
      {"47 28 254:0 /srv/echt.pdf /home/anna/Bericht.pdf rw - ext4 /dev/vda rw", true},  // of a file
      {"59 1 0:32 /@home /home rw - btrfs /dev/sda3 rw,subvolid=257,subvol=/@home", false},  // a subvolume
      {"60 1 0:32 /@ / rw - btrfs /dev/sda3 rw,subvol=/@,subvolid=256", false},
      {"61 59 0:32 /@home/anna/Fotos /mnt/fotos rw - btrfs /dev/sda3 rw,subvol=/@home", true},  // a folder of it
      {"62 1 0:32 /@x /x rw - btrfs /dev/sda3 rw,subvol=/@xy", true},
  };
  for (const auto& [line, folder_only] : cases) {
    const auto entry = platform::parse_mountinfo_line(line);
    ASSERT_TRUE(entry) << line;
    EXPECT_EQ(platform::shows_a_folder_only(*entry), folder_only) << line;
  }
}

}  // namespace
