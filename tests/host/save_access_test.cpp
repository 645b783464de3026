// Who may read and write a saved file: a replaced file's ACL and user.*
// attributes stay with the new content, and a new file gets what its
// folder's default ACL gives any program's new file. Set and read with the
// system's own setfacl, setfattr, getfacl and getfattr on real files.
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "save_test_support.h"

namespace {

using namespace savetest;
using platform::fault::Op;

// What a shell command printed; "failed" when it did not succeed.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  return ::pclose(pipe) == 0 ? out : "failed: " + out;
}

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

std::string acl_of(const std::string& path) {
  return output_of("getfacl --omit-header --absolute-names --numeric " + in_quotes(path));
}

// The user.* attributes in hex, without the line that names the file.
std::string user_attrs_of(const std::string& path) {
  std::string out = output_of("getfattr --absolute-names -d -m '^user\\.' -e hex " + in_quotes(path));
  if (out.rfind("# file: ", 0) == 0) out.erase(0, out.find('\n') + 1);
  return out;
}

void run(const std::string& command) { ASSERT_EQ(output_of(command).rfind("failed", 0), std::string::npos) << command; }

class SaveAccess : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (output_of("setfacl -m u:1234:r " + in_quotes(dir)).rfind("failed", 0) == 0)
      GTEST_SKIP() << "the scratch folder's file system has no ACLs";
    run("setfacl -b " + in_quotes(dir));
  }
  fw::Reply save(const std::string& name) {
    FakeDialog dialog = FakeDialog::choosing(path(name));
    if (auto r = save::save_begin("main", kind("pdf"), dialog); !r.ok) return r;
    if (auto r = save::save_chunk("main", raw("%PDF-1.7\n%%EOF\n")); !r.ok) return r;
    return save::save_finish("main", empty_object());
  }
};

TEST_F(SaveAccess, AReplacedFileKeepsItsAclAndUserAttributes) {
  struct Case {
    const char* name;
    std::string folder_setup;  // run on the folder "f"
    std::string file_setup;    // run on the old file "f/t.pdf"
  };
  const Case cases[] = {
      {"shared with another user", "", "setfacl -m u:1234:rw,g:2345:r"},
      {"user attributes, one of them binary", "",
       "setfattr -n user.projekt -v Rohbau {} && setfattr -n user.roh -v 0x00ff0a {}"},
      {"both, and a narrow mask", "", "setfacl -m u:1234:rwx,m::r {} && setfattr -n user.x -v 1 {}"},
      // The new file inherits the folder's default entries; the old one had none.
      {"no ACL in a folder with a default ACL", "setfacl -d -m u:1234:rwx", "setfacl -b {} && chmod 640 {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run("rm -rf " + in_quotes(path("f")) + " && mkdir " + in_quotes(path("f")));
    if (!c.folder_setup.empty()) run(c.folder_setup + " " + in_quotes(path("f")));
    const std::string old = path("f/t.pdf");
    write_file(old, "old");
    std::string setup = c.file_setup;
    for (std::size_t at; (at = setup.find("{}")) != std::string::npos;) setup.replace(at, 2, in_quotes(old));
    run(setup == c.file_setup ? setup + " " + in_quotes(old) : setup);
    const std::string acl = acl_of(old), attrs = user_attrs_of(old);

    ASSERT_EQ(error_of(save("f/t.pdf")), "<ok>");
    EXPECT_EQ(read_file(old), "%PDF-1.7\n%%EOF\n");
    EXPECT_EQ(acl_of(old), acl);
    EXPECT_EQ(user_attrs_of(old), attrs);
  }
}

// What `touch` makes in the folder is what any program's new file gets there.
TEST_F(SaveAccess, ANewFileGetsWhatTheFoldersDefaultAclGives) {
  const char* defaults[] = {"u:1234:rwx,g:2345:rw,m::rwx,o::r", "u:1234:rw", "g::rwx,o::rwx"};
  for (const char* d : defaults) {
    SCOPED_TRACE(d);
    run("rm -rf " + in_quotes(path("f")) + " && mkdir " + in_quotes(path("f")));
    run("setfacl -d -m " + std::string(d) + " " + in_quotes(path("f")));
    run("touch " + in_quotes(path("f/vergleich")));
    ASSERT_EQ(error_of(save("f/neu.pdf")), "<ok>");
    EXPECT_EQ(acl_of(path("f/neu.pdf")), acl_of(path("f/vergleich")));
  }
}

TEST_F(SaveAccess, AnAclThatCannotBeCarriedOverFailsTheSave) {
  write_file(path("t.pdf"), "old");
  run("setfacl -m u:1234:rw " + in_quotes(path("t.pdf")));
  const std::string acl = acl_of(path("t.pdf"));
  platform::fault::fail(Op::acl, EPERM);
  EXPECT_EQ(error_of(save("t.pdf")), "Speichern fehlgeschlagen: " + platform::IoError::os("", EPERM).text());
  EXPECT_EQ(read_file(path("t.pdf")), "old");
  EXPECT_EQ(acl_of(path("t.pdf")), acl);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"t.pdf"});

  // A file system without ACLs still takes a file that had only its mode bits.
  run("setfacl -b " + in_quotes(path("t.pdf")));
  platform::fault::fail(Op::acl, EOPNOTSUPP);
  EXPECT_EQ(error_of(save("t.pdf")), "<ok>");
  EXPECT_EQ(read_file(path("t.pdf")), "%PDF-1.7\n%%EOF\n");

  write_file(path("t.pdf"), "old");
  run("setfattr -n user.x -v 1 " + in_quotes(path("t.pdf")));
  platform::fault::fail(Op::xattr, ENOSPC);
  EXPECT_EQ(error_of(save("t.pdf")), "Speichern fehlgeschlagen: " + platform::IoError::os("", ENOSPC).text());
  EXPECT_EQ(read_file(path("t.pdf")), "old");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"t.pdf"});
}

}  // namespace
