// The host's file drop: what the page is told of a drop, how long each batch
// is kept, which files drop_read hands out with which refusal, and what its
// reads may cost in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "save_test_support.h"

namespace {

using namespace savetest;
using json = nlohmann::json;

constexpr std::uint64_t kLimit = 33'554'432;  // the photo size limit, 32 MiB
constexpr int kKeptUnread = 8;                // drops the page has not begun to read, kept at most
const char* const kGone = "Nicht verfügbar.";
const char* const kTooLarge = "Bild größer als 32 MiB.";
const char* const kUnreadable = "Bild nicht lesbar.";
const char* const kNoImage = "Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.";

fw::Reply read(std::uint32_t batch, std::uint64_t index, const std::string& window = "main") {
  return save::drop_read(window, json{{"batch", batch}, {"index", index}});
}

// A drop of local files; a "name:" entry is something else the drop carried.
std::optional<save::DropAnnouncement> drop(const std::vector<std::string>& entries, const std::string& window = "main") {
  std::vector<fw::DroppedItem> items;
  for (const std::string& e : entries)
    items.push_back(e.rfind("name:", 0) == 0 ? fw::DroppedItem{{}, e.substr(5)} : fw::DroppedItem{e, {}});
  return save::take_drop(window, std::move(items));
}

std::string text_of(const fw::Reply& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// A file of this size without writing it (a hole reads as zeros).
void sized_file(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// The resident memory of this process now, and its peak since the last reset, in bytes.
std::uint64_t status_kib(const char* field) {
  const std::string status = read_file("/proc/self/status");
  const std::size_t at = status.find(field);
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + std::string_view(field).size()));
}
std::uint64_t resident() { return status_kib("VmRSS:") * 1024; }
std::uint64_t peak() { return status_kib("VmHWM:") * 1024; }
void reset_peak() { write_file("/proc/self/clear_refs", "5"); }

class Drop : public ScratchTest {};

TEST_F(Drop, EachBatchIsAnnouncedByNumberAndBaseNames) {
  write_file(path("Baustelle 1.jpg"), "a");
  ASSERT_EQ(::mkdir(path("Ordner").c_str(), 0755), 0);
  auto first = drop({path("Baustelle 1.jpg"), path("Ordner") + "/", "/", "name:bild.jpg"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->names, (std::vector<std::string>{"Baustelle 1.jpg", "Ordner", "/", "bild.jpg"}));
  // What was not a local file is refused by its own reason.
  EXPECT_EQ(error_of(read(first->batch, 3)), "Keine Datei auf diesem Computer.");
  auto second = drop({path("Baustelle 1.jpg")});
  ASSERT_TRUE(second);
  EXPECT_NE(second->batch, first->batch);
  // Another window and an empty drop are not taken.
  EXPECT_FALSE(drop({path("Baustelle 1.jpg")}, "Main"));
  EXPECT_FALSE(drop({}));
}

TEST_F(Drop, ABatchLastsUntilThePageHasReadItAndEachFileIsHandedOutOnce) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) write_file(path(name), name);
  // A second drop while the first is being read: the first goes on.
  auto first = drop({path("a.jpg"), path("b.jpg")});
  ASSERT_TRUE(first);
  EXPECT_EQ(text_of(read(first->batch, 0)), "a.jpg");
  auto second = drop({path("c.jpg")});
  ASSERT_TRUE(second);
  EXPECT_EQ(error_of(read(first->batch, 0)), kGone) << "handed out once";
  EXPECT_EQ(text_of(read(first->batch, 1)), "b.jpg");
  EXPECT_EQ(text_of(read(second->batch, 0)), "c.jpg");

  // Once the page reads a newer batch, the older one (refused, or left
  // partly unread) is forgotten.
  auto refused = drop({path("a.jpg")});
  auto taken = drop({path("b.jpg")});
  ASSERT_TRUE(refused && taken);
  EXPECT_EQ(text_of(read(taken->batch, 0)), "b.jpg");
  EXPECT_EQ(error_of(read(refused->batch, 0)), kGone);

  // The batch being read stays however many drops follow; of the unread
  // ones only the latest are kept.
  auto reading = drop({path("a.jpg"), path("b.jpg")});
  ASSERT_TRUE(reading);
  ASSERT_TRUE(read(reading->batch, 0).ok);
  std::vector<std::uint32_t> unread;
  for (int i = 0; i < 3 * kKeptUnread; ++i) unread.push_back(drop({path("c.jpg")})->batch);
  EXPECT_EQ(text_of(read(reading->batch, 1)), "b.jpg");
  const std::size_t oldest_kept = unread.size() - kKeptUnread;
  EXPECT_EQ(error_of(read(unread[oldest_kept - 1], 0)), kGone);
  EXPECT_EQ(text_of(read(unread[oldest_kept], 0)), "c.jpg");
}

