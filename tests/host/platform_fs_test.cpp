// The POSIX layer: error texts, the write loop, exclusive creation, folder
// handles and the write permission.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/fs.h"
#include "save_test_support.h"

namespace {

using namespace savetest;
using platform::fault::Op;

// Gives the tests below a scratch folder of real files. Most steps check twice: the result that
// the platform call returns, and what is then on disk or in the descriptor. Faults armed through
// platform::fault stay in force beyond the call that armed them, so tests clear them or let them
// strike before going on.
class PlatformFs : public ScratchTest {};

TEST(PlatformError, TextCarriesSystemMessageAndCode) {
  // An os error joins the system's message and the number, and ENOENT is 2 on Linux. An own error
  // has no system code behind it, so its text stands alone.
  EXPECT_EQ(platform::IoError::os("open", ENOENT).text(), platform::system_message(ENOENT) + " (os error 2)");
  EXPECT_EQ(platform::IoError::own("write", "failed to write whole buffer").text(), "failed to write whole buffer");
  std::string m = platform::system_message(ENOSPC);
  EXPECT_FALSE(m.empty());
  // The code is appended straight after this message, so a trailing blank or line break would end
  // up in the middle of the error text.
  EXPECT_NE(m.back(), ' ');
  EXPECT_NE(m.back(), '\n');
}

TEST_F(PlatformFs, WriteLoopSurvivesInterruptionsAndShortWrites) {
  struct Case {
    const char* name;
    void (*arm)();
  };
  const Case cases[] = {
      {"plain", [] {}},
      {"interrupted", [] { platform::fault::fail(Op::write, EINTR); }},
      {"short writes of 7 bytes", [] { platform::fault::limit_writes(7); }},
      {"short writes then an interruption", [] {
         // After an interruption the loop has to go on behind the bytes already written. Starting
         // again from the first byte would repeat them in the file.
         platform::fault::limit_writes(3);
         platform::fault::fail(Op::write, EINTR, 2);
       }},
  };
  std::string data;
  // The letters run A to Z and begin again at i = 26, so a lost or repeated piece of a few bytes
  // changes the text. At 7 bytes a write, the 100 bytes take 14 full writes and one of 2.
  for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fault::clear();
    // The position in the table, 0 to 3, gives each case its own file, since create_new refuses a
    // name that exists.
    std::string p = path(std::string("w-") + std::to_string(&c - cases));
    auto fd = platform::create_new(p);
    ASSERT_TRUE(fd.ok());
    // Armed only once the file is open, so the fault meets nothing but the writes of write_all.
    c.arm();
    auto st = platform::write_all(fd.value().get(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
    platform::fault::clear();
    EXPECT_EQ(read_file(p), data);
  }
}

TEST_F(PlatformFs, WriteErrorsAreReported) {
  auto fd = platform::create_new(path("f"));
  ASSERT_TRUE(fd.ok());
  const std::uint8_t b[4] = {1, 2, 3, 4};

  // A write that takes 0 bytes sets no error code. The loop must end with an error of its own
  // here, or it would spin forever.
  platform::fault::limit_writes(0);
  auto zero = platform::write_all(fd.value().get(), b, 4);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().text(), "failed to write whole buffer");

  // Lifts the zero limit first, so that ENOSPC is the only fault the next call can meet.
  platform::fault::clear();
  platform::fault::fail(Op::write, ENOSPC);
  auto full = platform::write_all(fd.value().get(), b, 4);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().code, ENOSPC);
  EXPECT_EQ(full.error().call, "write");
}

