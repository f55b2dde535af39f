// sound.cpp — the machine's sounds from arithmetic, and their mixer.
#include "sound.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tk::sound {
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
  static constexpr std::array<double, 3> kPitch = {150, 122, 98};
  const double f0 = kPitch[static_cast<std::size_t>(std::clamp(reel, 1, 3) - 1)];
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

// What tells the clips of one sound apart: the reel, or the win's step.
int Key(TSound sound, int value) {
  switch (sound) {
    case TSound::sndStop:
    case TSound::sndHold:
    case TSound::sndRelease:
      return std::clamp(value, 1, 3);
    case TSound::sndWin:
      return WinTier(value);
    default:
      return 0;
  }
}

}  // namespace

int ClipOf(TSound sound, int value) {
  if (sound == TSound::sndWin && value <= 0) return -1;
  const int key = Key(sound, value);
  for (int i = 0; i < kClipCount; ++i) {
    const TClipOf& c = kClips[i];
    if (c.sound == sound && Key(c.sound, c.value) == key) return i;
  }
  return -1;
}

int WinTier(int points) {
  static constexpr std::array<int, 8> kFrom = {6, 10, 20, 30, 50, 100, 150, 500};
  int tier = 0;
  while (tier < kJackpotTier && points >= kFrom[static_cast<std::size_t>(tier)]) ++tier;
  return tier;
}

std::vector<float> Synthesise(TSound sound, int value, int rate) {
  switch (sound) {
    case TSound::sndPress:
      return Press(rate);
    case TSound::sndSpin:
      return Rattle(rate);
    case TSound::sndStop:
      return Stop(rate, value);
    case TSound::sndWin:
      return Win(rate, value);
    case TSound::sndHold:
      // A little higher for each reel to the right.
      return Blip(rate, 700 + 60 * value, 1000 + 60 * value, 0.06);
    case TSound::sndRelease:
      return Blip(rate, 1000 + 60 * value, 700 + 60 * value, 0.06);
    case TSound::sndAutoOn:
      return TwoNotes(rate, 659.26, 987.77);
    case TSound::sndAutoOff:
      return TwoNotes(rate, 987.77, 659.26);
  }
  return {};
}

namespace {

constexpr float kClipStep = 1.0f / 32767.0f;

std::vector<std::int16_t> Clip(const std::vector<float>& samples) {
  std::vector<std::int16_t> clip(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    clip[i] = static_cast<std::int16_t>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  }
  return clip;
}

}  // namespace

TMixer::TMixer(int rate) : rate_(rate) {
  clips_.reserve(kClipCount);
  for (const TClipOf& c : kClips) clips_.push_back(Clip(Synthesise(c.sound, c.value, rate)));
  voices_.reserve(16);
  cues_.reserve(16);
}

void TMixer::Cue(TSound sound, int value, std::uint64_t atNs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  cues_.push_back({sound, value, atNs});
}

void TMixer::Silence() {
  const std::lock_guard<std::mutex> lock(mutex_);
  cues_.clear();
  silence_ = true;
}

bool TMixer::Quiet() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return cues_.empty() && still_.load();
}

void TMixer::Take(const TCue& cue, std::uint64_t nowNs) {
  if (cue.sound == TSound::sndSpin) {
    rattleTarget_ = static_cast<float>(std::clamp(cue.value, 0, 3)) / 3.0f;
    return;
  }
  const int clip = ClipOf(cue.sound, cue.value);
  if (clip < 0) return;
  const TClip& samples = clips_[static_cast<std::size_t>(clip)];
  std::size_t skip = 0;
  int fade = 0;
  const std::uint64_t age = nowNs > cue.atNs ? nowNs - cue.atNs : 0;
  if (age > kLateNs) {
    skip = static_cast<std::size_t>(static_cast<double>(age) * rate_ / 1e9);
    fade = rate_ / 500;
    if (skip >= samples.size()) return;  // over before it could be heard
  }
  if (voices_.size() >= 16) voices_.erase(voices_.begin());  // the oldest gives way
  voices_.push_back({&samples, skip, fade});
}

void TMixer::Render(float* out, int frames, std::uint64_t nowNs) {
  {
    // Held only to take what was handed over: the game's thread never waits for the mixing,
    // and the device's thread, which must never wait, leaves a hand-over that another thread
    // is in the middle of for its next buffer, a few milliseconds on.
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      if (silence_) {
        voices_.clear();
        rattleTarget_ = 0;
        rattleLevel_ = 0;
        silence_ = false;
      }
      // Not quiet from the moment a cue is taken, for Quiet, which takes the hand-over too.
      if (!cues_.empty()) still_.store(false);
      for (const TCue& cue : cues_) Take(cue, nowNs);
      cues_.clear();
    }
  }
  // The rattle's loudness moves to its target within 5 ms: no click when a reel stops.
  const float ramp = 1.0f / (0.005f * static_cast<float>(rate_));
  const float release = std::exp(-1.0f / (0.05f * static_cast<float>(rate_)));
  const TClip& rattle = clips_[kRattleClip];
  for (int i = 0; i < frames; ++i) {
    float sum = 0;
    if (rattleLevel_ != rattleTarget_) {
      rattleLevel_ = rattleLevel_ < rattleTarget_ ? std::min(rattleTarget_, rattleLevel_ + ramp)
                                                  : std::max(rattleTarget_, rattleLevel_ - ramp);
    }
    if (rattleLevel_ > 0) {
      sum += rattleLevel_ * kClipStep * rattle[rattleNext_];
      rattleNext_ = (rattleNext_ + 1) % rattle.size();
    }
    for (TVoice& v : voices_) {
      float sample = kClipStep * (*v.samples)[v.next++];
      if (v.fadeIn > 0) {
        const int total = rate_ / 500;
        sample *= 1.0f - static_cast<float>(v.fadeIn--) / static_cast<float>(total + 1);
      }
      sum += sample;
    }
    std::erase_if(voices_, [](const TVoice& v) { return v.next >= v.samples->size(); });
    // A peak limiter: it follows the loudest sample at once and lets go within 50 ms, so that
    // sounds that meet never go past the ceiling, and are never cut flat.
    limiter_ = std::max(std::fabs(sum), limiter_ * release);
    out[i] = limiter_ > kCeiling ? sum * kCeiling / limiter_ : sum;
  }
  still_.store(voices_.empty() && rattleLevel_ == 0 && rattleTarget_ == 0);
}

}  // namespace tk::sound
