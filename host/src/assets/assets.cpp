/*
 * Looks up embedded files by key and unpacks them. A key is hashed with SipHash to one table row,
 * the caller compares that row's key, and on a match the stored stream goes through the brotli
 * decoder into a fresh vector. No state is kept between calls, and each failure comes back as an
 * empty optional.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <bit>
#include <memory>

namespace assets {
namespace {

void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1]; v[1] = std::rotl(v[1], 13); v[1] ^= v[0]; v[0] = std::rotl(v[0], 32);
  v[2] += v[3]; v[3] = std::rotl(v[3], 16); v[3] ^= v[2];
  v[0] += v[3]; v[3] = std::rotl(v[3], 21); v[3] ^= v[0];
  v[2] += v[1]; v[1] = std::rotl(v[1], 17); v[1] ^= v[2]; v[2] = std::rotl(v[2], 32);
}

// With n = 0 the pointer is not read and the result is 0; n must not exceed 8, or the shift leaves
// the 64-bit range.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull ^ 0xee,
                        k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t m = load_le(data.data() + i, 8);
    v[3] ^= m;
    sip_round(v);
    v[0] ^= m;
  }
  // The last word holds the 0 to 7 leftover bytes, with the low 8 bits of the length on top. For
  // the 10 bytes 02, seven zeros, 2f 61 it is 0x0a0000000000612f.
  const std::uint64_t b = (std::uint64_t{n} << 56) | load_le(data.data() + i, n - i);
  v[3] ^= b;
  sip_round(v);
  v[0] ^= b;
  v[2] ^= 0xee;
  for (int r = 0; r < 3; ++r) sip_round(v);
  Hash128 h;
  h.h1 = v[0] ^ v[1] ^ v[2] ^ v[3];
  v[1] ^= 0xdd;
  for (int r = 0; r < 3; ++r) sip_round(v);
  h.h2 = v[0] ^ v[1] ^ v[2] ^ v[3];
  return h;
}

// Needs non-empty disps and rows above 0, since both are divisors; PhfMap::find checks this first.
// Key "/a" is hashed as 02, seven zeros, 2f 61.
std::size_t phf_row(std::uint64_t hash_key, std::span<const Displacement> disps,
                    std::size_t rows, std::string_view key) {
  std::vector<std::uint8_t> msg(8 + key.size());
  const std::uint64_t len = key.size();
  for (int j = 0; j < 8; ++j) msg[j] = static_cast<std::uint8_t>(len >> (8 * j));
  for (std::size_t j = 0; j < key.size(); ++j) msg[8 + j] = static_cast<std::uint8_t>(key[j]);
  const Hash128 h = siphash13_128(0, hash_key, msg);
  const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.h1);
  const auto f2 = static_cast<std::uint32_t>(h.h2);
  const Displacement d = disps[g % disps.size()];
  const std::uint32_t index = d.d2 + f1 * d.d1 + f2;  // wraps, as intended
  return index % rows;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t chunk[1 << 16];
  for (;;) {
    std::size_t avail_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is taken before the result is examined, because the final call can also deliver
    // bytes.
    out.insert(out.end(), chunk, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was offered at the first call, so a request for more means truncation; an empty
    // stream ends here too.
    return std::nullopt;  // an error, or the stream ends before its last block
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* e = table.find(key);
  if (!e) return std::nullopt;
  return brotli_decode(e->value.span());
}

// An unknown key still gets the global hashes.
std::vector<CspHash> EmbeddedAssets::page_hashes(std::string_view key) const {
  std::vector<CspHash> out(global_hashes.begin(), global_hashes.end());
  if (const PageHashEntry* e = page_table.find(key)) out.insert(out.end(), e->value.begin(), e->value.end());
  return out;
}

}  // namespace assets
