// A path's folder and name from its text: the temporary file beside a save
// target, its name in the held folder, and the names of dropped files.
#include <gtest/gtest.h>

#include "platform/path.h"

namespace {

TEST(PlatformPath, FolderAndName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"/home/anna/Bericht.pdf", "/home/anna", "Bericht.pdf"},
      {"/Bericht.pdf", "/", "Bericht.pdf"},
      {"/home/anna/", "/home", "anna"},
      {"/home/anna//", "/home", "anna"},
      {"/", "/", "/"},
      {"Bericht.pdf", ".", "Bericht.pdf"},
      {"fotos/a.jpg", "fotos", "a.jpg"},
      {"", ".", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::folder_of(c.path), c.folder) << c.path;
    EXPECT_EQ(platform::name_of(c.path), c.name) << c.path;
  }
}

TEST(PlatformPath, BesideIsInTheSameFolder) {
  EXPECT_EQ(platform::beside("/home/anna/Bericht.pdf", ".tmp"), "/home/anna/.tmp");
  EXPECT_EQ(platform::beside("/Bericht.pdf", ".tmp"), "/.tmp");
  EXPECT_EQ(platform::beside("Bericht.pdf", ".tmp"), ".tmp");
}

}  // namespace
