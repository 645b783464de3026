// The framework's choices behind the open dialogs and the host's file drop:
// accept lists, which dialog answers an input, file-name patterns, the paths
// handed to the engine and which dropped URI lists are local files.
#include <fnmatch.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "framework/file_choice.h"

namespace {

using Strings = std::vector<std::string>;

// Entries are split at commas, trimmed and put in lower case. One with a leading dot becomes an
// extension without the dot, one with a slash becomes a type; each list keeps the order of first
// appearance and drops repeats.
TEST(FileChoice, AcceptListsSplitIntoExtensionsAndTypes) {
  struct Case {
    const char* accept;
    Strings extensions, types;
  };
  const Case cases[] = {
      {".bildkartothek,.json,application/json", {"bildkartothek", "json"}, {"application/json"}},
      {"image/jpeg,image/png,image/webp,.jpg,.jpeg,.png,.webp",
       {"jpg", "jpeg", "png", "webp"},
       {"image/jpeg", "image/png", "image/webp"}},
      {" Image/PNG , .PNG,, .png,png,.,/x,image/, image/*", {"png"}, {"image/png", "image/*"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    const fw::AcceptList a = fw::parse_accept(c.accept);
    EXPECT_EQ(a.extensions, c.extensions) << c.accept;
    EXPECT_EQ(a.mime_types, c.types) << c.accept;
  }
}

// An input is matched by its set of types, whatever their order, repeats or letter case, together
// with its multiple flag. Extensions take no part in the match.
TEST(FileChoice, TheEngineTypesAndMultipleChoicePickTheDialog) {
  // The first two accept the same files and differ only in the multiple flag, which is enough to
  // keep them apart. The last has an extension but no type, so it answers an input that names no
  // types.
  const std::vector<fw::OpenDialog> dialogs = {
      {"image/png,image/webp,.png", true, "Fotos", "Bilder", "Alle Dateien"},
      {"image/png,image/webp,.png", false, "Logo", "Bilder", ""},
      {".bildkartothek,.json,application/json", false, "Projekt", "Projekte", ""},
      {".txt", false, "Text", "Texte", ""},
  };
  struct Case {
    Strings types;
    bool multiple;
    const char* title;  // null: none answers
  };
  // The sets must be equal, not merely overlap: image/png alone finds nothing, because "Logo" also
  // lists image/webp. Likewise text/plain does not reach "Text", whose .txt is not turned into a
  // type.
  const Case cases[] = {
      {{"image/webp", "IMAGE/PNG"}, true, "Fotos"},
      {{"image/png", "image/webp", "image/png"}, false, "Logo"},
      {{"application/json"}, false, "Projekt"},
      {{"application/json"}, true, nullptr},
      {{"image/png"}, false, nullptr},
      {{}, false, "Text"},
      {{"text/plain"}, false, nullptr},
  };
  for (const Case& c : cases) {
    const fw::OpenDialog* d = fw::find_open_dialog(dialogs, c.types, c.multiple);
    const std::string what = ::testing::PrintToString(c.types) + (c.multiple ? " multiple" : " single");
    if (!c.title) {
      EXPECT_EQ(d, nullptr) << what;
    } else {
      // Asserted, not just expected, because the next line reads through the pointer.
      ASSERT_NE(d, nullptr) << what;
      EXPECT_EQ(d->title, c.title) << what;
    }
  }
  EXPECT_EQ(fw::open_dialog_conflict(dialogs), std::nullopt);
  std::vector<fw::OpenDialog> twins = dialogs;
  // Clashes with "Fotos" although it is written differently: the same two types in another order
  // and letter case, again for several files. Its extension .webp instead of .png does not set it
  // apart.
  twins.push_back({"IMAGE/WEBP,image/png,.webp", true, "Noch einmal Fotos", "Bilder", ""});
  ASSERT_TRUE(fw::open_dialog_conflict(twins));
  EXPECT_NE(fw::open_dialog_conflict(twins)->find("Noch einmal Fotos"), std::string::npos);
}

// fnmatch tells upper from lower case, so each letter becomes a bracket pair: jpg turns into
// [jJ][pP][gG].
TEST(FileChoice, ExtensionPatternsMatchEitherLetterCase) {
  struct Case {
    const char* extension;
    const char* pattern;
    Strings match, miss;
  };
  // Characters special to a pattern are bracketed to stand for themselves. For "a*[" the star
  // becomes [*], so "x.a*[" matches and "x.abc[" does not. The dot inside tar.gz needs no
  // brackets.
  const Case cases[] = {
      {"bildkartothek", "*.[bB][iI][lL][dD][kK][aA][rR][tT][oO][tT][hH][eE][kK]",
       {"projekt.bildkartothek", "ALT.BildKartothek"}, {"projekt.bildkartothek.pdf", "bildkartothek"}},
      {"jpg", "*.[jJ][pP][gG]", {"a.jpg", "B.JPG", ".jpg"}, {"a.jpeg", "a.jpg~"}},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]", {"x.TAR.gz"}, {"x.tgz"}},
      {"a*[", "*.[aA][*][[]", {"x.a*["}, {"x.abc["}},
  };
  for (const Case& c : cases) {
    const std::string pattern = fw::extension_pattern(c.extension);
    EXPECT_EQ(pattern, c.pattern);
    // fnmatch returns 0 for a match. With no flags a leading dot is nothing special, so the star
    // can stand for nothing and ".jpg" matches.
    for (const std::string& name : c.match) EXPECT_EQ(::fnmatch(pattern.c_str(), name.c_str(), 0), 0) << name;
    for (const std::string& name : c.miss) EXPECT_NE(::fnmatch(pattern.c_str(), name.c_str(), 0), 0) << name;
  }
}

TEST(FileChoice, APercentOfAFileNameSurvivesTheEngine) {
  EXPECT_EQ(fw::engine_path("/home/a/Bericht 100%.jpg"), "/home/a/Bericht 100%25.jpg");
  // An escape already in the name is escaped again: %41 becomes %2541, which decodes once to %41
  // and not to the letter A. Other characters, spaces and umlauts included, stay as they are.
  EXPECT_EQ(fw::engine_path("/home/a/%41%%"), "/home/a/%2541%25%25");
  EXPECT_EQ(fw::engine_path("/home/a/Straße.png"), "/home/a/Straße.png");
}

TEST(FileChoice, ADropWithALocalFileIsTheHostsWithWhateverCameWithIt) {
  // A file URI may name the computer it comes from. This machine's own name counts as local, like
  // localhost or no host at all; any other name does not.
  const std::string here = std::string("file://") + g_get_host_name() + "/srv/c.webp";
  using Items = std::vector<fw::DroppedItem>;
  // An item has either a path, for a local file, or a name, for anything else; the other field
  // stays empty.
  const auto file = [](std::string path) { return fw::DroppedItem{std::move(path), {}}; };
  const auto other = [](std::string name) { return fw::DroppedItem{{}, std::move(name)}; };
  struct Case {
    std::string list;
    std::optional<Items> items;
  };
  // The list with a NUL needs its length given, or the string would end there: 17 + 1 + 11 + 1 +
  // 17 = 47. The NUL comes out as U+FFFD and the line is no local file. The literal "Br\xC3\xBC"
  // is split before "cke" because the c would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"file:///tmp/a.jpg\r\nfile:///tmp/b%20c.png\r\n", Items{file("/tmp/a.jpg"), file("/tmp/b c.png")}},
      {"# from a file manager\nfile:///tmp/%C3%BC.jpg", Items{file("/tmp/\xC3\xBC.jpg")}},
      {"file://localhost/tmp/a.jpg", Items{file("/tmp/a.jpg")}},
      {here, Items{file("/srv/c.webp")}},
      {"file:///tmp/Ordner/", Items{file("/tmp/Ordner/")}},
      // Links, files of other computers and text beside a local file are
      // named for the page's summary.
      {"https://example.org/fotos/Br%C3%BCcke.jpg\nfile:///tmp/a.jpg\nhttps://example.org/",
       Items{other("Br\xC3\xBC" "cke.jpg"), file("/tmp/a.jpg"), other("example.org")}},
      {"file:///tmp/a.jpg\nfile://fileserver/share/b.jpg\nsftp://host/c/\nEin Satz",
       Items{file("/tmp/a.jpg"), other("b.jpg"), other("c"), other("Ein Satz")}},
      {std::string("file:///tmp/a.jpg\0/etc/passwd\nfile:///tmp/b.jpg", 47),
       Items{other("file:///tmp/a.jpg\xEF\xBF\xBD/etc/passwd"), file("/tmp/b.jpg")}},
      {"file:a.jpg\nfile:///tmp/a%00b.jpg\nfile:///tmp/b.jpg", Items{other("a.jpg"), other("file:///tmp/a%00b.jpg"), file("/tmp/b.jpg")}},
      // No local file: the page's own drop.
      {"file://fileserver/share/a.jpg", std::nullopt},
      {"https://example.org/a.jpg\nsftp://host/a.jpg", std::nullopt},
      {"file:///tmp/a%00b.jpg", std::nullopt},
      {"/tmp/a.jpg", std::nullopt},
      {"", std::nullopt},
      {"# nothing\n\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const std::optional<Items> got = fw::dropped_items(c.list);
    // Once both are known to be present or absent together, skipping an empty `got` also guards
    // the use of c.items below.
    ASSERT_EQ(got.has_value(), c.items.has_value());
    if (!got) continue;
    // Stops here on a different count, since the loop indexes both lists by the size of one.
    ASSERT_EQ(got->size(), c.items->size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].path, (*c.items)[i].path) << i;
      EXPECT_EQ((*got)[i].name, (*c.items)[i].name) << i;
    }
  }
}

}  // namespace
