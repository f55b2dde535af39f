// synthesis.cpp — the machine's sounds from arithmetic, made to be heard on any speaker.
//
// Every sound is a sum of struck partials: a sine at a fixed frequency that rises in a short
// raised cosine and dies away exponentially.  Each is worked out at the time of each sample, so
// a sound is the same at any rate of the device, and nothing in it lies above what that rate
// can carry.  Each clip is then set to the loudness it is heard at (K-weighted, as a listener
// hears it, over 400 ms), not to a peak, and ends once it has rung out 54 dB under its peak.
#include "synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "sounds.h"

namespace sounds {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Every note rises in this: no click at its start, no splash of the highest frequencies.
constexpr double kAttack = 0.0018;
// A sound ends where it has died this far under its peak.
constexpr double kRingOutDb = -54;

// The same draws on every platform and every start, from the seed each sound is made with.
class TDraws {
 public:
  explicit TDraws(std::uint64_t seed) : state_(seed) {}
  // From -1 to 1.
  double Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
  }

 private:
  std::uint64_t state_;
};

struct TPartial {
  double frequency;  // Hz
  double level;
  double decay;  // seconds to fall to 1/e
};

struct TGlide {
  double ratio = 1;     // where the pitch starts, or where it goes, as a share of its own
  bool settles = true;  // from the ratio to the pitch, or from the pitch to the ratio
  double time = 0.01;   // seconds to go most of the way
};

// A sound under construction: its samples and its rate.
struct TClip {
  int rate;
  // Floats, as the sound is handed over: the jackpot at 48 kHz is some 0.8 MB of them.
  std::vector<float> s;
  // A loop wraps what rings past its end round to its start, so that it joins without a seam.
  bool looped = false;

  TClip(int r, double seconds, bool loop = false)
      : rate(r), s(static_cast<std::size_t>(std::lround(r * seconds)), 0.0f), looped(loop) {}

  // Strikes `partial` at `start` seconds.  With a glide its pitch moves within `glide.time`:
  // from `glide.ratio` times its frequency to it (a knock settling, a latch sliding home), or
  // from it to that ratio (a latch let go).
  void Strike(double start, const TPartial& p, double attack = kAttack, TGlide glide = {}) {
    if (p.frequency >= 0.45 * rate || s.empty()) return;  // more than the device can carry
    const double first = std::ceil(start * rate);
    const std::size_t from = static_cast<std::size_t>(first);
    // 70 dB down: nothing of it is heard later.
    const std::size_t count = static_cast<std::size_t>((8 * p.decay + attack) * rate);
    const std::size_t end = looped ? from + count : std::min(from + count, s.size());
    // The decaying sine turns as a phasor, one complex step a sample; a glide bends its phase.
    const double t0 = first / rate - start;
    const std::complex<double> step =
        std::exp(std::complex<double>(-1.0 / p.decay, 2 * kPi * p.frequency) / double(rate));
    std::complex<double> phasor =
        p.level * std::exp(std::complex<double>(-t0 / p.decay, 2 * kPi * p.frequency * t0));
    for (std::size_t i = from; i < end; ++i, phasor *= step) {
      const double t = static_cast<double>(i - from) / rate + t0;
      const double rise = t < attack ? 0.5 - 0.5 * std::cos(kPi * t / attack) : 1.0;
      double v = phasor.imag();
      if (glide.ratio != 1) {
        const double settled = glide.time * (1 - std::exp(-t / glide.time));
        const double bend = (glide.ratio - 1) * (glide.settles ? settled : t - settled);
        v = std::abs(phasor) * std::sin(std::arg(phasor) + 2 * kPi * p.frequency * bend);
      }
      s[i % s.size()] += static_cast<float>(rise * v);
    }
  }

  void Strike(double start, std::initializer_list<TPartial> partials, double attack = kAttack,
              TGlide glide = {}) {
    for (const TPartial& p : partials) Strike(start, p, attack, glide);
  }
};

