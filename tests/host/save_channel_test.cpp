// The save channel end to end on real folders: opening, blocks, finishing,
// aborting, faults at every file step, and the locks under concurrency.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "framework/app.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "save/frame.h"
#include "save_test_support.h"

namespace {

using namespace savetest;
using nlohmann::json;
using platform::fault::Op;

// The tests compare rejection texts in full, so a changed wording in the program must be changed
// here too. This one also serves as a probe: getting it from finish() shows that an earlier
// rejection emptied the slot.
constexpr const char* kNothing = "Kein Speichervorgang aktiv. Bitte erneut speichern.";
constexpr const char* kIncomplete = "Datei unvollständig oder falscher Dateityp. Bitte erneut erstellen.";
constexpr const char* kBadBlock = "Ungültiger Datenblock.";
constexpr const char* kBusy = "Ein Speichervorgang läuft bereits.";
constexpr const char* kPdfTooLarge = "Das PDF wird größer als 4 GiB. Bitte wählen Sie eine niedrigere Qualität.";
constexpr const char* kProjectTooLarge = "Die Projektdatei wird größer als 2 GiB. Bitte reduzieren Sie die Bildmenge.";
constexpr const char* kFile = "Bitte wählen Sie eine beschreibbare Datei, keinen Ordner oder Link.";
constexpr const char* kFolder = "Bitte wählen Sie einen lokalen Ordner ohne Umleitung.";
// Head and end are 16 bytes each. The end starts with its own line feed, so the head alone, which
// also closes with a line feed, cannot pass as a finished project.
constexpr std::string_view kProjectHead = "BildKartothek/2\n";
constexpr std::string_view kProjectEnd = "\nBildKartothek.\n";

// Drives the save commands directly as the window "main". Tests that need another window label or
// a malformed request body call the save functions themselves instead of these helpers.
class SaveChannel : public ScratchTest {
 protected:
  // Opens a save of the kind onto dir/name and expects it to be open.
  void open(const std::string& name, std::string_view k = "pdf") {
    FakeDialog dialog = FakeDialog::choosing(path(name));
    auto r = save::save_begin("main", kind(k), dialog);
    // A failed ASSERT leaves only this helper. The calling test runs on, so a failure here can
    // bring follow-up failures there.
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value, true);
  }
  fw::Reply chunk(std::string_view block) { return save::save_chunk("main", raw(block)); }
  fw::Reply finish() { return save::save_finish("main", empty_object()); }
  // Gives an empty string when no save is pending. The path comes from the pending record, so a
  // test that wants to check the file's removal must fetch it before the step that ends the save.
  std::string temp_path() {
    auto p = save::testing::pending();
    return p ? p->temp_path : std::string();
  }
};

// ---- opening ----------------------------------------------------------------

TEST_F(SaveChannel, KindMustMatchExactlyBeforeAnyDialog) {
  // The dialog would answer with a usable path, so a refusal can only come from the kind. The
  // counter at the end shows that the kind is checked before anything is shown to the user.
  FakeDialog dialog = FakeDialog::choosing(path("a.pdf"));
  for (const char* k : {"PDF", "Pdf", " pdf", "pdf ", "BildKartothek", "bildkartothek ", "", "json"})
    EXPECT_EQ(error_of(save::save_begin("main", kind(k), dialog)), "Bitte wählen Sie PDF oder Projektdatei.") << k;
  EXPECT_EQ(dialog.shown, 0);
}

TEST_F(SaveChannel, DialogSettingsPerKind) {
  struct Case {
    const char* kind;
    const char* title;
    const char* name;
    const char* filter;
    const char* ext;
  };
  const Case cases[] = {
      {"pdf", "PDF-Protokoll speichern", "BildKartothek.pdf", "PDF-Protokoll", "pdf"},
      {"bildkartothek", "BildKartothek-Projekt speichern", "BildKartothek.bildkartothek", "BildKartothek-Projekt",
       "bildkartothek"},
  };
  for (const Case& c : cases) {
    FakeDialog dialog;  // cancels
    // A cancelled dialog is not an error: the reply is ok and carries false. The fake still
    // records what it was asked, which the checks below read.
    EXPECT_EQ(save::save_begin("main", kind(c.kind), dialog).value, false);
    EXPECT_EQ(dialog.last_label, "main");
    EXPECT_EQ(dialog.last.title, c.title);
    EXPECT_EQ(dialog.last.suggested_name, c.name);
    EXPECT_EQ(dialog.last.filter_name, c.filter);
    EXPECT_EQ(dialog.last.extension, c.ext);
  }
}

