// Hashing with a fixed seed: hash maps keyed by node numbers or node lists iterate in the same
// order on every run and on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velkran::mesh {

inline constexpr std::uint64_t kHashSeed = 0x243f6a8885a308d3ULL;

// The finaliser of splitmix64: a cheap bijective mix of all 64 bits.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr std::uint64_t hash_values(std::span<const std::uint64_t> values) {
  std::uint64_t h = kHashSeed ^ (values.size() * 0x9e3779b97f4a7c15ULL);
  for (auto v : values) h = mix64(h ^ mix64(v + kHashSeed));
  return h;
}

struct FixedHash {
  std::size_t operator()(std::uint64_t v) const { return static_cast<std::size_t>(mix64(v ^ kHashSeed)); }
  std::size_t operator()(std::span<const std::uint64_t> v) const {
    return static_cast<std::size_t>(hash_values(v));
  }
};

}  // namespace velkran::mesh
