// The frame of the save commands: window check, request shapes and their
// order, the lost blocking part, and the drop command's readers.
#include <stdexcept>

#include "save/frame.h"
#include "save_test_support.h"

namespace {

using namespace savetest;
using nlohmann::json;

// Compared as whole strings below, so a change of wording or punctuation in the save code fails
// these tests.
constexpr const char* kWindow = "Speichern ist nur im Hauptfenster möglich.";
constexpr const char* kBad = "Ungültige Dateianfrage.";
constexpr const char* kMissing = "Dateityp fehlt.";

// The label must match exactly: other case, a space at either end, a shortened or a longer name
// and the empty label are all refused. An empty optional means accepted.
TEST(SaveFrame, OnlyTheWindowMainIsAccepted) {
  EXPECT_FALSE(save::require_main_window("main"));
  for (const char* label : {"Main", "MAIN", "main ", " main", "mai", "main2", ""})
    EXPECT_EQ(save::require_main_window(label).value_or("<accepted>"), kWindow) << '"' << label << '"';
}

// Shape comes before content. With a kind wanted, anything but an object with exactly one member
// is kBad, so a valid "kind" beside "x" fails on the count, while a lone "Kind" or a non-string
// value gets as far as kMissing. The text itself is not judged here: "" and " PDF" both pass
// unchanged.
TEST(SaveFrame, RequestKindShapes) {
  struct Case {
    const char* name;
    fw::Body body;
    bool want_kind;
    const char* refusal;  // nullptr: accepted
    // Compared only when refusal is null; the "" in refused rows has no meaning.
    const char* kind;
  };
  const Case cases[] = {
      {"raw bytes, kind wanted", raw("pdf"), true, kBad, ""},
      {"raw bytes, empty wanted", raw(""), false, kBad, ""},
      {"null", json(nullptr), true, kBad, ""},
      {"array", json::array({"kind", "pdf"}), true, kBad, ""},
      {"string", json("pdf"), true, kBad, ""},
      {"number", json(1), false, kBad, ""},
      {"empty object, kind wanted", empty_object(), true, kBad, ""},
      {"kind and a second member", json{{"kind", "pdf"}, {"x", 1}}, true, kBad, ""},
      {"one member of another name", json{{"Kind", "pdf"}}, true, kMissing, ""},
      {"kind as number", json{{"kind", 1}}, true, kMissing, ""},
      {"kind as null", json{{"kind", nullptr}}, true, kMissing, ""},
      {"kind as array", json{{"kind", json::array()}}, true, kMissing, ""},
      {"kind empty string", kind(""), true, nullptr, ""},
      {"kind passed unchecked", kind(" PDF"), true, nullptr, " PDF"},
      {"empty object, empty wanted", empty_object(), false, nullptr, ""},
      {"one member, empty wanted", json{{"kind", "pdf"}}, false, kBad, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = save::read_request_kind(c.body, c.want_kind);
    if (c.refusal) {
      EXPECT_EQ(r.refusal.value_or("<accepted>"), c.refusal);
    } else {
      // The optional is dereferenced only if the expectation fails, which is when it holds a text.
      EXPECT_FALSE(r.refusal) << *r.refusal;
      EXPECT_EQ(r.kind, c.kind);
    }
  }
}

// Each call pairs a wrong label with a body of the wrong shape, so a command that looked at the
// body first would answer with another text.
TEST(SaveFrame, CommandsCheckWindowBeforeBody) {
  FakeDialog dialog;
  EXPECT_EQ(error_of(save::save_begin("Main", raw("x"), dialog)), kWindow);
  EXPECT_EQ(error_of(save::save_chunk("other", empty_object())), kWindow);
  EXPECT_EQ(error_of(save::save_finish("main ", raw("x"))), kWindow);
  EXPECT_EQ(error_of(save::save_abort("", json{{"a", 1}})), kWindow);
  // The refusal has to come before the user sees a dialog.
  EXPECT_EQ(dialog.shown, 0);
}

TEST(SaveFrame, LostWorkBecomesInterrupted) {
  // The return type is spelled out because a lambda that only throws would deduce void. The
  // exception must end as a reply, without its own text "boom".
  auto lost = save::run_blocking([]() -> fw::Reply { throw std::runtime_error("boom"); });
  EXPECT_EQ(error_of(lost), save::kLostText);
  auto passed = save::run_blocking([] { return fw::Reply::reject("eigene Meldung"); });
  EXPECT_EQ(error_of(passed), "eigene Meldung");
}

TEST(SaveFrame, ErrorTextOfAnIoError) {
  // The operation name "write" does not appear in the text. The system's wording is looked up, not
  // written out here.
  EXPECT_EQ(save::save_error_text(platform::IoError::os("write", 28)),
            "Speichern fehlgeschlagen: " + platform::system_message(28) + " (os error 28)");
}

// A malformed member is reported even to a wrong window: batch 4294967296 from "Main" names
// "batch", while the well-formed 1 and 2 from "Main" get the window text.
TEST(DropRead, ReadsBatchThenIndexThenWindowThenRefuses) {
  struct Case {
    const char* name;
    fw::Body body;
    const char* label;
    const char* names;  // the member the refusal must name, or the exact refusal
    bool exact;
  };
  // The largest values fit 32 bits for batch and 64 bits for index. One more than the largest
  // index no longer fits an integer, so the JSON parser yields a floating-point number, which must
  // be refused and not rounded.
  const Case cases[] = {
      {"zeros from main", json{{"batch", 0}, {"index", 0}}, "main", "Nicht verfügbar.", true},
      {"largest values", json::parse(R"({"batch":4294967295,"index":18446744073709551615})"), "main",
       "Nicht verfügbar.", true},
      {"index past 32 bits passes", json{{"batch", 1}, {"index", 4294967296ULL}}, "main", "Nicht verfügbar.", true},
      {"valid from another window", json{{"batch", 1}, {"index", 2}}, "Main", kWindow, true},
      {"batch past 32 bits", json{{"batch", 4294967296ULL}, {"index", 0}}, "Main", "batch", false},
      {"batch missing", json{{"index", 0}}, "other", "batch", false},
      {"batch negative", json{{"batch", -1}, {"index", 0}}, "main", "batch", false},
      {"batch fraction", json::parse(R"({"batch":1.5,"index":0})"), "main", "batch", false},
      {"batch string", json{{"batch", "1"}, {"index", 0}}, "main", "batch", false},
      {"index missing", json{{"batch", 0}}, "other", "index", false},
      {"index too large", json::parse(R"({"batch":0,"index":18446744073709551616})"), "main", "index", false},
      {"index negative", json{{"batch", 0}, {"index", -5}}, "main", "index", false},
      {"raw body", raw("x"), "main", "batch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = save::drop_read(c.label, c.body);
    ASSERT_FALSE(r.ok);
    if (c.exact) {
      EXPECT_EQ(r.error, c.names);
    } else {
      // Only the command and the member at fault are fixed here; the rest of the wording is free.
      EXPECT_NE(r.error.find("drop_read"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find(c.names), std::string::npos) << r.error;
      EXPECT_NE(r.error, kWindow);
    }
  }
}

}  // namespace
