// sound_device_test.cpp — when a sound wanted without an open device tries the device again, on
// a clock of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio.h"

namespace tk {
namespace {

constexpr std::uint64_t kMs = 1000000;

// One step of a game's sound device: a sound wanted (and whether it tries the device), or the
// outcome of a try.
struct TStep {
  enum { kWant, kFailed, kOpened } what;
  std::uint64_t atMs;
  bool tries = false;
};

void Play(const std::string& name, std::uint64_t zero, const std::vector<TStep>& steps) {
  desktop::audio::TDeviceTries tries;
  for (const TStep& step : steps) {
    const std::uint64_t now = zero + step.atMs * kMs;
    SCOPED_TRACE(name + ", at " + std::to_string(step.atMs) + " ms");
    switch (step.what) {
      case TStep::kWant:
        EXPECT_EQ(tries.Try(now), step.tries);
        break;
      case TStep::kFailed:
        tries.Failed(now);
        break;
      case TStep::kOpened:
        tries.Opened();
        break;
    }
  }
}

TEST(SoundDevice, AFailedTryIsRepeatedBySoundsAtMostOnceASecond) {
  using S = TStep;
  const std::vector<std::pair<std::string, std::vector<TStep>>> games = {
      {"a game without a device, rolling on",
       {{S::kWant, 0, true},
        {S::kFailed, 3},
        {S::kWant, 150, false},
        {S::kWant, 1002, false},
        {S::kWant, 1003, true},
        {S::kFailed, 1010},
        {S::kWant, 1200, false},
        {S::kWant, 2009, false},
        {S::kWant, 2400, true}}},
      // The server back: the first sound a second after the last try opens the device, and a
      // device closed after a quiet opens again at the next sound, however soon.
      {"a server that comes back",
       {{S::kWant, 0, true},
        {S::kFailed, 40},
        {S::kWant, 5000, true},
        {S::kOpened, 5100},
        {S::kWant, 7200, true},
        {S::kOpened, 7210},
        {S::kWant, 9300, true}}},
      // A device that went away mid-roll: its next sound tries at once; that try failing, the
      // roll's later sounds wait their second.
      {"a device lost while open",
       {{S::kWant, 0, true},
        {S::kOpened, 90},
        {S::kWant, 600, true},
        {S::kFailed, 605},
        {S::kWant, 700, false},
        {S::kWant, 1605, true}}},
  };
  // A monotonic clock may start anywhere, at 0 too (the toolkit's virtual clock does).
  for (const std::uint64_t zero : {std::uint64_t{0}, std::uint64_t{1} << 62}) {
    for (const auto& [name, steps] : games) Play(name, zero, steps);
  }
}

}  // namespace
}  // namespace tk