TEST_F(Drop, ADroppedFileIsRefusedWithTheTextThePickerWouldGive) {
  write_file(path("foto.jpg"), std::string("\xFF\xD8\xFF\xE0 bytes of a photo", 21));
  sized_file(path("genau.png"), kLimit);
  sized_file(path("zu-gross.png"), kLimit + 1);
  write_file(path("weg.webp"), "soon gone");
  write_file(path("kaputt.jpg"), "cannot be read");
  write_file(path("leer.jpg"), "");
  ASSERT_EQ(::mkdir(path("Ordner").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("rohr").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(path("foto.jpg").c_str(), path("verweis.jpg").c_str()), 0);
  const std::vector<std::string> files = {path("foto.jpg"), path("genau.png"), path("zu-gross.png"),
                                          path("weg.webp"), path("kaputt.jpg"), path("leer.jpg"),
                                          path("Ordner"),   path("rohr"),      path("verweis.jpg")};
  auto dropped = drop(files);
  ASSERT_TRUE(dropped);
  ASSERT_EQ(::unlink(path("weg.webp").c_str()), 0);

  const std::string photo = read_file(path("foto.jpg"));
  struct Case {
    const char* name;
    std::uint32_t batch;
    std::uint64_t index;
    std::size_t size;        // of the bytes served
    const char* refusal;     // or the text refused with
    bool fail_read = false;  // the read itself fails
  };
  const std::uint32_t b = dropped->batch;
  const Case cases[] = {
      {"a photo", b, 0, photo.size(), nullptr},
      {"exactly the limit", b, 1, kLimit, nullptr},
      {"one byte over the limit", b, 2, 0, kTooLarge},
      {"a file gone since the drop", b, 3, 0, kGone},
      {"a file that cannot be read", b, 4, 0, kUnreadable, true},
      {"an empty file, for the intake to judge", b, 5, 0, nullptr},
      {"a folder", b, 6, 0, kNoImage},
      {"a named pipe, without waiting for a writer", b, 7, 0, kNoImage},
      {"a link to a photo", b, 8, photo.size(), nullptr},
      {"an index past the batch", b, 9, 0, kGone},
      {"a batch not given yet", b + 1, 0, 0, kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fail_read) platform::fault::fail(platform::fault::Op::read, EIO);
    const auto started = std::chrono::steady_clock::now();
    fw::Reply r = read(c.batch, c.index);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    if (c.refusal) {
      EXPECT_EQ(error_of(r), c.refusal);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.binary);
    EXPECT_EQ(r.bytes.size(), c.size);
    if (c.size == photo.size()) {
      EXPECT_EQ(text_of(r), photo);
    }
  }
  // The window is checked before the batch.
  EXPECT_EQ(error_of(read(b, 0, "other")), "Speichern ist nur im Hauptfenster möglich.");
}

TEST_F(Drop, TheLimitIsCheckedBeforeAnyByteIsRead) {
  write_file(path("klein.jpg"), "small");
  sized_file(path("gross.jpg"), kLimit + 1);
  auto dropped = drop({path("gross.jpg"), path("klein.jpg"), path("klein.jpg")});
  ASSERT_TRUE(dropped);
  // The next read fails; the large file must not use it up.
  platform::fault::fail(platform::fault::Op::read, EIO);
  EXPECT_EQ(error_of(read(dropped->batch, 0)), kTooLarge);
  EXPECT_EQ(error_of(read(dropped->batch, 1)), kUnreadable);
  EXPECT_EQ(text_of(read(dropped->batch, 2)), "small");
}

// 100 reads at once, as a page could send them, each reply held the way the
// engine holds it while sending. The host's peak stays below three files.
TEST_F(Drop, HundredConcurrentReadsStayWithinAFewFilesOfMemory) {
  constexpr int kCalls = 100;
  constexpr std::uint64_t kBound = 3 * kLimit;
  sized_file(path("gross.jpg"), kLimit);
  auto run = [](auto&& call) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kCalls) std::this_thread::yield();
        call(i);
      });
    for (std::thread& t : threads) t.join();
  };

  // One file asked for 100 times, every reply kept until all are answered.
  auto one = drop({path("gross.jpg")});
  ASSERT_TRUE(one);
  std::vector<fw::Reply> replies(kCalls);
  std::uint64_t before = resident();
  reset_peak();
  run([&](int i) { replies[static_cast<std::size_t>(i)] = read(one->batch, 0); });
  EXPECT_LT(peak() - before, kBound);
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(), [](const fw::Reply& r) { return r.ok; }), 1);
  replies.clear();

  // 100 files of one drop, each read by its own call.
  auto many = drop(std::vector<std::string>(kCalls, path("gross.jpg")));
  ASSERT_TRUE(many);
  std::atomic<int> served{0};
  before = resident();
  reset_peak();
  run([&](int i) {
    fw::Reply r = read(many->batch, static_cast<std::uint64_t>(i));
    if (r.ok && r.bytes.size() == kLimit) served.fetch_add(1);
  });
  EXPECT_LT(peak() - before, kBound);
  EXPECT_EQ(served.load(), kCalls) << "every file is served in its turn";
}

}  // namespace
