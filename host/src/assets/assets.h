// The front end compiled into the program: a perfect-hash table from key
// ("/index.html") to a brotli stream, and the CSP hashes of the scripts.
// Everything here refers to data in the program image and owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

// Stored bytes, written by the generated table as a string literal.
struct Bytes {
  const char* ptr = nullptr;
  std::size_t size = 0;
  constexpr Bytes() = default;
  constexpr Bytes(const char* p, std::size_t n) : ptr(p), size(n) {}
  std::span<const std::uint8_t> span() const {
    return {reinterpret_cast<const std::uint8_t*>(ptr), size};
  }
};

struct Displacement {
  std::uint32_t d1 = 0, d2 = 0;
};

// A hash source of a content-security policy, e.g. "'sha256-...='".
struct CspHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view text;
};

template <class V>
struct PhfEntry {
  std::string_view key;
  V value;
};
using AssetEntry = PhfEntry<Bytes>;
using PageHashEntry = PhfEntry<std::span<const CspHash>>;

// SipHash-1-3 with 128-bit output.
struct Hash128 {
  std::uint64_t h1 = 0, h2 = 0;
};
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);

// The row that `key` hashes to in a hash-and-displace table: SipHash-1-3-128
// keyed (0, hash_key) over the key's length (8 bytes, little-endian) and its
// bytes. Whether the row holds `key` is the caller's check.
std::size_t phf_row(std::uint64_t hash_key, std::span<const Displacement> disps,
                    std::size_t rows, std::string_view key);

template <class V>
struct PhfMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> disps;
  std::span<const PhfEntry<V>> entries;

  // The entry whose key equals `key` byte for byte, or null.
  const PhfEntry<V>* find(std::string_view key) const {
    if (entries.empty() || disps.empty()) return nullptr;
    const auto& e = entries[phf_row(hash_key, disps, entries.size(), key)];
    return e.key == key ? &e : nullptr;
  }
};

// A complete brotli stream decoded, or nothing when it does not decode
// (corrupt, truncated, or followed by other bytes).
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

struct EmbeddedAssets {
  PhfMap<Bytes> table;
  std::span<const CspHash> global_hashes;
  PhfMap<std::span<const CspHash>> page_table;

  // The file's bytes, decompressed afresh on every call; nothing for an
  // unknown key or a stream that does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry with its stored (compressed) bytes, in table order.
  std::span<const AssetEntry> list() const { return table.entries; }
  // The global hashes followed by the page's own entries of the per-page table.
  std::vector<CspHash> page_hashes(std::string_view key) const;
};

// The table generated from the staged page at build time.
EmbeddedAssets embedded_assets();

}  // namespace assets
