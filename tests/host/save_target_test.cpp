// Target validation against real folders: shape, drive, the folder walk and
// the target itself, each rule's message and their order.
#include <cerrno>
#include <sys/mount.h>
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

// The walk refuses a link before the drive of what it leads to is judged.
TEST_F(SaveTarget, ALinkOnTheWayIsRefusedBeforeTheDriveItLeadsTo) {
  ASSERT_EQ(::symlink("/proc", path("prozesse").c_str()), 0);
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("real").c_str(), path("linkdir").c_str()), 0);
  EXPECT_EQ(refusal(path("prozesse/new.pdf")), kFolder);
  EXPECT_EQ(refusal("/proc/new.pdf"), kDrive);  // the same folder reached directly
  platform::fault::set_fs_type(0x6969);         // every folder on a network drive
  EXPECT_EQ(refusal(path("linkdir/new.pdf")), kFolder);
  EXPECT_EQ(refusal(path("real/new.pdf")), kDrive);
}

// Mounts made for the test; each is undone before the scratch folder goes.
class SaveTargetMounts : public SaveTarget {
 protected:
  bool bind(const std::string& from, const std::string& onto) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted.push_back(onto);
    return true;
  }
  bool tmpfs(const std::string& onto) {
    if (::mount("tmpfs", onto.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
    mounted.push_back(onto);
    return true;
  }
  void TearDown() override {
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    SaveTarget::TearDown();
  }
  std::vector<std::string> mounted;
};

TEST_F(SaveTargetMounts, BindMountsAreRefusedLikeLinksOrdinaryMountPointsPass) {
  for (const char* d : {"echt", "echt/tief", "gebunden", "laufwerk", "datei-ordner"})
    ASSERT_EQ(::mkdir(path(d).c_str(), 0755), 0) << d;
  write_file(path("echt.pdf"), "x");
  write_file(path("datei-ordner/Bericht.pdf"), "old");
  if (!bind(path("echt"), path("gebunden")))
    GTEST_SKIP() << "mounting is not permitted here: " << platform::system_message(errno);
  ASSERT_TRUE(bind(path("echt.pdf"), path("datei-ordner/Bericht.pdf")));
  ASSERT_TRUE(tmpfs(path("laufwerk")));
  ASSERT_EQ(::mkdir(path("laufwerk/Berichte").c_str(), 0755), 0);
  write_file(path("laufwerk/alt.pdf"), "x");

  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {path("gebunden/new.pdf"), kFolder},          // the bound folder itself on the way
      {path("gebunden/tief/new.pdf"), kFolder},     // and further down through it
      {path("echt/tief/new.pdf"), "<accepted>"},    // the same folder on its own path
      {path("datei-ordner/Bericht.pdf"), kFile},    // a file mounted onto the target
      {path("datei-ordner/new.pdf"), "<accepted>"},
      {path("laufwerk/new.pdf"), "<accepted>"},     // a whole file system mounted there
      {path("laufwerk/alt.pdf"), "<accepted>"},
      {path("laufwerk/Berichte/new.pdf"), "<accepted>"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.path), c.want) << c.path;
}

TEST_F(SaveTargetMounts, AFolderBoundOverTheTargetsFolderDuringTheSaveIsRefusedAtTheEnd) {
  ASSERT_EQ(::mkdir(path("Berichte").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("anderswo").c_str(), 0755), 0);
  FakeDialog dialog = FakeDialog::choosing(path("Berichte/Bericht.pdf"));
  ASSERT_TRUE(save::save_begin("main", kind("pdf"), dialog).ok);
  ASSERT_TRUE(save::save_chunk("main", raw("%PDF-%%EOF")).ok);
  const std::string temp = save::testing::pending()->temp_path;
  if (!bind(path("anderswo"), path("Berichte")))
    GTEST_SKIP() << "mounting is not permitted here: " << platform::system_message(errno);
  EXPECT_EQ(error_of(save::save_finish("main", empty_object())), kFolder);
  EXPECT_TRUE(entries(path("anderswo")).empty());
  ::umount2(path("Berichte").c_str(), MNT_DETACH);
  mounted.clear();
  EXPECT_TRUE(entries(path("Berichte")).empty()) << "the temporary file went with the refusal";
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
