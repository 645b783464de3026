#include "platform/drive.h"

// statfs asks the fault injection of the tests first (fault.h).
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "platform/fault.h"
#include "platform/mountinfo.h"
#include "platform/path.h"

namespace platform {

using fault::injected;

namespace {

// The mount type of the device in /proc/self/mountinfo ("" if not found).
std::string mount_type_of(dev_t dev) {
  const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  for (const MountEntry& m : read_mountinfo())
    if (m.device == device) return m.fs_type;
  return {};
}

}  // namespace

Drive classify_fs(std::uint64_t f_type, std::string_view fuse_type) {
  switch (f_type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0xF2F52010:  // f2fs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x3434:      // nilfs2
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0xF15F:      // ecryptfs
    case 0x4D44:      // vfat, msdos (USB sticks, SD cards)
    case 0x2011BAB0:  // exfat
    case 0x5346544E:  // ntfs (the old in-kernel driver)
    case 0x7366746E:  // ntfs3, the kernel's NTFS driver since 5.15 (Windows-formatted USB disks)
    case 0x482B:      // hfsplus
    case 0x4244:      // hfs
      return Drive::local;
    case 0x6969:      // nfs
    case 0x517B:      // smb
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
    case 0x01021997:  // 9p
    case 0x00C36400:  // ceph
    case 0x73757245:  // coda
    case 0x5346414F:  // afs
    case 0x6B414653:  // kafs
    case 0x564C:      // ncp
      return Drive::remote;
    case 0x9660:      // iso9660
    case 0x15013346:  // udf
      return Drive::optical;
    case 0x65735546: {  // fuse: only the mount type tells where the data lives
      // The rule: "fuseblk" sits on a local block device (ntfs-3g,
      // exfat-fuse). "fuse.<subtype>" is decided by the subtype alone, which
      // names the program behind the mount: the ones listed keep their data
      // on a local device or folder, every other one (sshfs, rclone,
      // gvfsd-fuse, s3fs, ...) counts as remote. The plain "fuse" comes from
      // a program that names no subtype; nothing says its data is remote, so
      // it is taken as local rather than refused on a guess.
      if (fuse_type == "fuseblk" || fuse_type == "fuse") return Drive::local;
      static constexpr std::string_view local_subtypes[] = {
          "fusefat", "fuse2fs", "gocryptfs", "encfs", "cryfs", "securefs", "bindfs", "mergerfs"};
      constexpr std::string_view prefix = "fuse.";
      if (fuse_type.substr(0, prefix.size()) == prefix)
        for (auto t : local_subtypes)
          if (fuse_type.substr(prefix.size()) == t) return Drive::local;
      return Drive::remote;
    }
    default:
      return Drive::unknown;
  }
}

Drive drive_of(const std::string& folder) {
  std::string at = folder.empty() ? "/" : folder;
  for (;;) {
    struct statfs fs {};
    int err = injected(fault::Op::statfs);
    if (err == 0 && ::statfs(at.c_str(), &fs) == 0) {
      const std::uint64_t type =
          fault::fs_type().value_or(static_cast<std::uint64_t>(static_cast<unsigned long>(fs.f_type)));
      std::string fuse_type;
      if (type == 0x65735546) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) fuse_type = mount_type_of(st.st_dev);
      }
      return classify_fs(type, fuse_type);
    }
    if (at == "/" || err != 0) return Drive::unknown;
    at = folder_of(at);
  }
}

}  // namespace platform
