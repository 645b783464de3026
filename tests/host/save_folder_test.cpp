// A target folder renamed or replaced while a save is open: every way the
// save ends removes the temporary file from wherever the folder went, and the
// file that was there stays as it was.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

#include "platform/error.h"
#include "platform/path.h"
#include "save_test_support.h"

namespace {

using namespace savetest;

constexpr const char* kBadBlock = "Ungültiger Datenblock.";
constexpr const char* kNothing = "Kein Speichervorgang aktiv. Bitte erneut speichern.";

std::string missing_folder() {
  return "Zielordner nicht zugänglich: " + platform::IoError::os("", ENOENT).text();
}

class SaveFolder : public ScratchTest {
 protected:
  // Opens a save onto Berichte/Bericht.pdf, where an older report lies, and
  // writes a complete PDF into it. Returns the temporary file's name.
  std::string open_written() {
    EXPECT_EQ(::mkdir(path("Berichte").c_str(), 0755), 0);
    write_file(path("Berichte/Bericht.pdf"), "old");
    FakeDialog dialog = FakeDialog::choosing(path("Berichte/Bericht.pdf"));
    auto r = save::save_begin("main", kind("pdf"), dialog);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(save::save_chunk("main", raw("%PDF-1.7\nbody\n%%EOF\n")).ok);
    auto p = save::testing::pending();
    if (!p) return {};
    EXPECT_TRUE(exists(p->temp_path));
    return platform::name_of(p->temp_path);
  }
};

TEST_F(SaveFolder, RenamedFolderKeepsNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<fw::Reply()> end;  // how the save ends after the rename
    std::string want;                // "" for a reply without error
  };
  const Case cases[] = {
      {"aborted", [] { return save::save_abort("main", empty_object()); }, ""},
      {"finish refused by the second target check", [] { return save::save_finish("main", empty_object()); },
       missing_folder()},
      {"exit", [] {
         save::discard_pending_save();
         return fw::Reply::value_of(nullptr);
       }, ""},
      {"a failing block", [] { return save::save_chunk("main", raw("")); }, kBadBlock},
      {"a new opening, cancelled", [] {
         FakeDialog cancel;
         return save::save_begin("main", kind("pdf"), cancel);
       }, ""},
  };
  const std::size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'/*").c_str()), 0);
    const std::string temp = open_written();
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(std::rename(path("Berichte").c_str(), path("Berichte-neu").c_str()), 0);
    EXPECT_EQ(error_of(c.end()), c.want.empty() ? "<ok>" : c.want);
    EXPECT_FALSE(save::testing::pending());
    EXPECT_EQ(entries(path("Berichte-neu")), std::vector<std::string>{"Bericht.pdf"});
    EXPECT_EQ(read_file(path("Berichte-neu/Bericht.pdf")), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"Berichte-neu"});
    EXPECT_EQ(error_of(save::save_finish("main", empty_object())), kNothing);
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

// A new folder under the old name passes the second check, and a file of the
// temporary name there is not ours: the report that lands on the target is
// the one written, and the moved folder is left clean.
TEST_F(SaveFolder, FolderReplacedUnderItsNameReceivesOnlyTheWrittenReport) {
  const std::string temp = open_written();
  ASSERT_FALSE(temp.empty());
  ASSERT_EQ(std::rename(path("Berichte").c_str(), path("Alt").c_str()), 0);
  ASSERT_EQ(::mkdir(path("Berichte").c_str(), 0755), 0);
  write_file(path("Berichte/" + temp), "someone else's");

  EXPECT_EQ(error_of(save::save_finish("main", empty_object())), "<ok>");
  EXPECT_EQ(read_file(path("Berichte/Bericht.pdf")), "%PDF-1.7\nbody\n%%EOF\n");
  EXPECT_EQ(read_file(path("Berichte/" + temp)), "someone else's");
  EXPECT_EQ(entries(path("Alt")), std::vector<std::string>{"Bericht.pdf"});
  EXPECT_EQ(read_file(path("Alt/Bericht.pdf")), "old");
}

}  // namespace
