// random.cpp — the game's chance: a small permuted congruential generator, the same everywhere.
#include <chrono>

#include "toolkit.h"

namespace tk {
namespace {

constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kIncrement = 1442695040888963407ULL;

std::uint32_t Next(std::uint64_t& state) {
  const std::uint64_t old = state;
  state = old * kMultiplier + kIncrement;
  const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
  const auto rot = static_cast<std::uint32_t>(old >> 59u);
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

}  // namespace

void TRandomGenerator::Seed(std::uint64_t seed) {
  state_ = 0;
  Next(state_);
  state_ += seed;
  Next(state_);
}

void TRandomGenerator::Randomize() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
  const auto mono = std::chrono::steady_clock::now().time_since_epoch().count();
  Seed(static_cast<std::uint64_t>(wall) ^ (static_cast<std::uint64_t>(mono) << 21));
}

int TRandomGenerator::Random(int n) {
  if (n <= 1) return 0;
  const auto bound = static_cast<std::uint32_t>(n);
  // Values below the threshold would make the low results more likely; draw again instead.
  const std::uint32_t threshold = (0u - bound) % bound;
  for (;;) {
    const std::uint32_t r = Next(state_);
    if (r >= threshold) return static_cast<int>(r % bound);
  }
}

}  // namespace tk