// The K-weighting of a loudness meter: a shelf up by 4 dB above some 1.7 kHz, where the head
// makes sounds louder, and a high-pass at 38 Hz.
class TKWeighting {
 public:
  explicit TKWeighting(int rate) {
    double k = std::tan(kPi * 1681.974450955533 / rate);
    const double vh = std::pow(10.0, 3.999843853973347 / 20), vb = std::pow(vh, 0.4996667741545416);
    const double q1 = 0.7071752369554196;
    double a0 = 1 + k / q1 + k * k;
    shelf_ = {(vh + vb * k / q1 + k * k) / a0, 2 * (k * k - vh) / a0,
              (vh - vb * k / q1 + k * k) / a0, 2 * (k * k - 1) / a0, (1 - k / q1 + k * k) / a0};
    k = std::tan(kPi * 38.13547087602444 / rate);
    const double q2 = 0.5003270373238773;
    a0 = 1 + k / q2 + k * k;
    high_ = {1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q2 + k * k) / a0};
  }
  double operator()(double x) { return Run(high_, h_, Run(shelf_, s_, x)); }

 private:
  using TBiquad = std::array<double, 5>;  // b0 b1 b2 a1 a2
  static double Run(const TBiquad& c, std::array<double, 2>& z, double x) {
    const double y = c[0] * x + z[0];
    z[0] = c[1] * x - c[3] * y + z[1];
    z[1] = c[2] * x - c[4] * y;
    return y;
  }
  TBiquad shelf_, high_;
  std::array<double, 2> s_{}, h_{};
};

// The loudest 400 ms of the sound heard alone (or, looped, as it loops), in LUFS.
double Loudness(const TClip& c) {
  const std::size_t window = static_cast<std::size_t>(0.4 * c.rate);
  if (window == 0 || c.s.empty()) return -200;  // nothing to hear
  const std::size_t turns = c.looped ? window / c.s.size() + 3 : 1;
  const std::size_t n = c.s.size() * turns + (c.looped ? 0 : window);
  // The last 400 ms of the weighted squares, round a ring: a window's worth, not a clip's.
  std::vector<double> square(window, 0.0);
  TKWeighting weigh(c.rate);
  double sum = 0, top = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = c.looped || i < c.s.size() ? c.s[i % c.s.size()] : 0.0;
    const double z = weigh(x);
    double& oldest = square[i % window];
    sum += z * z - oldest;
    oldest = z * z;
    if (!c.looped || i >= 2 * c.s.size()) top = std::max(top, sum);
  }
  return -0.691 + 10 * std::log10(std::max(top / static_cast<double>(window), 1e-20));
}

// Sets the sound to `lufs`, ends it where it has rung out, and hands it over as floats.
std::vector<float> Finish(TClip& c, double lufs) {
  const double gain = std::pow(10.0, (lufs - Loudness(c)) / 20);
  float top = 0;
  for (float& v : c.s) {
    v = static_cast<float>(v * gain);
    top = std::max(top, std::fabs(v));
  }
  std::size_t end = c.s.size();
  if (c.looped) {
    // A loop starts in its quietest millisecond, where its wave crosses zero, so that it
    // starts and ends as quietly as it joins.
    const std::size_t n = c.s.size(), half = static_cast<std::size_t>(0.0005 * c.rate);
    auto at = [&](std::size_t i) { return std::fabs(c.s[i % n]); };
    std::size_t quiet = 0;
    float quietest = 1e9f;
    for (std::size_t i = n; i < 2 * n; ++i) {
      float loudest = 0;
      for (std::size_t j = i - half; j <= i + half; ++j) loudest = std::max(loudest, at(j));
      if (loudest < quietest) quietest = loudest, quiet = i;
    }
    std::size_t best = quiet;
    for (std::size_t i = quiet - half; i <= quiet + half; ++i) {
      if (at(i) + at(i - 1) < at(best) + at(best - 1)) best = i;
    }
    best %= n;
    std::rotate(c.s.begin(), c.s.begin() + static_cast<std::ptrdiff_t>(best), c.s.end());
  } else {
    const float floor = top * static_cast<float>(std::pow(10.0, kRingOutDb / 20));
    while (end > 0 && std::fabs(c.s[end - 1]) < floor) --end;
  }
  c.s.resize(end);
  return std::move(c.s);
}

