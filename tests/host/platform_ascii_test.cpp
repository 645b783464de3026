// ASCII lower case: only A to Z change, so neither the characters beside the
// letters nor the bytes of a UTF-8 name move, whatever the locale.
#include <gtest/gtest.h>

#include "platform/ascii.h"

namespace {

TEST(PlatformAscii, LowersOnlyAsciiLetters) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"Image/PNG", "image/png"},
      {"AZ az 09", "az az 09"},
      {"@[`{", "@[`{"},                      // beside A, Z, a and z
      {"ÄRGER.JPG", "Ärger.jpg"},            // the bytes of Ä stay as they are
      {"\xC0\xDE\xFF", "\xC0\xDE\xFF"},      // Latin-1 capitals are not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ascii_lower(c.text), c.lower) << c.text;
}

}  // namespace
