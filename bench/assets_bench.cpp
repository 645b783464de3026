// What serving the embedded page costs: per asset the stored and served size
// and the time of one decompression (every serve decompresses afresh), and
// the time of a lookup that misses. Prints figures; checks nothing.
//
//   cmake --build build && g++ -std=c++20 -O2 -Ihost/src bench/assets_bench.cpp \
//       host/src/assets/assets.cpp build/host/generated/assets_table.cpp -lbrotlidec \
//       -o /tmp/assets_bench && /tmp/assets_bench
#include <chrono>
#include <cstdio>
#include <string>

#include "assets/assets.h"

int main() {
  using clock = std::chrono::steady_clock;
  const assets::EmbeddedAssets a = assets::embedded_assets();
  constexpr int kRounds = 50;
  std::size_t stored = 0, served = 0;
  double total_us = 0;
  std::printf("%-44s %10s %10s %10s\n", "key", "stored", "served", "µs/serve");
  for (const assets::AssetEntry& e : a.list()) {
    std::size_t size = 0;
    const auto t0 = clock::now();
    for (int i = 0; i < kRounds; ++i) size = a.get(e.key)->size();
    const double us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / kRounds;
    std::printf("%-44.*s %10zu %10zu %10.1f\n", int(e.key.size()), e.key.data(), e.value.size, size, us);
    stored += e.value.size;
    served += size;
    total_us += us;
  }
  std::printf("%-44s %10zu %10zu %10.1f\n", "all", stored, served, total_us);

  constexpr int kMisses = 1'000'000;
  const auto t0 = clock::now();
  int found = 0;
  for (int i = 0; i < kMisses; ++i) found += a.table.find(i % 2 ? "/Index.html" : "/no/such/file.js") != nullptr;
  const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count() / kMisses;
  std::printf("lookup that misses: %.0f ns (%d found)\n", ns, found);
}