// --- The sounds -------------------------------------------------------------------------------

// How loud each sound is, LUFS over its loudest 400 ms.  The rattle is as heard with all three
// reels spinning; the mixer makes it quieter as they stop.
constexpr double kPressLufs = -26;
constexpr double kStopLufs = -24.5;
constexpr double kRattleLufs = -22.5;
constexpr double kHoldLufs = -23;
constexpr double kAutoLufs = -22;
// The smallest win, and how much louder each step of the pay table is than the one below.
constexpr double kWinLufs = -24.5;
constexpr double kWinStepLu = 1.25;
constexpr double kJackpotOverLu = 3.4;

std::vector<float> Press(int rate) {
  // The roll button: a plastic knock with a body around 650 Hz, the snap of its switch, and
  // the lever's clunk under both.
  TClip c(rate, 0.2);
  c.Strike(0, {{655, 1.0, 0.016},
               {1390, 0.55, 0.009},
               {2460, 0.35, 0.004},
               {3720, 0.5, 0.0015},
               {5300, 0.25, 0.001},
               {185, 0.5, 0.022}});
  return Finish(c, kPressLufs);
}

std::vector<float> Stop(int rate, int reel) {
  // A reel coming to rest: a wooden knock whose body is lower from reel to reel, with the
  // pawl's click.  Its partials lie as a struck bar's do, and its body settles from a little
  // higher into its pitch in the first 10 ms, as a knock does when the strike is hard.
  const double f = kStopPitch[std::clamp(reel, 1, 3) - 1];
  TClip c(rate, 0.35);
  c.Strike(0, {{f, 1.0, 0.04}, {2.76 * f, 0.65, 0.016}, {5.40 * f, 0.3, 0.006}}, kAttack,
           TGlide{1.5, true, 0.012});
  c.Strike(0, {{3100, 0.4, 0.0012}});
  return Finish(c, kStopLufs);
}

std::vector<float> Rattle(int rate) {
  // The reels passing their symbols: a tick at every step of a spinning reel, as the reel
  // whose turn it is knocks its next stop past the pay line.  Each reel has its own pitch, each
  // stop of its strip its own small difference, and every tick strays a little in time, pitch
  // and level, so that the loop, four turns of the strips long, sounds like turning reels and
  // not like a buzz.  The rattle is the same for every roll; the mixer thins it as reels stop.
  constexpr int kTicks = 4 * 21 * 3;
  TClip c(rate, kTicks * kRattleTick, true);
  TDraws draws(0x7a11e5);
  static constexpr std::array<double, 3> kReelPitch = {2250, 2650, 3050};
  for (int k = 0; k < kTicks; ++k) {
    const double pitch = kReelPitch[static_cast<std::size_t>(k % 3)] * (1 + 0.045 * draws.Next());
    const double level = std::pow(10.0, 1.5 * draws.Next() / 20);
    const double at = (k + 0.5 + 0.12 * draws.Next()) * kRattleTick;
    const double body = 780 * (1 + 0.06 * draws.Next());
    c.Strike(
        at,
        {{pitch, level, 0.0009}, {1.61 * pitch, 0.5 * level, 0.0006}, {body, 0.45 * level, 0.0022}},
        0.0004);
  }
  return Finish(c, kRattleLufs);
}

// A bell-like note: its fundamental and two softer overtones, the highest dying soonest, and
// the clang of the strike, an inharmonic partial gone within milliseconds, that tells where
// each note begins.
void Bell(TClip& c, double at, double f, double level, double decay) {
  c.Strike(at, {{f, level, decay},
                {2 * f, 0.28 * level, 0.6 * decay},
                {3 * f, 0.1 * level, 0.4 * decay},
                {2.76 * f, 0.5 * level, 0.004}});
}