TEST_F(PlatformFs, CreateNewNeverOpensOrFollowsExisting) {
  write_file(path("existing"), "keep");
  // The link points to a file that does not exist. An open that creates without insisting on a new
  // name would follow it and make "elsewhere".
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("link").c_str()), 0);
  for (const char* name : {"existing", "link"}) {
    SCOPED_TRACE(name);
    auto fd = platform::create_new(path(name));
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error().code, EEXIST);
  }
  EXPECT_EQ(read_file(path("existing")), "keep");
  EXPECT_FALSE(exists(path("elsewhere")));

  // The new file is only written by us, and its descriptor does not leak into children.
  auto fd = platform::create_new(path("new"));
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(::fcntl(fd.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(fd.value().get(), F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST_F(PlatformFs, DescriptorIsClosedExactlyOnce) {
  auto created = platform::create_new(path("f"));
  ASSERT_TRUE(created.ok());
  // Kept as a bare number, because no Fd is left to ask once the block below ends.
  int raw_fd = created.value().get();
  {
    platform::Fd moved = std::move(created.value());
    // The source of a move must give up its number. Otherwise two destructors would close it, and
    // the second could hit a file opened in between.
    EXPECT_FALSE(created.value().valid());
    platform::Fd again;
    again = std::move(moved);
    EXPECT_EQ(again.get(), raw_fd);
  }
  // Open nothing between the block and this check: the system hands out the lowest free number
  // again, and the closed descriptor would look open.
  EXPECT_EQ(::fcntl(raw_fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(PlatformFs, RenameReplacesTarget) {
  write_file(path("a"), "new");
  write_file(path("b"), "old");
  ASSERT_TRUE(platform::rename_replace(path("a"), path("b")).ok());
  EXPECT_EQ(read_file(path("b")), "new");
  EXPECT_FALSE(exists(path("a")));

  // A failing folder flush comes after the rename took effect: not an error.
  write_file(path("c"), "newer");
  platform::fault::fail(Op::fsync_dir, EIO);
  EXPECT_TRUE(platform::rename_replace(path("c"), path("b")).ok());
  EXPECT_EQ(read_file(path("b")), "newer");
}

TEST_F(PlatformFs, FolderHandleStaysWithItsFolder) {
  ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
  write_file(path("a/existing"), "keep");
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("a/link").c_str()), 0);
  auto folder = platform::open_folder(path("a"));
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  EXPECT_EQ(::fcntl(folder.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const platform::Fd& a = folder.value();
  for (const char* name : {"existing", "link"}) {
    auto fd = platform::create_new_in(a, name);
    ASSERT_FALSE(fd.ok()) << name;
    EXPECT_EQ(fd.error().code, EEXIST) << name;
  }
  EXPECT_EQ(read_file(path("a/existing")), "keep");
  EXPECT_FALSE(exists(path("elsewhere")));
  // The returned descriptors are temporaries and close at the end of each statement, leaving two
  // empty files.
  ASSERT_TRUE(platform::create_new_in(a, "t").ok());
  ASSERT_TRUE(platform::create_new_in(a, "u").ok());

  // Renamed, and a new folder under the old name: the handle still names the first.
  ASSERT_EQ(::rename(path("a").c_str(), path("b").c_str()), 0);
  ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
  write_file(path("a/t"), "not ours");
  EXPECT_TRUE(platform::remove_file_in(a, "t").ok());
  EXPECT_FALSE(exists(path("b/t")));
  EXPECT_EQ(read_file(path("a/t")), "not ours");
  // Renamed inside the held folder on both sides: the new folder under the
  // old name is not touched.
  EXPECT_TRUE(platform::rename_replace_in(a, "u", "t").ok());
  EXPECT_FALSE(exists(path("b/u")));
  // Empty content shows that this is the former "u"; the file of the same name in the new folder
  // "a" holds "not ours".
  EXPECT_EQ(read_file(path("b/t")), "");
  EXPECT_EQ(read_file(path("a/t")), "not ours");
  // The folder's identity counts, not the path it was opened by: the handle came from "a", yet now
  // matches "b".
  EXPECT_EQ(platform::is_held_folder(a, path("b")).value(), true);
  EXPECT_EQ(platform::is_held_folder(a, path("a")).value(), false);
  ASSERT_EQ(::symlink(path("b").c_str(), path("to-b").c_str()), 0);
  // A link to the folder counts as the folder here, whereas open_folder refuses a link.
  EXPECT_EQ(platform::is_held_folder(a, path("to-b")).value(), true);
  // A missing path is an error, not a plain false, so callers can tell "gone" from "another
  // folder".
  EXPECT_EQ(platform::is_held_folder(a, path("gone")).error().code, ENOENT);
  EXPECT_EQ(platform::remove_file_in(a, "gone").error().code, ENOENT);

  platform::fault::fail(Op::unlink, EACCES);
  EXPECT_EQ(platform::remove_file_in(a, "existing").error().code, EACCES);
  EXPECT_TRUE(exists(path("b/existing")));
  platform::fault::fail(Op::rename, EXDEV);
  EXPECT_EQ(platform::rename_replace_in(a, "existing", "x").error().code, EXDEV);
}

TEST_F(PlatformFs, FolderHandleOnlyForARealFolder) {
  write_file(path("file"), "x");
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("real").c_str(), path("link").c_str()), 0);
  for (const char* name : {"file", "link", "missing"}) {
    auto folder = platform::open_folder(path(name));
    EXPECT_FALSE(folder.ok()) << name;
  }
  platform::fault::fail(Op::open_folder, EMFILE);
  auto refused = platform::open_folder(path("real"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EMFILE);
  EXPECT_TRUE(platform::open_folder(path("real")).ok());  // a fault strikes once
}

TEST_F(PlatformFs, WritableMeansWriteBitAndKernelGrant) {
  write_file(path("rw"), "x");
  write_file(path("ro"), "x");
  // 0444 leaves no write bit for owner, group or others.
  ASSERT_EQ(::chmod(path("ro").c_str(), 0444), 0);
  auto rw = platform::lstat_path(path("rw"));
  auto ro = platform::lstat_path(path("ro"));
  ASSERT_TRUE(rw.ok() && ro.ok());
  EXPECT_TRUE(platform::user_may_write(path("rw"), rw.value()));
  // Refused also for root, who may write anything by the kernel's rules.
  EXPECT_FALSE(platform::user_may_write(path("ro"), ro.value()));
}

}  // namespace
