// Throughput of the host's save channel: 16 MiB blocks (the page's block
// size) into a temporary file, then the flush and rename of the finish.
// Prints figures; checks nothing.
//
//   g++ -std=c++20 -O2 -Ihost/src bench/save_channel_bench.cpp host/src/save/*.cpp \
//       host/src/platform/*.cpp -o /tmp/save_bench && /tmp/save_bench [MiB] [folder]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "save/commands.h"

namespace {

struct Chooser : fw::SaveDialog {
  std::string path;
  fw::SaveDialogAnswer show(const std::string&, const fw::SaveDialogRequest&) override { return {false, true, path}; }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  const std::size_t block_size = 16u << 20;

  Chooser dialog;
  dialog.path = folder + "/bk-bench-" + std::to_string(::getpid()) + ".pdf";
  auto begin = std::chrono::steady_clock::now();
  auto opened = save::save_begin("main", nlohmann::json{{"kind", "pdf"}}, dialog);
  if (!opened.ok) return std::fprintf(stderr, "%s\n", opened.error.c_str()), 1;
  double open_s = seconds_since(begin);

  std::vector<std::uint8_t> block(block_size, ' ');
  std::string head = "%PDF-1.7\n";
  std::copy(head.begin(), head.end(), block.begin());
  fw::Body body = block;
  std::size_t blocks = (mib + 15) / 16;
  auto t = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < blocks; ++i) {
    auto r = save::save_chunk("main", body);
    if (!r.ok) return std::fprintf(stderr, "%s\n", r.error.c_str()), 1;
  }
  double write_s = seconds_since(t);
  save::save_chunk("main", std::vector<std::uint8_t>{'%', '%', 'E', 'O', 'F', '\n'});

  t = std::chrono::steady_clock::now();
  auto finished = save::save_finish("main", nlohmann::json::object());
  double finish_s = seconds_since(t);
  if (!finished.ok) return std::fprintf(stderr, "%s\n", finished.error.c_str()), 1;
  ::unlink(dialog.path.c_str());

  double total_mib = static_cast<double>(blocks * block_size) / (1 << 20);
  std::printf("save channel into %s\n", folder.c_str());
  std::printf("  open (target checks, temporary file): %8.3f ms\n", open_s * 1e3);
  std::printf("  %zu blocks of 16 MiB:                  %8.1f MiB/s (%.2f s)\n", blocks, total_mib / write_s, write_s);
  std::printf("  finish (fsync, checks, rename):       %8.3f ms\n", finish_s * 1e3);
  return 0;
}