std::vector<float> Win(int rate, int points) {
  // Rising notes of a major chord, one more for each step up the pay table, and louder by a
  // step each; the top pay climbs twice, then rings out on the whole chord under a shower of
  // coins.
  static constexpr std::array<int, 8> kSteps = {0, 4, 7, 12, 16, 19, 24, 28};
  const int tier = WinTier(points);
  const double spacing = 0.07;
  auto pitch = [](int semitones) { return 523.25 * std::pow(2.0, semitones / 12.0); };
  if (tier < kJackpotTier) {
    TClip c(rate, spacing * tier + 0.9);
    for (int k = 0; k <= tier; ++k) {
      Bell(c, spacing * k, pitch(kSteps[static_cast<std::size_t>(k)]), 1, 0.045);
    }
    return Finish(c, kWinLufs + kWinStepLu * tier);
  }
  TClip c(rate, 4.5);
  for (int k = 0; k < 16; ++k) {
    Bell(c, spacing * k, pitch(kSteps[static_cast<std::size_t>(k % 8)]), 1, 0.07);
  }
  const double ring = spacing * 16;
  for (int k : {0, 4, 7, 12}) Bell(c, ring, pitch(k + 12), 0.6, 0.52);
  TDraws draws(0xc0175);
  for (int k = 0; k < 24; ++k) {
    const double at = ring + 0.08 + 1.6 * (k + 0.5 + 0.4 * draws.Next()) / 24;
    const double f = pitch(kSteps[static_cast<std::size_t>(3 + (k * 5) % 5)] + 12);
    c.Strike(at, {{f, 0.22 * (1 - k / 30.0), 0.05}, {2.4 * f, 0.08, 0.02}});
  }
  return Finish(c, kWinLufs + kWinStepLu * (kJackpotTier - 1) + kJackpotOverLu);
}

std::vector<float> Hold(int rate, int reel, bool on) {
  // A latch: a short note that slides up into its pitch as a hold is set, and down from it as
  // one is let go.  Reel to reel the pitch climbs a minor third.
  const double f = kHoldPitch * std::pow(2.0, 3 * (std::clamp(reel, 1, 3) - 1) / 12.0);
  TClip c(rate, 0.5);
  const TGlide glide = on ? TGlide{0.94, true} : TGlide{0.9, false};
  c.Strike(0, {{f, 1.0, 0.035}, {2 * f, 0.25, 0.02}, {3 * f, 0.1, 0.012}}, kAttack, glide);
  c.Strike(0, {{3400, 0.3, 0.0012}});
  return Finish(c, kHoldLufs);
}

std::vector<float> TwoNotes(int rate, double first, double second) {
  TClip c(rate, 0.8);
  Bell(c, 0, first, 1, 0.06);
  Bell(c, 0.09, second, 1, 0.06);
  return Finish(c, kAutoLufs);
}

}  // namespace

std::vector<float> Synthesise(int clip, int rate) {
  if (clip < 0 || clip >= kClipCount || rate <= 0) return {};
  const TClipOf& c = kClips[clip];
  switch (c.sound) {
    case TSound::sndPress:
      return Press(rate);
    case TSound::sndSpin:
      return Rattle(rate);
    case TSound::sndStop:
      return Stop(rate, c.value);
    case TSound::sndWin:
      return Win(rate, c.value);
    case TSound::sndHold:
      return Hold(rate, c.value, true);
    case TSound::sndRelease:
      return Hold(rate, c.value, false);
    case TSound::sndAutoOn:
      return TwoNotes(rate, 659.26, 987.77);
    case TSound::sndAutoOff:
      return TwoNotes(rate, 987.77, 659.26);
  }
  return {};
}

}  // namespace sounds
