// The kind of drive a folder is on: the file-system types, FUSE by its
// mount type, and the folder asked when it does not exist yet.
#include <cerrno>

#include "platform/drive.h"
#include "platform/fault.h"
#include "save_test_support.h"

namespace {

using namespace savetest;
using platform::fault::Op;

class PlatformDriveOf : public ScratchTest {};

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

TEST_F(PlatformDriveOf, MissingFolderAsksNearestExistingAncestor) {
  EXPECT_EQ(platform::drive_of(path("not/there/yet")), platform::drive_of(dir));
  platform::fault::set_fs_type(0x6969);
  EXPECT_EQ(platform::drive_of(dir), platform::Drive::remote);
  platform::fault::clear();
  platform::fault::fail(Op::statfs, EIO);
  EXPECT_EQ(platform::drive_of(dir), platform::Drive::unknown);
}

}  // namespace
