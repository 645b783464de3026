// The POSIX layer: error texts, the write loop, exclusive creation, folder
// handles, the drive classification and the clock of the temporary name.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/fs.h"
#include "save_test_support.h"

namespace {

using namespace savetest;
using platform::fault::Op;

class PlatformFs : public ScratchTest {};

TEST(PlatformError, TextCarriesSystemMessageAndCode) {
  EXPECT_EQ(platform::IoError::os("open", ENOENT).text(), platform::system_message(ENOENT) + " (os error 2)");
  EXPECT_EQ(platform::IoError::own("write", "failed to write whole buffer").text(), "failed to write whole buffer");
  std::string m = platform::system_message(ENOSPC);
  EXPECT_FALSE(m.empty());
  EXPECT_NE(m.back(), ' ');
  EXPECT_NE(m.back(), '\n');
}

TEST_F(PlatformFs, WriteLoopSurvivesInterruptionsAndShortWrites) {
  struct Case {
    const char* name;
    void (*arm)();
  };
  const Case cases[] = {
      {"plain", [] {}},
      {"interrupted", [] { platform::fault::fail(Op::write, EINTR); }},
      {"short writes of 7 bytes", [] { platform::fault::limit_writes(7); }},
      {"short writes then an interruption", [] {
         platform::fault::limit_writes(3);
         platform::fault::fail(Op::write, EINTR, 2);
       }},
  };
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fault::clear();
    std::string p = path(std::string("w-") + std::to_string(&c - cases));
    auto fd = platform::create_new(p);
    ASSERT_TRUE(fd.ok());
    c.arm();
    auto st = platform::write_all(fd.value().get(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
    platform::fault::clear();
    EXPECT_EQ(read_file(p), data);
  }
}

TEST_F(PlatformFs, WriteErrorsAreReported) {
  auto fd = platform::create_new(path("f"));
  ASSERT_TRUE(fd.ok());
  const std::uint8_t b[4] = {1, 2, 3, 4};

  platform::fault::limit_writes(0);
  auto zero = platform::write_all(fd.value().get(), b, 4);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().text(), "failed to write whole buffer");

  platform::fault::clear();
  platform::fault::fail(Op::write, ENOSPC);
  auto full = platform::write_all(fd.value().get(), b, 4);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().code, ENOSPC);
  EXPECT_EQ(full.error().call, "write");
}

