// A target folder renamed or replaced while a save is open: every way the
// save ends removes the temporary file from wherever the folder went, and the
// file that was there stays as it was.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "platform/error.h"
#include "platform/path.h"
#include "save/target.h"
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

// A new folder under the old name is not the folder that was checked and
// holds the temporary file: the save is refused, nothing lands in either
// folder, and a file of the temporary name in the new one is not ours.
TEST_F(SaveFolder, FolderReplacedUnderItsNameIsRefused) {
  const std::string temp = open_written();
  ASSERT_FALSE(temp.empty());
  ASSERT_EQ(std::rename(path("Berichte").c_str(), path("Alt").c_str()), 0);
  ASSERT_EQ(::mkdir(path("Berichte").c_str(), 0755), 0);
  write_file(path("Berichte/" + temp), "someone else's");

  EXPECT_EQ(error_of(save::save_finish("main", empty_object())), save::kRedirectedFolder);
  EXPECT_EQ(entries(path("Berichte")), std::vector<std::string>{temp});
  EXPECT_EQ(read_file(path("Berichte/" + temp)), "someone else's");
  EXPECT_EQ(entries(path("Alt")), std::vector<std::string>{"Bericht.pdf"});
  EXPECT_EQ(read_file(path("Alt/Bericht.pdf")), "old");
}

// The chosen folder swapped with a link to another folder, over and over,
// while saves finish: every report lands in the chosen folder or nowhere,
// and the other folder's file of the same name is never replaced.
TEST_F(SaveFolder, AFolderSwappedForALinkDuringTheFinishNeverLeadsElsewhere) {
  ASSERT_EQ(::mkdir(path("Berichte").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("Fremd").c_str(), 0755), 0);
  write_file(path("Fremd/Bericht.pdf"), "theirs");
  ASSERT_EQ(::symlink(path("Fremd").c_str(), path("Umweg").c_str()), 0);
  const std::string target = path("Berichte/Bericht.pdf");
  const std::string report = "%PDF-1.7\nbody\n%%EOF\n";
  // Exchanging the two names puts the link at the chosen path and the real
  // folder under the link's name.
  auto swap = [&] {
    return ::renameat2(AT_FDCWD, path("Berichte").c_str(), AT_FDCWD, path("Umweg").c_str(), RENAME_EXCHANGE);
  };
  auto real_folder = [&] {
    struct stat st {};
    return ::lstat(path("Berichte").c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? path("Berichte") : path("Umweg");
  };

  int saved = 0, refused = 0;
  for (int attempt = 0; attempt < 300; ++attempt) {
    SCOPED_TRACE(attempt);
    if (real_folder() != path("Berichte")) {
      ASSERT_EQ(swap(), 0);
    }
    (void)std::remove(target.c_str());
    FakeDialog dialog = FakeDialog::choosing(target);
    ASSERT_EQ(error_of(save::save_begin("main", kind("pdf"), dialog)), "<ok>");
    ASSERT_EQ(error_of(save::save_chunk("main", raw(report))), "<ok>");

    std::atomic<bool> go{true};
    std::thread swapper([&] {
      while (go.load()) ASSERT_EQ(swap(), 0);
    });
    const fw::Reply finished = save::save_finish("main", empty_object());
    go = false;
    swapper.join();

    ASSERT_EQ(entries(path("Fremd")), std::vector<std::string>{"Bericht.pdf"});
    ASSERT_EQ(read_file(path("Fremd/Bericht.pdf")), "theirs");
    const std::vector<std::string> in_chosen = entries(real_folder());
    if (finished.ok) {
      ++saved;
      ASSERT_EQ(in_chosen, std::vector<std::string>{"Bericht.pdf"});
      ASSERT_EQ(read_file(real_folder() + "/Bericht.pdf"), report);
    } else {
      ++refused;
      // One of the target check's messages, whichever step saw the link.
      ASSERT_TRUE(finished.error.starts_with("Bitte wählen Sie") || finished.error.starts_with("Ziel"))
          << finished.error;
      ASSERT_EQ(in_chosen, std::vector<std::string>{});
    }
  }
  std::printf("swap loop: %d saved in the chosen folder, %d refused, 0 elsewhere\n", saved, refused);
}

}  // namespace
