// Throughput of the host's save channel beside the bare work on the same
// disk: 16 MiB blocks (the page's block size) through save_begin,
// save_chunk and save_finish into a temporary file that is then flushed and
// renamed; beside it the same blocks written with write(2) into a new file in
// the same folder, fsync, close, rename and fsync of the folder. The two take
// turns (the first of each pair alternates), so that a change of load on the
// machine falls on both alike; one uncounted warm-up of each comes first.
// Prints figures and fails on no time; a save that does not finish ends the
// program with status 1.
//
//   build/host/save_channel_bench [MiB] [folder] [runs]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "save/commands.h"

namespace {

constexpr std::size_t kBlock = 16u << 20;

struct Chooser : fw::SaveDialog {
  std::string path;
  fw::SaveDialogAnswer show(const std::string&, const fw::SaveDialogRequest&) override { return {false, true, path}; }
};

double seconds(const std::function<bool()>& work, bool& ok) {
  auto t = std::chrono::steady_clock::now();
  ok = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool refused(const char* step, const fw::Reply& reply) {
  if (reply.ok) return false;
  std::fprintf(stderr, "%s refused: %s\n", step, reply.error.c_str());
  return true;
}

// The channel as the page drives it: blocks as raw bodies, then the end.
bool through_channel(const std::string& path, const fw::Body& block, std::size_t blocks, const fw::Body& end) {
  Chooser dialog;
  dialog.path = path;
  if (refused("save_begin", save::save_begin("main", nlohmann::json{{"kind", "pdf"}}, dialog))) return false;
  for (std::size_t i = 0; i < blocks; ++i)
    if (refused("save_chunk", save::save_chunk("main", block))) return false;
  if (refused("save_chunk (end)", save::save_chunk("main", end))) return false;
  return !refused("save_finish", save::save_finish("main", nlohmann::json::object()));
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The least a safe save does with the same bytes.
bool bare_write(const std::string& folder, const std::string& path, const fw::Bytes& block, std::size_t blocks,
                const fw::Bytes& end) {
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::perror("open"), false;
  bool ok = true;
  for (std::size_t i = 0; ok && i < blocks; ++i) ok = write_all(fd, block.data(), block.size());
  ok = ok && write_all(fd, end.data(), end.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && dir >= 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  if (!ok) std::perror("bare write");
  ::unlink(temp.c_str());
  return ok;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const std::size_t m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  // The dialog answers with an absolute path, as the real one does.
  const std::string folder = std::filesystem::absolute(argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp")).string();
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  fw::Bytes block(kBlock, ' ');
  const std::string head = "%PDF-1.7\n";
  std::copy(head.begin(), head.end(), block.begin());
  const fw::Bytes end{'%', '%', 'E', 'O', 'F', '\n'};
  // The command sees a raw body exactly as the framework hands it over.
  const fw::Body block_body{std::in_place_type<fw::Bytes>, block};
  const fw::Body end_body{std::in_place_type<fw::Bytes>, end};
  const std::size_t blocks = std::max<std::size_t>(1, (mib + 15) / 16);
  const double total_mib = static_cast<double>(blocks * kBlock + end.size()) / (1 << 20);
  const std::string target = folder + "/bk-bench-" + std::to_string(::getpid()) + ".pdf";

  std::vector<double> channel, bare;
  // Run 0 of each is a warm-up and not counted.
  for (int r = 0; r <= runs; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool channel_turn = (turn == 0) == (r % 2 == 0);
      bool ok = false;
      double s = channel_turn ? seconds([&] { return through_channel(target, block_body, blocks, end_body); }, ok)
                              : seconds([&] { return bare_write(folder, target, block, blocks, end); }, ok);
      ::unlink(target.c_str());
      if (!ok) return std::fprintf(stderr, "%s did not finish\n", channel_turn ? "save channel" : "bare write"), 1;
      if (r > 0) (channel_turn ? channel : bare).push_back(s);
      std::printf("  %s%d %-13s %7.2f s  %6.0f MiB/s\n", r > 0 ? "#" : "warm-up ", r,
                  channel_turn ? "save channel" : "write+fsync", s, total_mib / s);
    }
  }
  const double min_c = *std::min_element(channel.begin(), channel.end());
  const double min_b = *std::min_element(bare.begin(), bare.end());
  std::printf("\nsave channel into %s: %zu blocks of 16 MiB (%.0f MiB), %d runs each, in turn\n", folder.c_str(),
              blocks, total_mib, runs);
  std::printf("  %-40s %8s %8s %10s\n", "", "min s", "median s", "MiB/s (med)");
  std::printf("  %-40s %8.2f %8.2f %10.0f\n", "save_begin, save_chunk, save_finish", min_c, median(channel),
              total_mib / median(channel));
  std::printf("  %-40s %8.2f %8.2f %10.0f\n", "write(2), fsync, rename, fsync folder", min_b, median(bare),
              total_mib / median(bare));
  std::printf("  channel ÷ bare (time): min %.2f, median %.2f\n", min_c / min_b, median(channel) / median(bare));
  return 0;
}