TEST_F(SaveChannel, OpeningCreatesOnlyAnEmptyTemporaryFileBesideTheTarget) {
  write_file(path("Bericht.pdf"), "old");
  open("Bericht.pdf");
  auto p = save::testing::pending();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->target_path, path("Bericht.pdf"));
  EXPECT_FALSE(p->is_project);
  EXPECT_TRUE(p->has_file);
  EXPECT_EQ(p->written, 0u);
  // The name is made of the process id and a clock value. A search with rfind at position 0 is a
  // plain "starts with" test, and it must hold before the substr below may cut by the prefix
  // length.
  const std::string prefix = dir + "/.bildkartothek-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(p->temp_path.rfind(prefix, 0), 0u) << p->temp_path;
  // The 4 is the length of ".tmp", so what remains between prefix and suffix is the clock value
  // alone.
  std::string digits = p->temp_path.substr(prefix.size(), p->temp_path.size() - prefix.size() - 4);
  EXPECT_EQ(p->temp_path.substr(p->temp_path.size() - 4), ".tmp");
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(digits[0], '0');
  EXPECT_EQ(digits.substr(digits.size() - 2), "00");  // counted in units of 100 ns
  EXPECT_EQ(read_file(p->temp_path), "");
  EXPECT_EQ(read_file(path("Bericht.pdf")), "old");

  // A target that does not exist yet stays absent until finishing.
  open("neu.bildkartothek", "bildkartothek");
  EXPECT_FALSE(exists(path("neu.bildkartothek")));
  EXPECT_TRUE(save::testing::pending()->is_project);
  // Opening again without finishing replaces the pending record. The two entries are the untouched
  // Bericht.pdf and the new temporary file.
  EXPECT_EQ(entries(dir).size(), 2u);  // the old record's temporary file was discarded
}

