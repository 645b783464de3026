// The host's file drop: what the page is told of a drop, and which files of
// which batch drop_read hands out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "save_test_support.h"

namespace {

using namespace savetest;
using json = nlohmann::json;

constexpr std::uint64_t kLimit = 33'554'432;  // the photo size limit, 32 MiB

fw::Reply read(std::uint32_t batch, std::uint64_t index, const std::string& window = "main") {
  return save::drop_read(window, json{{"batch", batch}, {"index", index}});
}

// A file of this size without writing it (a hole reads as zeros).
void sized_file(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class Drop : public ScratchTest {};

TEST_F(Drop, TheLatestBatchIsAnnouncedByNumberAndBaseNames) {
  write_file(path("Baustelle 1.jpg"), "a");
  ASSERT_EQ(::mkdir(path("Ordner").c_str(), 0755), 0);
  auto first = save::take_drop("main", {path("Baustelle 1.jpg"), path("Ordner") + "/", "/"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->names, (std::vector<std::string>{"Baustelle 1.jpg", "Ordner", "/"}));

  auto second = save::take_drop("main", {path("Baustelle 1.jpg")});
  ASSERT_TRUE(second);
  EXPECT_NE(second->batch, first->batch);
  // Another window and an empty drop are not taken; the latest batch stays.
  EXPECT_FALSE(save::take_drop("Main", {path("Baustelle 1.jpg")}));
  EXPECT_FALSE(save::take_drop("main", {}));
  EXPECT_TRUE(read(second->batch, 0).ok);
  EXPECT_EQ(error_of(read(first->batch, 0)), "Nicht verfügbar.");
}

TEST_F(Drop, ServesOnlyPlainFilesOfTheLatestBatchWithinTheLimit) {
  write_file(path("foto.jpg"), std::string("\xFF\xD8\xFF\xE0 bytes of a photo", 21));
  sized_file(path("genau.png"), kLimit);
  sized_file(path("zu-gross.png"), kLimit + 1);
  write_file(path("weg.webp"), "soon gone");
  ASSERT_EQ(::mkdir(path("Ordner").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("rohr").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(path("foto.jpg").c_str(), path("verweis.jpg").c_str()), 0);
  const std::vector<std::string> files = {path("foto.jpg"), path("genau.png"),  path("zu-gross.png"),
                                          path("weg.webp"), path("Ordner"),     path("rohr"),
                                          path("verweis.jpg")};
  auto drop = save::take_drop("main", files);
  ASSERT_TRUE(drop);
  ASSERT_EQ(::unlink(path("weg.webp").c_str()), 0);

  const std::string photo_text = read_file(path("foto.jpg"));
  const std::vector<std::uint8_t> photo(photo_text.begin(), photo_text.end());
  struct Case {
    const char* name;
    std::uint32_t batch;
    std::uint64_t index;
    const char* window;
    std::size_t size;  // of the bytes served; 0: refused with "Nicht verfügbar."
  };
  const Case cases[] = {
      {"a photo", drop->batch, 0, "main", photo.size()},
      {"exactly the limit", drop->batch, 1, "main", kLimit},
      {"one byte over the limit", drop->batch, 2, "main", 0},
      {"a file gone since the drop", drop->batch, 3, "main", 0},
      {"a folder", drop->batch, 4, "main", 0},
      {"a named pipe, without waiting for a writer", drop->batch, 5, "main", 0},
      {"a link to a photo", drop->batch, 6, "main", photo.size()},
      {"an index past the batch", drop->batch, 7, "main", 0},
      {"the batch before", drop->batch - 1, 0, "main", 0},
      {"a batch not given yet", drop->batch + 1, 0, "main", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    fw::Reply r = read(c.batch, c.index, c.window);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    if (c.size == 0) {
      EXPECT_EQ(error_of(r), "Nicht verfügbar.");
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.binary);
    EXPECT_EQ(r.bytes.size(), c.size);
    if (c.size == photo.size()) {
      EXPECT_EQ(r.bytes, photo);
    }
  }
  // The window is checked before the batch.
  EXPECT_EQ(error_of(read(drop->batch, 0, "other")), "Speichern ist nur im Hauptfenster möglich.");
}

TEST_F(Drop, TheLimitIsCheckedBeforeAnyByteIsRead) {
  write_file(path("klein.jpg"), "small");
  sized_file(path("gross.jpg"), kLimit + 1);
  auto drop = save::take_drop("main", {path("gross.jpg"), path("klein.jpg")});
  ASSERT_TRUE(drop);
  // The next read fails; the large file must not use it up.
  platform::fault::fail(platform::fault::Op::read, EIO);
  EXPECT_EQ(error_of(read(drop->batch, 0)), "Nicht verfügbar.");
  EXPECT_EQ(error_of(read(drop->batch, 1)), "Nicht verfügbar.");  // the read error
  EXPECT_TRUE(read(drop->batch, 1).ok);
  EXPECT_EQ(read(drop->batch, 1).bytes, (std::vector<std::uint8_t>{'s', 'm', 'a', 'l', 'l'}));
}

}  // namespace