TEST_F(PlatformFs, CreateNewNeverOpensOrFollowsExisting) {
  write_file(path("existing"), "keep");
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("link").c_str()), 0);
  for (const char* name : {"existing", "link"}) {
    SCOPED_TRACE(name);
    auto fd = platform::create_new(path(name));
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error().code, EEXIST);
  }
  EXPECT_EQ(read_file(path("existing")), "keep");
  EXPECT_FALSE(exists(path("elsewhere")));

  // The new file is only written by us, and its descriptor does not leak into children.
  auto fd = platform::create_new(path("new"));
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(::fcntl(fd.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(fd.value().get(), F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST_F(PlatformFs, DescriptorIsClosedExactlyOnce) {
  auto created = platform::create_new(path("f"));
  ASSERT_TRUE(created.ok());
  int raw_fd = created.value().get();
  {
    platform::Fd moved = std::move(created.value());
    EXPECT_FALSE(created.value().valid());
    platform::Fd again;
    again = std::move(moved);
    EXPECT_EQ(again.get(), raw_fd);
  }
  EXPECT_EQ(::fcntl(raw_fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(PlatformFs, RenameReplacesTarget) {
  write_file(path("a"), "new");
  write_file(path("b"), "old");
  ASSERT_TRUE(platform::rename_replace(path("a"), path("b")).ok());
  EXPECT_EQ(read_file(path("b")), "new");
  EXPECT_FALSE(exists(path("a")));

  // A failing folder flush comes after the rename took effect: not an error.
  write_file(path("c"), "newer");
  platform::fault::fail(Op::fsync_dir, EIO);
  EXPECT_TRUE(platform::rename_replace(path("c"), path("b")).ok());
  EXPECT_EQ(read_file(path("b")), "newer");
}

TEST_F(PlatformFs, FolderHandleStaysWithItsFolder) {
  ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
  write_file(path("a/existing"), "keep");
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("a/link").c_str()), 0);
  auto folder = platform::open_folder(path("a"));
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  EXPECT_EQ(::fcntl(folder.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const platform::Fd& a = folder.value();
  for (const char* name : {"existing", "link"}) {
    auto fd = platform::create_new_in(a, name);
    ASSERT_FALSE(fd.ok()) << name;
    EXPECT_EQ(fd.error().code, EEXIST) << name;
  }
  EXPECT_EQ(read_file(path("a/existing")), "keep");
  EXPECT_FALSE(exists(path("elsewhere")));
  ASSERT_TRUE(platform::create_new_in(a, "t").ok());
  ASSERT_TRUE(platform::create_new_in(a, "u").ok());

  // Renamed, and a new folder under the old name: the handle still names the first.
  ASSERT_EQ(::rename(path("a").c_str(), path("b").c_str()), 0);
  ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
  write_file(path("a/t"), "not ours");
  EXPECT_TRUE(platform::remove_file_in(a, "t").ok());
  EXPECT_FALSE(exists(path("b/t")));
  EXPECT_EQ(read_file(path("a/t")), "not ours");
  // Renamed inside the held folder on both sides: the new folder under the
  // old name is not touched.
  EXPECT_TRUE(platform::rename_replace_in(a, "u", "t").ok());
  EXPECT_FALSE(exists(path("b/u")));
  EXPECT_EQ(read_file(path("b/t")), "");
  EXPECT_EQ(read_file(path("a/t")), "not ours");
  EXPECT_EQ(platform::is_held_folder(a, path("b")).value(), true);
  EXPECT_EQ(platform::is_held_folder(a, path("a")).value(), false);
  ASSERT_EQ(::symlink(path("b").c_str(), path("to-b").c_str()), 0);
  EXPECT_EQ(platform::is_held_folder(a, path("to-b")).value(), true);
  EXPECT_EQ(platform::is_held_folder(a, path("gone")).error().code, ENOENT);
  EXPECT_EQ(platform::remove_file_in(a, "gone").error().code, ENOENT);

  platform::fault::fail(Op::unlink, EACCES);
  EXPECT_EQ(platform::remove_file_in(a, "existing").error().code, EACCES);
  EXPECT_TRUE(exists(path("b/existing")));
  platform::fault::fail(Op::rename, EXDEV);
  EXPECT_EQ(platform::rename_replace_in(a, "existing", "x").error().code, EXDEV);
}

TEST_F(PlatformFs, FolderHandleOnlyForARealFolder) {
  write_file(path("file"), "x");
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("real").c_str(), path("link").c_str()), 0);
  for (const char* name : {"file", "link", "missing"}) {
    auto folder = platform::open_folder(path(name));
    EXPECT_FALSE(folder.ok()) << name;
  }
  platform::fault::fail(Op::open_folder, EMFILE);
  auto refused = platform::open_folder(path("real"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EMFILE);
  EXPECT_TRUE(platform::open_folder(path("real")).ok());  // a fault strikes once
}

TEST_F(PlatformFs, WritableMeansWriteBitAndKernelGrant) {
  write_file(path("rw"), "x");
  write_file(path("ro"), "x");
  ASSERT_EQ(::chmod(path("ro").c_str(), 0444), 0);
  auto rw = platform::lstat_path(path("rw"));
  auto ro = platform::lstat_path(path("ro"));
  ASSERT_TRUE(rw.ok() && ro.ok());
  EXPECT_TRUE(platform::user_may_write(path("rw"), rw.value()));
  // Refused also for root, who may write anything by the kernel's rules.
  EXPECT_FALSE(platform::user_may_write(path("ro"), ro.value()));
}

TEST(PlatformDrive, ClassifiesFileSystems) {
  using platform::Drive;
  struct Case {
    std::uint64_t type;
    const char* fuse;
    Drive want;
  };
  const Case cases[] = {
      {0xEF53, "", Drive::local},            // ext4
      {0x9123683E, "", Drive::local},        // btrfs
      {0x01021994, "", Drive::local},        // tmpfs
      {0x4D44, "", Drive::local},            // vfat stick
      {0x2011BAB0, "", Drive::local},        // exfat
      {0x5346544E, "", Drive::local},        // ntfs, old driver
      {0x7366746E, "", Drive::local},        // ntfs3: a Windows-formatted USB disk
      {0x6969, "", Drive::remote},           // nfs
      {0xFF534D42, "", Drive::remote},       // cifs
      {0xFE534D42, "", Drive::remote},       // smb2
      {0x517B, "", Drive::remote},           // smb
      // FUSE: the subtype names the program; without one, nothing says remote.
      {0x65735546, "fuse.sshfs", Drive::remote},
      {0x65735546, "fuse.gvfsd-fuse", Drive::remote},
      {0x65735546, "fuse.rclone", Drive::remote},
      {0x65735546, "fuse.somethingnew", Drive::remote},
      {0x65735546, "fuse", Drive::local},
      {0x65735546, "fuse.fusefat", Drive::local},  // a FAT stick or image through FUSE
      {0x65735546, "fuse.fuse2fs", Drive::local},
      {0x65735546, "fuse.gocryptfs", Drive::local},
      {0x65735546, "fuseblk", Drive::local},  // ntfs-3g on a disk
      {0x65735546, "fuse.", Drive::remote},   // a subtype that names nothing
      {0x9660, "", Drive::optical},
      {0x15013346, "", Drive::optical},
      {0x12345678, "", Drive::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << c.fuse);
    EXPECT_EQ(platform::classify_fs(c.type, c.fuse), c.want);
  }
}

TEST(PlatformMounts, MountinfoLines) {
  struct Case {
    const char* line;
    std::optional<platform::MountEntry> entry;
  };
  using E = platform::MountEntry;
  const Case cases[] = {
      {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", E{28, "/", "/", "ext4", "rw,discard"}},
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
       E{36, "/mnt1", "/mnt/parent", "ext3", "rw,errors=continue"}},
      {"41 29 0:38 / /home rw,relatime shared:12 master:3 - ext4 /dev/sda3 rw",  // optional fields
       E{41, "/", "/home", "ext4", "rw"}},
      {R"(50 28 254:0 /srv/Meine\040Daten /home/anna/Daten\011neu rw - ext4 /dev/vda rw)",  // escapes
       E{50, "/srv/Meine Daten", "/home/anna/Daten\tneu", "ext4", "rw"}},
      {R"(51 28 254:0 /a\134b /x rw - ext4 /dev/vda rw)", E{51, "/a\\b", "/x", "ext4", "rw"}},
      {"59 1 0:32 /@home /home rw,relatime - btrfs /dev/sda3 rw,ssd,subvolid=257,subvol=/@home",
       E{59, "/@home", "/home", "btrfs", "rw,ssd,subvolid=257,subvol=/@home"}},
      {"", std::nullopt},
      {"28 1 254:0 / / rw,relatime", std::nullopt},            // no separator
      {"28 1 254:0 / / rw,relatime - ext4", std::nullopt},     // cut short
      {"x 1 254:0 / / rw - ext4 /dev/vda rw", std::nullopt},   // no id
      {"28 1 254:0 a / rw - ext4 /dev/vda rw", std::nullopt},  // no absolute root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = platform::parse_mountinfo_line(c.line);
    ASSERT_EQ(got.has_value(), c.entry.has_value());
    if (!got) continue;
    EXPECT_EQ(got->id, c.entry->id);
    EXPECT_EQ(got->root, c.entry->root);
    EXPECT_EQ(got->mount_point, c.entry->mount_point);
    EXPECT_EQ(got->fs_type, c.entry->fs_type);
    EXPECT_EQ(got->super_options, c.entry->super_options);
  }
}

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

TEST_F(PlatformFs, DriveOfMissingFolderAsksNearestExistingAncestor) {
  EXPECT_EQ(platform::drive_of(path("not/there/yet")), platform::drive_of(dir));
  platform::fault::set_fs_type(0x6969);
  EXPECT_EQ(platform::drive_of(dir), platform::Drive::remote);
  platform::fault::clear();
  platform::fault::fail(Op::statfs, EIO);
  EXPECT_EQ(platform::drive_of(dir), platform::Drive::unknown);
}

TEST(PlatformClock, NanosecondsSince1970In100NanosecondUnits) {
  struct Case {
    std::int64_t sec;
    long nsec;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, "0"},
      {0, 99, "0"},
      {0, 100, "100"},
      {-1, 999999999, "0"},
      {-86400, 0, "0"},
      {1, 5, "1000000000"},
      {1, 999999999, "1999999900"},
      {1766000000, 123456789, "1766000000123456700"},
      {20000000000LL, 12345, "20000000000000012300"},  // past 2^64 ns
  };
  for (const Case& c : cases) {
    platform::fault::set_clock(c.sec, c.nsec);
    EXPECT_EQ(platform::realtime_ns_text(), c.want) << c.sec << " " << c.nsec;
  }
  platform::fault::clear();
  const std::string now = platform::realtime_ns_text();
  EXPECT_GT(now.size(), 18u);
  EXPECT_EQ(now.substr(now.size() - 2), "00");
}

}  // namespace
