// Target validation against real folders: shape, drive, the folder walk and
// the target itself, each rule's message and their order.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault.h"
#include "save/target.h"
#include "save_test_support.h"

namespace {

using namespace savetest;
using platform::fault::Op;

constexpr const char* kShape = "Bitte wählen Sie einen lokalen Dateipfad.";
constexpr const char* kDrive = "Bitte wählen Sie ein lokales Laufwerk oder einen USB-Datenträger.";
constexpr const char* kFolder = "Bitte wählen Sie einen lokalen Ordner ohne Umleitung.";
constexpr const char* kFile = "Bitte wählen Sie eine beschreibbare Datei, keinen Ordner oder Link.";

std::string refusal(const std::string& path) {
  auto r = save::validate_target(path);
  if (!r.refusal) {
    EXPECT_EQ(r.path, path);
    return "<accepted>";
  }
  return *r.refusal;
}

TEST(SaveTargetShape, RefusesPathsThatAreNotPlainAbsolute) {
  const std::string cases[] = {
      "",
      "relative/a.pdf",
      "a.pdf",
      "/",
      "//",
      "//a.pdf",
      "/tmp//a.pdf",
      "/tmp/a.pdf/",
      "/tmp/./a.pdf",
      "/tmp/../a.pdf",
      "/tmp/.",
      "/tmp/..",
      std::string("/tmp/a\0b.pdf", 12),
  };
  for (const std::string& p : cases) EXPECT_EQ(refusal(p), kShape) << '"' << p << '"';
}

class SaveTarget : public ScratchTest {};

TEST_F(SaveTarget, RulesOnRealFolders) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("real").c_str(), path("linkdir").c_str()), 0);
  write_file(path("plain.pdf"), "x");
  write_file(path("readonly.pdf"), "x");
  ASSERT_EQ(::chmod(path("readonly.pdf").c_str(), 0444), 0);
  write_file(path("file"), "x");
  ASSERT_EQ(::symlink(path("plain.pdf").c_str(), path("link.pdf").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo.pdf").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(path("dir.pdf").c_str(), 0755), 0);

  const std::string missing = "Zielordner nicht zugänglich: " + platform::IoError::os("lstat", ENOENT).text();
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {path("new.pdf"), "<accepted>"},
      {path("sub/new.pdf"), "<accepted>"},
      {path("plain.pdf"), "<accepted>"},
      {path("Sonder zeichen ä?.pdf"), "<accepted>"},  // names the file system allows are allowed
      {path("readonly.pdf"), kFile},
      {path("dir.pdf"), kFile},
      {path("link.pdf"), kFile},
      {path("fifo.pdf"), kFile},
      {path("linkdir/new.pdf"), kFolder},      // a link on the way, although it leads to a folder
      {path("file/new.pdf"), kFolder},         // a file on the way
      {path("gone/new.pdf"), missing},         // a missing folder on the way
      {path("gone/deeper/new.pdf"), missing},  // the first missing one decides
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.path), c.want) << c.path;
  EXPECT_EQ(read_file(path("plain.pdf")), "x");  // only reads
}

TEST_F(SaveTarget, DriveRuleComesBeforeTheWalk) {
  for (std::uint64_t type : {0x6969ULL, 0xFF534D42ULL, 0x9660ULL, 0x15013346ULL, 0x12345678ULL}) {
    platform::fault::set_fs_type(type);
    EXPECT_EQ(refusal(path("new.pdf")), kDrive) << std::hex << type;
    EXPECT_EQ(refusal(path("gone/new.pdf")), kDrive);
  }
  platform::fault::set_fs_type(0x01021994);  // tmpfs
  EXPECT_EQ(refusal(path("new.pdf")), "<accepted>");
}

TEST_F(SaveTarget, UnreadableMetadataCarriesTheSystemText) {
  // The folder walk reads "/" first; the target is read after all folders.
  platform::fault::fail(Op::lstat, EACCES);
  EXPECT_EQ(refusal(path("new.pdf")), "Zielordner nicht zugänglich: " + platform::IoError::os("", EACCES).text());

  unsigned folders = 1;  // "/" and each folder of the scratch path
  for (char c : dir) folders += c == '/';
  platform::fault::fail(Op::lstat, EACCES, folders);
  EXPECT_EQ(refusal(path("new.pdf")), "Zieldatei nicht zugänglich: " + platform::IoError::os("", EACCES).text());

  // A name the kernel refuses outright is reported with its text.
  std::string long_name(300, 'a');
  EXPECT_EQ(refusal(path(long_name + ".pdf")),
            "Zieldatei nicht zugänglich: " + platform::IoError::os("", ENAMETOOLONG).text());
}

}  // namespace