TEST_F(SaveChannel, AnswersOfTheDialog) {
  struct Case {
    const char* name;
    fw::SaveDialogAnswer answer;
    const char* kind;
    // Holding the expected outcome as JSON lets one comparison cover an opened save (true), a
    // cancelled dialog (false) and a rejection (its text).
    json want;  // true, false, or the rejection text
  };
  const std::string pdfExt = "Bitte verwenden Sie die Dateiendung .pdf.";
  const Case cases[] = {
      {"cancelled", {true, true, ""}, "pdf", false},
      {"an address", {false, false, ""}, "pdf", "Bitte wählen Sie eine lokale Datei, keine Adresse."},
      {"upper-case extension", {false, true, path("Mai.PDF")}, "pdf", true},
      {"second extension", {false, true, path("Mai.pdf.txt")}, "pdf", pdfExt},
      {"no extension", {false, true, path("Mai")}, "pdf", pdfExt},
      {"empty extension", {false, true, path("Mai.")}, "pdf", pdfExt},
      {"only a leading dot", {false, true, path(".pdf")}, "pdf", pdfExt},
      {"relative path", {false, true, "Mai.pdf"}, "pdf", pdfExt},
      {"other kind's extension", {false, true, path("Mai.pdf")}, "bildkartothek",
       "Bitte verwenden Sie die Dateiendung .bildkartothek."},
      {"mixed-case project", {false, true, path("Mai.BildKartothek")}, "bildkartothek", true},
      {"bad shape", {false, true, dir + "//Mai.pdf"}, "pdf", "Bitte wählen Sie einen lokalen Dateipfad."},
      {"folder as target", {false, true, dir}, "pdf", pdfExt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open("older.pdf");  // every answer ends an older save, whatever it is
    std::string older_temp = temp_path();
    FakeDialog dialog(c.answer);
    auto r = save::save_begin("main", kind(c.kind), dialog);
    json got = r.ok ? r.value : json(r.error);
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(exists(older_temp));
    // Only the answer true leaves a record behind. A text or false compared with true is unequal,
    // so those cases expect an empty slot.
    EXPECT_EQ(save::testing::pending().has_value(), c.want == true);
    save::discard_pending_save();
    // The folder is empty even after an accepted answer, because the target itself is not created
    // at opening and the temporary file goes with the discarded record.
    EXPECT_TRUE(entries(dir).empty());
  }
}

TEST_F(SaveChannel, ExistingTemporaryNameIsNotOverwritten) {
  // Fixes the clock so that the name can be foretold. 1766000000 s and 4242 ns give
  // 1766000000000004242 ns, and cutting to units of 100 ns gives the 1766000000000004200 used
  // below.
  platform::fault::set_clock(1766000000, 4242);
  const std::string taken = path(".bildkartothek-" + std::to_string(::getpid()) + "-1766000000000004200.tmp");
  write_file(taken, "someone's");
  FakeDialog dialog = FakeDialog::choosing(path("a.pdf"));
  EXPECT_EQ(error_of(save::save_begin("main", kind("pdf"), dialog)),
            "Speichern fehlgeschlagen: " + platform::IoError::os("", EEXIST).text());
  // A name clash fails the opening instead of trying another name, and it leaves no record, so the
  // next opening starts from an empty slot.
  EXPECT_FALSE(save::testing::pending());
  EXPECT_EQ(read_file(taken), "someone's");

  // A clock before 1970 counts as 0 in the name rather than giving a negative number or an error.
  platform::fault::set_clock(-5, 0);  // before 1970
  open("b.pdf");
  EXPECT_EQ(temp_path(), path(".bildkartothek-" + std::to_string(::getpid()) + "-0.tmp"));
}

TEST_F(SaveChannel, DialogWithoutAnswerIsInterruptedAndFreesTheGate) {
  open("older.pdf");
  std::string older_temp = temp_path();
  FakeDialog broken;
  // The fake throws instead of answering. The opening has to turn that into a reply and release
  // the gate, or later openings would be refused as busy.
  broken.throw_instead = true;
  EXPECT_EQ(error_of(save::save_begin("main", kind("pdf"), broken)), save::kLostText);
  EXPECT_FALSE(save::testing::pending());
  EXPECT_FALSE(exists(older_temp));
  open("next.pdf");  // the gate is free again
}

TEST_F(SaveChannel, ANativeDialogThatCannotShowIsInterruptedAndFreesTheGate) {
  // Without either variable the native dialog has no display to open on. They stay unset for the
  // rest of the process, as nothing here restores them.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  open("older.pdf");
  const std::string older_temp = temp_path();
  fw::SaveDialog& native = *fw::native_save_dialog();
  EXPECT_EQ(error_of(save::save_begin("main", kind("pdf"), native)), save::kLostText);
  EXPECT_FALSE(save::testing::pending());
  EXPECT_FALSE(exists(older_temp));
  // Not "already saving": the gate was released.
  EXPECT_EQ(error_of(save::save_begin("main", kind("pdf"), native)), save::kLostText);
  open("next.pdf");
}

// ---- blocks -------------------------------------------------------------------

TEST_F(SaveChannel, RejectionsBeforeTheSlotLeaveThePendingSave) {
  open("a.pdf");
  ASSERT_TRUE(chunk("%PDF-1.7\n").ok);
  const std::string temp = temp_path();
  struct Case {
    const char* name;
    fw::Reply reply;
    const char* want;
  };
  // The calls run while this table is being built, one after the other and against the same
  // pending save. The loop below only compares their replies.
  const Case cases[] = {
      {"chunk as JSON", save::save_chunk("main", json::array({1, 2, 3})),
       "Die Dateidaten wurden nicht als Binärdaten übertragen."},
      {"chunk as empty object", save::save_chunk("main", empty_object()),
       "Die Dateidaten wurden nicht als Binärdaten übertragen."},
      {"chunk from another window", save::save_chunk("Main", raw("x")), "Speichern ist nur im Hauptfenster möglich."},
      {"finish with a member", save::save_finish("main", json{{"x", 1}}), "Ungültige Dateianfrage."},
      {"finish with raw bytes", save::save_finish("main", raw("")), "Ungültige Dateianfrage."},
      {"abort with raw bytes", save::save_abort("main", raw("x")), "Ungültige Dateianfrage."},
      {"abort from another window", save::save_abort("other", empty_object()),
       "Speichern ist nur im Hauptfenster möglich."},
      {"drop_read", save::drop_read("main", json{{"batch", 0}, {"index", 0}}), "Nicht verfügbar."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.reply), c.want) << c.name;
  auto p = save::testing::pending();
  ASSERT_TRUE(p);
  // Still the 9 bytes of "%PDF-1.7\n": none of the refused calls wrote anything or ended the save,
  // and the save can be completed normally afterwards.
  EXPECT_EQ(p->written, 9u);
  EXPECT_EQ(p->temp_path, temp);
  ASSERT_TRUE(chunk("rest %%EOF").ok);
  ASSERT_TRUE(finish().ok);
  EXPECT_EQ(read_file(path("a.pdf")), "%PDF-1.7\nrest %%EOF");
}

// The head must arrive whole in the first block. A first block of "%PDF" is refused at once, not
// kept until more bytes come, and "BildKartothek/2" fails for its missing line feed. Blocks after
// the first are checked for size but not for content.
TEST_F(SaveChannel, BlockChecksInOrder) {
  struct Case {
    const char* name;
    const char* kind;
    std::vector<std::string> blocks;  // all but the last are accepted
    const char* want;                 // for the last block; nullptr: accepted
  };
  const Case cases[] = {
      {"empty first block", "pdf", {""}, kBadBlock},
      {"empty later block", "pdf", {"%PDF-", ""}, kBadBlock},
      {"partial pdf head", "pdf", {"%PDF"}, kIncomplete},
      {"pdf head only", "pdf", {"%PDF-"}, nullptr},
      {"wrong pdf head", "pdf", {"%PDX-1.7"}, kIncomplete},
      {"project head exactly", "bildkartothek", {std::string(kProjectHead)}, nullptr},
      {"pdf head in a project", "bildkartothek", {"%PDF-1.7 and more bytes"}, kIncomplete},
      {"short project head", "bildkartothek", {"BildKartothek/2"}, kIncomplete},
      {"project version 1 head", "bildkartothek", {"BildKartothek/1\nxxxx"}, kIncomplete},
      {"later blocks are not inspected", "pdf", {"%PDF-", "anything", std::string("\0\xff", 2)}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(std::string("a.") + c.kind, c.kind);
    const std::string temp = temp_path();
    for (std::size_t i = 0; i + 1 < c.blocks.size(); ++i) ASSERT_TRUE(chunk(c.blocks[i]).ok);
    auto r = chunk(c.blocks.back());
    if (c.want) {
      EXPECT_EQ(error_of(r), c.want);
      EXPECT_FALSE(save::testing::pending());
      EXPECT_FALSE(exists(temp));
      // A rejected block ends the save for good. The caller cannot send a corrected block but has
      // to open again.
      EXPECT_EQ(error_of(finish()), kNothing);
    } else {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(save::testing::pending());
    }
    save::discard_pending_save();
  }
}

TEST_F(SaveChannel, NothingPending) {
  // An empty block is reported here as nothing pending, not as a bad block, so the slot is looked
  // at before emptiness is checked. The upper size limit is different: it is answered the same
  // with or without a save, as LargestBlockAcceptedOneMoreDiscards shows.
  EXPECT_EQ(error_of(chunk("")), kNothing);
  EXPECT_EQ(error_of(chunk("%PDF-")), kNothing);
  EXPECT_EQ(error_of(finish()), kNothing);
  // Aborting with nothing pending succeeds with null, so a caller may abort without knowing
  // whether a save is still open.
  auto aborted = save::save_abort("main", empty_object());
  EXPECT_TRUE(aborted.ok);
  EXPECT_TRUE(aborted.value.is_null());
}

TEST_F(SaveChannel, LargestBlockAcceptedOneMoreDiscards) {
  // 64 MiB, the largest block allowed. The size itself is accepted and one byte more is refused.
  const std::size_t max = 67'108'864;
  fw::Bytes block(max, ' ');
  std::copy_n("%PDF-", 5, block.begin());
  open("big.pdf");
  ASSERT_TRUE(save::save_chunk("main", block).ok);
  EXPECT_EQ(save::testing::pending()->written, max);
  const std::string temp = temp_path();
  EXPECT_EQ(file_size(temp), static_cast<long long>(max));

  block.push_back(' ');
  // An oversized block also discards the pending save, unlike a wrong window label or a block that
  // is not binary, which leave it alone.
  EXPECT_EQ(error_of(save::save_chunk("main", block)), kBadBlock);
  EXPECT_FALSE(save::testing::pending());
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(error_of(save::save_chunk("main", block)), kBadBlock);  // same without a save
}

TEST_F(SaveChannel, TotalLimitsThroughTheCounter) {
  struct Case {
    const char* kind;
    const char* file;
    std::uint64_t limit;
    const char* message;
  };
  // The limits do not fit into 32 unsigned bits in the PDF case (2^32 exactly), so the counter
  // must be 64 bits wide. The project limit is 2 GiB plus 32 MiB, a little above the round figure
  // that its message names.
  const Case cases[] = {
      {"pdf", "a.pdf", 4'294'967'296ULL, kPdfTooLarge},
      {"bildkartothek", "a.bildkartothek", 2'181'038'080ULL, kProjectTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    open(c.file, c.kind);
    ASSERT_TRUE(chunk(std::string(c.kind == std::string("pdf") ? "%PDF-" : kProjectHead)).ok);
    // Moves only the counter, so the limit is reached without writing gigabytes. From limit - 3
    // the block "abc" lands exactly on the limit, which is still allowed, and the single byte "d"
    // is the first to go over.
    save::testing::set_written(c.limit - 3);
    ASSERT_TRUE(chunk("abc").ok);  // exactly the limit
    EXPECT_EQ(save::testing::pending()->written, c.limit);
    const std::string temp = temp_path();
    EXPECT_EQ(error_of(chunk("d")), c.message);
    EXPECT_FALSE(save::testing::pending());
    EXPECT_FALSE(exists(temp));
  }
}

// The end check at finishing works on this tail, so it has to join bytes across block borders.
// With 100 + 10 bytes written it starts at offset 110 - 64 = 46 and holds 54 bytes of the first
// block and all 10 of the second. One more byte moves the start to 47.
TEST_F(SaveChannel, TailKeepsTheLast64BytesInFileOrder) {
  std::string first = "%PDF-";
  while (first.size() < 100) first += static_cast<char>('a' + first.size() % 26);
  const std::string second = "0123456789";
  open("a.pdf");
  ASSERT_TRUE(chunk(first).ok);
  ASSERT_TRUE(chunk(second).ok);
  auto p = save::testing::pending();
  EXPECT_EQ(p->written, 110u);
  const std::string all = first + second;
  EXPECT_EQ(std::string(p->tail.begin(), p->tail.end()), all.substr(46));
  ASSERT_TRUE(chunk("x").ok);
  p = save::testing::pending();
  EXPECT_EQ(std::string(p->tail.begin(), p->tail.end()), (all + "x").substr(47));
}

// ---- finishing and aborting -------------------------------------------------------

TEST_F(SaveChannel, EndCheckPerKind) {
  const std::string head(kProjectHead), end(kProjectEnd);
  struct Case {
    const char* name;
    const char* kind;
    std::vector<std::string> blocks;
    bool passes;
  };
  // The PDF check skips trailing white space and then wants "%%EOF", all within the 64-byte tail.
  // With 59 spaces the marker still fits (5 + 59 = 64); with 60 its first byte has dropped out.
  // Vertical tab and NUL do not count as white space here. The NUL case needs the explicit length
  // 15, since the string would otherwise stop before it. A project's end must be the very last
  // bytes, so even one more line feed fails.
  const Case cases[] = {
      {"pdf ending with a line feed", "pdf", {"%PDF-1.7\n...", "%%EOF\n"}, true},
      {"pdf with CR LF space tab form feed", "pdf", {"%PDF-1.7\n%%EOF\r\n \t\f"}, true},
      {"smallest pdf", "pdf", {"%PDF-%%EOF"}, true},
      {"pdf with 59 trailing spaces", "pdf", {"%PDF-1.7\n%%EOF" + std::string(59, ' ')}, true},
      {"pdf with 60 trailing spaces", "pdf", {"%PDF-1.7\n%%EOF" + std::string(60, ' ')}, false},
      {"pdf with a vertical tab", "pdf", {"%PDF-1.7\n%%EOF\x0b"}, false},
      {"pdf with a NUL", "pdf", {std::string("%PDF-1.7\n%%EOF\0", 15)}, false},
      {"pdf with a wrong byte", "pdf", {"%PDF-1.7\n%%EOG\n"}, false},
      {"pdf with a wrong first byte", "pdf", {"%PDF-1.7\n#%EOF\n"}, false},
      {"pdf head only", "pdf", {"%PDF-"}, false},
      {"pdf without blocks", "pdf", {}, false},
      {"project with its end", "bildkartothek", {head + "{}", end}, true},
      {"project end split over blocks", "bildkartothek", {head + "{}\nBildKar", "tothek.\n"}, true},
      {"project with one more line feed", "bildkartothek", {head + "{}" + end + "\n"}, false},
      {"project head only", "bildkartothek", {head}, false},
      {"project without blocks", "bildkartothek", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string("t.") + c.kind;
    write_file(path(target), "old");
    open(target, c.kind);
    std::string all;
    for (const std::string& b : c.blocks) {
      ASSERT_TRUE(chunk(b).ok);
      all += b;
    }
    auto r = finish();
    if (c.passes) {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(r.value.is_null());
      EXPECT_EQ(read_file(path(target)), all);
    } else {
      EXPECT_EQ(error_of(r), kIncomplete);
      EXPECT_EQ(read_file(path(target)), "old");
    }
    // Whether the check passes or not, the folder holds just the target afterwards. A failed
    // finish also empties the slot, so it cannot be repeated.
    EXPECT_EQ(entries(dir), std::vector<std::string>{target});
    EXPECT_EQ(error_of(finish()), kNothing);
    ::unlink(path(target).c_str());
  }
}

// The target was acceptable when the save was opened and is changed only after the block was
// written. This shows that finishing checks the target and the folders on its path again and does
// not rely on the earlier result.
TEST_F(SaveChannel, TargetRecheckedBeforeTheRename) {
  struct Case {
    const char* name;
    std::string target;
    std::function<void(SaveChannel&)> change;
    const char* want;
  };
  const Case cases[] = {
      {"became read-only", "sub/t.pdf",
       [](SaveChannel& t) {
         write_file(t.path("sub/t.pdf"), "protected");
         ::chmod(t.path("sub/t.pdf").c_str(), 0444);
       },
       kFile},
      {"became a folder", "sub/t.pdf", [](SaveChannel& t) { ::mkdir(t.path("sub/t.pdf").c_str(), 0755); }, kFile},
      {"became a link", "sub/t.pdf",
       [](SaveChannel& t) { ::symlink(t.path("elsewhere").c_str(), t.path("sub/t.pdf").c_str()); }, kFile},
      {"folder on the way became a link", "sub/t.pdf",
       [](SaveChannel& t) {
         ::rename(t.path("sub").c_str(), t.path("moved").c_str());
         ::symlink(t.path("moved").c_str(), t.path("sub").c_str());
       },
       kFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh "sub" without the target, so the file, folder or link found at
    // finishing is the one that the case's change has put there.
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'/* && mkdir '" + path("sub") + "'").c_str()), 0);
    open(c.target);
    ASSERT_TRUE(chunk("%PDF-%%EOF").ok);
    const std::string temp = temp_path();
    c.change(*this);
    EXPECT_EQ(error_of(finish()), c.want);
    EXPECT_FALSE(exists(temp));
    // In the last case the temporary file moved along with its renamed folder. It must be deleted
    // there too, although the path it was opened under now leads through a link. In the other
    // cases there is no such folder and this holds by itself.
    EXPECT_FALSE(exists(path("moved/" + platform::name_of(temp))));
    EXPECT_FALSE(save::testing::pending());
  }
  EXPECT_FALSE(exists(path("elsewhere")));
}

TEST_F(SaveChannel, ReplacedFileKeepsItsPermissionBitsANewOneFollowsTheUmask) {
  auto mode_of = [](const std::string& p) {
    // lstat looks at the entry itself and does not follow a link. A missing file gives -1, which
    // no real mode can equal.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  struct Case {
    int old_mode;  // -1: no file there yet
    mode_t umask;
    int want;
  };
  // A replaced file keeps its bits whatever the umask is: 0644 stays 0644 under 077. A new file
  // gets 0666 without the umask bits, for example 0666 without 022 is 0644 and without 002 is
  // 0664.
  const Case cases[] = {
      {0600, 022, 0600},  // private text stays private
      {0640, 022, 0640},  {0644, 077, 0644}, {0755, 022, 0755}, {0604, 022, 0604},
      {04755, 022, 0755},  // no set-id bit on what the program wrote
      {-1, 022, 0644},    {-1, 077, 0600},   {-1, 002, 0664},
  };
  // The umask belongs to the whole process, so the old value is kept and put back at the end.
  const mode_t before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.old_mode << " umask " << c.umask);
    ::umask(c.umask);
    if (c.old_mode >= 0) {
      write_file(path("t.pdf"), "old");
      // The mode is set explicitly because the umask of the case would already have cut the bits
      // given at creation.
      ASSERT_EQ(::chmod(path("t.pdf").c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    open("t.pdf");
    // The content stays readable to the owner alone while it is being written. The final bits are
    // set at finishing, which is why the chmod fault further down is expected there.
    EXPECT_EQ(mode_of(temp_path()), 0600) << "the temporary file is private";
    ASSERT_TRUE(chunk("%PDF-%%EOF").ok);
    ASSERT_TRUE(finish().ok);
    EXPECT_EQ(read_file(path("t.pdf")), "%PDF-%%EOF");
    EXPECT_EQ(mode_of(path("t.pdf")), c.want);
    ::unlink(path("t.pdf").c_str());
  }
  ::umask(before);
}

TEST_F(SaveChannel, ReplacedFileKeepsItsOwnerWhereThatMayBeSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file to another user";
  // The program's own files belong to root here, so the target can only end up with these ids if
  // the save carries them over. They are plain numbers and need no matching accounts.
  write_file(path("t.pdf"), "old");
  ASSERT_EQ(::chmod(path("t.pdf").c_str(), 0640), 0);
  ASSERT_EQ(::chown(path("t.pdf").c_str(), 1234, 2345), 0);
  open("t.pdf");
  ASSERT_TRUE(chunk("%PDF-%%EOF").ok);
  ASSERT_TRUE(finish().ok);
  struct stat st {};
  ASSERT_EQ(::lstat(path("t.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SaveChannel, ReadOnlyTemporaryFileIsStillDeleted) {
  open("a.pdf");
  // Deleting needs write permission on the folder, not on the file, so a read-only temporary file
  // must not stop the cleanup.
  ASSERT_EQ(::chmod(temp_path().c_str(), 0444), 0);
  EXPECT_TRUE(save::save_abort("main", empty_object()).ok);
  EXPECT_TRUE(entries(dir).empty());
  // A temporary file already gone: the failed deletion is ignored.
  open("b.pdf");
  ::unlink(temp_path().c_str());
  EXPECT_TRUE(save::save_abort("main", empty_object()).ok);
  // The first abort has emptied the slot although its deletion failed, so this one finds nothing
  // pending and succeeds as well.
  EXPECT_TRUE(save::save_abort("main", empty_object()).ok);
}

// ---- faults at every file step ----------------------------------------------------

TEST_F(SaveChannel, EveryFailingStepLeavesTargetAndFolderAsTheyWere) {
  // Builds the expected text from the same error class that the program uses, so the wording that
  // the system gives for a code is not fixed in the test.
  auto fails = [](int code) { return "Speichern fehlgeschlagen: " + platform::IoError::os("", code).text(); };
  struct Case {
    const char* name;
    std::function<void()> arm;
    const char* at;  // "begin", "chunk" or "finish"
    std::string want;
  };
  const Case cases[] = {
      {"create denied", [] { platform::fault::fail(Op::create, EACCES); }, "begin", fails(EACCES)},
      {"folder cannot be held", [] { platform::fault::fail(Op::open_folder, EMFILE); }, "begin", fails(EMFILE)},
      {"drive unreadable", [] { platform::fault::fail(Op::statfs, EIO); }, "begin",
       "Bitte wählen Sie ein lokales Laufwerk oder einen USB-Datenträger."},
      {"disk full", [] { platform::fault::fail(Op::write, ENOSPC); }, "chunk", fails(ENOSPC)},
      {"disk full after a short write",
       [] {
         // At most four bytes per call means that the 11-byte block needs several writes. The
         // fault then strikes when part of the block is already in the temporary file, and that
         // part must be thrown away too.
         platform::fault::limit_writes(4);
         platform::fault::fail(Op::write, ENOSPC, 2);
       },
       "chunk", fails(ENOSPC)},
      {"write takes nothing", [] { platform::fault::limit_writes(0); }, "chunk",
       "Speichern fehlgeschlagen: failed to write whole buffer"},
      {"i/o error on write", [] { platform::fault::fail(Op::write, EIO); }, "chunk", fails(EIO)},
      {"permission bits cannot be set", [] { platform::fault::fail(Op::chmod, EIO); }, "finish", fails(EIO)},
      {"flush fails", [] { platform::fault::fail(Op::fsync, EIO); }, "finish", fails(EIO)},
      {"flush finds the disk full", [] { platform::fault::fail(Op::fsync, ENOSPC); }, "finish", fails(ENOSPC)},
      {"rename fails", [] { platform::fault::fail(Op::rename, EXDEV); }, "finish", fails(EXDEV)},
      {"drive gone at the end", [] { platform::fault::set_fs_type(0x6969); }, "finish",
       "Bitte wählen Sie ein lokales Laufwerk oder einen USB-Datenträger."},
  };
  // Counted before the first save is opened. Comparing after each case shows that a failure at any
  // of these steps closes the temporary file and the held folder again.
  const std::size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fault::clear();
    write_file(path("t.pdf"), "old");
    FakeDialog dialog = FakeDialog::choosing(path("t.pdf"));
    std::string at = c.at;
    fw::Reply r;
    // The fault is armed just before the step under test, so the steps before it run undisturbed.
    // For "chunk" that means a first block has already been accepted, and for "finish" that the
    // content is complete.
    if (at == "begin") c.arm();
    r = save::save_begin("main", kind("pdf"), dialog);
    if (at != "begin") {
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_TRUE(chunk("%PDF-1.7\n").ok);
      if (at == "chunk") c.arm();
      r = chunk("body %%EOF\n");
      if (at == "finish") {
        ASSERT_TRUE(r.ok) << r.error;
        c.arm();
        r = finish();
      }
    }
    EXPECT_EQ(error_of(r), c.want);
    // Faults are lifted before looking at the folder, so that the checks below see its real state.
    platform::fault::clear();
    EXPECT_FALSE(save::testing::pending());
    EXPECT_EQ(read_file(path("t.pdf")), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"t.pdf"});
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

TEST_F(SaveChannel, SlotStaysUsableAfterAHolderEndedAbnormally) {
  open("t.pdf");
  // The exception unwinds through the held lock, which frees it, and run_blocking turns it into
  // the reply for a lost operation. The pending save must survive this: the blocks and the finish
  // below use the same record.
  auto lost = save::run_blocking([]() -> fw::Reply {
    auto held = save::lock_pending_save();
    throw std::runtime_error("unwinds while holding the slot");
  });
  EXPECT_EQ(error_of(lost), save::kLostText);
  ASSERT_TRUE(save::testing::pending());  // found as the holder left it
  ASSERT_TRUE(chunk("%PDF-%%EOF").ok);
  ASSERT_TRUE(finish().ok);
  EXPECT_EQ(read_file(path("t.pdf")), "%PDF-%%EOF");
}

TEST_F(SaveChannel, UndeletableTemporaryFileStaysAndNothingReports) {
  open("t.pdf");
  const std::string temp = temp_path();
  // A deletion that fails is not reported: the abort still succeeds and clears the record, and the
  // file simply remains in the folder.
  platform::fault::fail(Op::unlink, EACCES);
  EXPECT_TRUE(save::save_abort("main", empty_object()).ok);
  EXPECT_TRUE(exists(temp));
  EXPECT_FALSE(save::testing::pending());
}

// ---- concurrency ----------------------------------------------------------------

TEST_F(SaveChannel, SecondOpeningWhileTheDialogIsOpenIsRefused) {
  open("older.pdf");
  const std::string older_temp = temp_path();
  FakeDialog first = FakeDialog::choosing(path("first.pdf"));
  // Keeps the first dialog open until release(), so its opening holds the gate while the calls
  // below run on this thread.
  first.hold = true;
  auto opening = std::async(std::launch::async, [&] { return save::save_begin("main", kind("pdf"), first); });
  first.wait_until_open();

  // The older save was discarded before the dialog; commands find nothing.
  EXPECT_FALSE(exists(older_temp));
  // These calls return although the dialog is still open, so the slot is not locked while the user
  // chooses. Only a second opening meets the gate, and it is refused at once instead of waiting.
  EXPECT_EQ(error_of(chunk("%PDF-")), kNothing);
  EXPECT_EQ(error_of(finish()), kNothing);
  FakeDialog second = FakeDialog::choosing(path("second.pdf"));
  EXPECT_EQ(error_of(save::save_begin("main", kind("pdf"), second)), kBusy);
  EXPECT_EQ(second.shown, 0);

  // Must come before get(), which would otherwise wait forever. The checks above are EXPECTs for
  // the same reason: an early return would block in the destructor of the future while the dialog
  // is still held.
  first.release();
  auto r = opening.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(save::testing::pending()->target_path, path("first.pdf"));
  ASSERT_TRUE(chunk("%PDF-%%EOF").ok);
  ASSERT_TRUE(finish().ok);
  EXPECT_EQ(read_file(path("first.pdf")), "%PDF-%%EOF");
}

TEST_F(SaveChannel, ExitDuringABlockWriteWaitsThenDeletesTheTemporaryFile) {
  open("t.pdf");
  const std::string temp = temp_path();
  std::promise<void> writing;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  std::atomic<bool> once{false};
  platform::fault::on_write([&] {
    // Only the first write stops here. A second call of set_value on the same promise would throw,
    // and later writes of the block must run through.
    if (!once.exchange(true)) {
      writing.set_value();
      go.wait();
    }
  });
  auto block = std::async(std::launch::async, [&] { return chunk("%PDF-1.7 block"); });
  // Returns once the other thread is inside its write and so holds the slot. Without this the
  // discard below might run before the block has started.
  writing.get_future().wait();

  std::atomic<bool> exited{false};
  std::thread exit_thread([&] {
    save::discard_pending_save();
    exited = true;
  });
  // The pause can only make a fault easier to notice. With a correct lock the exit thread cannot
  // get past the slot however long this lasts, so a slow machine does not fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the exit the chance to overtake
  EXPECT_FALSE(exited.load());
  EXPECT_TRUE(exists(temp));

  // Lets the write end, and only then can the discard take the slot. The order matters: a discard
  // during the write would delete the file under a block that is still reported as written.
  go_on.set_value();
  EXPECT_TRUE(block.get().ok);  // the block was written in full
  exit_thread.join();
  EXPECT_TRUE(exited.load());
  EXPECT_FALSE(exists(temp));
  EXPECT_FALSE(save::testing::pending());
}

}  // namespace
