// mixer_bench.cpp — what the mixer costs the sound device's thread while the machine sounds:
// a minute of busy play (the rattle on, a varied stop every half second, a win every three)
// rendered in the desktop's buffers of 128, and the true-peak limiter alone.
//
//   mixer_bench [SECONDS]   (default 60)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sound.h"
#include "sounds.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kBuffer = 128;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds < 1) {
    std::fprintf(stderr, "usage: mixer_bench [SECONDS]\n");
    return 2;
  }
  tk::sound::TMixer mixer(kRate, sounds::Bank());
  tk::TRandomGenerator chance;
  chance.Seed(1);
  std::vector<float> out(kBuffer);
  std::vector<double> perBuffer;
  const int buffers = seconds * kRate / kBuffer;
  perBuffer.reserve(static_cast<std::size_t>(buffers));
  float sink = 0;
  mixer.Loop(sounds::kRattleClip, 1);
  const Clock::time_point begin = Clock::now();
  for (int b = 0; b < buffers; ++b) {
    const long long sample = static_cast<long long>(b) * kBuffer;
    if (sample % (kRate / 2) < kBuffer) {
      const int reel = 1 + static_cast<int>(sample / (kRate / 2)) % 3;
      mixer.Play(sounds::ClipOf(sounds::TSound::sndStop, reel), 1,
                 0.97f + 0.0003f * chance.Random(200), 0);
    }
    if (sample % (3 * kRate) < kBuffer)
      mixer.Play(sounds::ClipOf(sounds::TSound::sndWin, 150), 1, 1, 0);
    const Clock::time_point t = Clock::now();
    mixer.Render(out.data(), kBuffer, 0);
    perBuffer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    sink += out[0];
  }
  const double total = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(perBuffer.begin(), perBuffer.end());
  std::printf(
      "mixer: %d s of busy play in %.1f ms (%.2f %% of one core), a buffer of %d: median "
      "%.1f us, p99 %.1f us, max %.1f us (it lasts %.0f us)\n",
      seconds, 1000 * total, 100 * total / seconds, kBuffer, Median(perBuffer),
      perBuffer[perBuffer.size() * 99 / 100], perBuffer.back(), 1e6 * kBuffer / kRate);

  tk::sound::TLimiter limiter(kRate, tk::sound::kCeiling);
  const Clock::time_point l0 = Clock::now();
  for (long long i = 0; i < static_cast<long long>(seconds) * kRate; ++i) {
    sink += limiter.Process(static_cast<float>((i * 7919) % 2001 - 1000) / 1000.0f);
  }
  const double limited = std::chrono::duration<double>(Clock::now() - l0).count();
  std::printf("limiter alone: %.1f ns a sample (%.2f %% of one core at %d Hz)\n",
              1e9 * limited / (static_cast<double>(seconds) * kRate), 100 * limited / seconds,
              kRate);
  return sink == 12345.0f ? 1 : 0;  // keeps the work from being optimised away
}
