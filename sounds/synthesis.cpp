// synthesis.cpp — the machine's sounds from arithmetic.
#include "synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "sounds.h"

namespace sounds {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The same noise on every platform and every start.
class TNoise {
 public:
  float Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(static_cast<double>(state_ >> 40) / 8388608.0 - 1.0);
  }

 private:
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::vector<float> Silent(int rate, double seconds) {
  return std::vector<float>(static_cast<std::size_t>(std::lround(rate * seconds)), 0.0f);
}

// Scales to `peak` and gives the edges a short raised-cosine fade, so that no sound starts or
// ends with a click.
void Finish(std::vector<float>& s, int rate, float peak, bool fadeIn = true) {
  float top = 0;
  for (float v : s) top = std::max(top, std::fabs(v));
  if (top > 0) {
    for (float& v : s) v *= peak / top;
  }
  const std::size_t in = fadeIn ? static_cast<std::size_t>(rate * 0.002) : 0;
  const std::size_t out = static_cast<std::size_t>(rate * 0.006);
  for (std::size_t i = 0; i < in && i < s.size(); ++i) {
    s[i] *= static_cast<float>(0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / in));
  }
  for (std::size_t i = 0; i < out && i < s.size(); ++i) {
    s[s.size() - 1 - i] *=
        static_cast<float>(0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / out));
  }
}

// A bell-like note: a sine with two softer overtones, dying away.
void AddNote(std::vector<float>& s, int rate, double start, double frequency, double decay,
             double level) {
  const std::size_t first = static_cast<std::size_t>(start * rate);
  for (std::size_t i = first; i < s.size(); ++i) {
    const double t = static_cast<double>(i - first) / rate;
    const double a = level * std::exp(-t / decay);
    if (a < 1e-4) break;
    const double w = 2 * kPi * frequency * t;
    s[i] += static_cast<float>(a * (std::sin(w) + 0.3 * std::sin(2 * w) + 0.12 * std::sin(3 * w)));
  }
}

// A sweep of a sine from one pitch to another.
void AddChirp(std::vector<float>& s, int rate, double start, double length, double from,
              double to) {
  const std::size_t first = static_cast<std::size_t>(start * rate);
  const std::size_t count = static_cast<std::size_t>(length * rate);
  double phase = 0;
  for (std::size_t i = 0; i < count && first + i < s.size(); ++i) {
    const double t = static_cast<double>(i) / count;
    phase += 2 * kPi * (from + (to - from) * t) / rate;
    s[first + i] += static_cast<float>(std::sin(kPi * t) * std::sin(phase));
  }
}

std::vector<float> Press(int rate) {
  // The button's click and the clunk of the lever behind it.
  std::vector<float> s = Silent(rate, 0.06);
  TNoise noise;
  double phase = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * kPi * (160 + 80 * std::exp(-t / 0.01)) / rate;
    s[i] = static_cast<float>(0.6 * noise.Next() * std::exp(-t / 0.003) +
                              std::sin(phase) * std::exp(-t / 0.015));
  }
  Finish(s, rate, kPeak * 0.8f);
  return s;
}

std::vector<float> Stop(int rate, int reel) {
  // A thud, lower from reel to reel, so that each stop is told from the others.
  const double f0 = kStopPitch[std::clamp(reel, 1, 3) - 1];
  std::vector<float> s = Silent(rate, 0.13);
  TNoise noise;
  double phase = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * kPi * f0 * (1 + 0.6 * std::exp(-t / 0.012)) / rate;
    s[i] = static_cast<float>(std::sin(phase) * std::exp(-t / 0.035) +
                              0.35 * noise.Next() * std::exp(-t / 0.002));
  }
  Finish(s, rate, kPeak);
  return s;
}

std::vector<float> Rattle(int rate) {
  // One turn of the rattle: twelve clicks 40 ms apart, each a little unlike the last.  It
  // begins and ends between clicks, so it loops without a seam.
  std::vector<float> s = Silent(rate, 0.48);
  TNoise noise;
  const std::size_t gap = static_cast<std::size_t>(rate * 0.04);
  for (int k = 0; k < 12; ++k) {
    const double level = 0.7 + 0.3 * ((k * 7) % 5) / 4.0;
    const std::size_t first = gap / 2 + static_cast<std::size_t>(k) * gap;
    float last = 0;
    for (std::size_t i = 0; i < gap / 2 && first + i < s.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      const float n = noise.Next();
      // The difference of noise: a bright tick rather than a hiss.
      s[first + i] =
          static_cast<float>(level * (n - last) * std::exp(-t / 0.0015) +
                             0.4 * level * std::sin(2 * kPi * 1800 * t) * std::exp(-t / 0.002));
      last = n;
    }
  }
  Finish(s, rate, kPeak * 0.5f, false);
  return s;
}

std::vector<float> Win(int rate, int points) {
  // Rising notes of a major chord, one more for each step up the pay table; the top pay
  // climbs twice and rings out on the whole chord.
  static constexpr std::array<int, 8> kSteps = {0, 4, 7, 12, 16, 19, 24, 28};
  const int tier = WinTier(points);
  const double spacing = 0.07;
  auto pitch = [](int semitones) { return 523.25 * std::pow(2.0, semitones / 12.0); };
  if (tier < kJackpotTier) {
    std::vector<float> s = Silent(rate, spacing * tier + 0.25);
    for (int k = 0; k <= tier; ++k) AddNote(s, rate, spacing * k, pitch(kSteps[k]), 0.08, 1);
    Finish(s, rate, kPeak * 0.8f);
    return s;
  }
  std::vector<float> s = Silent(rate, spacing * 16 + 0.9);
  for (int k = 0; k < 16; ++k) {
    AddNote(s, rate, spacing * k, pitch(kSteps[k % 8]), 0.08, 1);
  }
  for (int k : {0, 4, 7, 12}) AddNote(s, rate, spacing * 16, pitch(k + 12), 0.3, 0.5);
  Finish(s, rate, kPeak * 0.8f);
  return s;
}

std::vector<float> Blip(int rate, double from, double to, double length) {
  std::vector<float> s = Silent(rate, length);
  AddChirp(s, rate, 0, length, from, to);
  Finish(s, rate, kPeak * 0.6f);
  return s;
}

std::vector<float> TwoNotes(int rate, double first, double second) {
  std::vector<float> s = Silent(rate, 0.3);
  AddNote(s, rate, 0, first, 0.06, 1);
  AddNote(s, rate, 0.09, second, 0.08, 1);
  Finish(s, rate, kPeak * 0.6f);
  return s;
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
      // A little higher for each reel to the right.
      return Blip(rate, 700 + 60 * c.value, 1000 + 60 * c.value, 0.06);
    case TSound::sndRelease:
      return Blip(rate, 1000 + 60 * c.value, 700 + 60 * c.value, 0.06);
    case TSound::sndAutoOn:
      return TwoNotes(rate, 659.26, 987.77);
    case TSound::sndAutoOff:
      return TwoNotes(rate, 987.77, 659.26);
  }
  return {};
}

}  // namespace sounds
