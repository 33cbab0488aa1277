#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) of one 64-bit word under an all-zero key:
// the hash of an enumeration value. CPython 3.11 hashes bytes with the same function, so with
// PYTHONHASHSEED=0 hash(struct.pack('<Q', v)) equals this.
#include <cstdint>

namespace kavo {

constexpr uint64_t siphash13_u64(uint64_t word) noexcept {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = 0x736f6d6570736575ULL;  // key words are zero
  uint64_t v1 = 0x646f72616e646f6dULL;
  uint64_t v2 = 0x6c7967656e657261ULL;
  uint64_t v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  // One full 8-byte block (the little-endian word), then the length block: 8 << 56.
  v3 ^= word;
  round();
  v0 ^= word;
  const uint64_t last = uint64_t{8} << 56;
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace kavo
