// sound.cpp — the program's sounds as the toolkit keeps them, and their mixer.
#include "sound.h"

#include <algorithm>
#include <cmath>

namespace tk::sound {
namespace {

TSoundBank& TheBank() {
  static TSoundBank bank;
  return bank;
}

constexpr float kClipStep = 1.0f / 32767.0f;

std::vector<std::int16_t> Clip(const std::vector<float>& samples) {
  std::vector<std::int16_t> clip(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    clip[i] = static_cast<std::int16_t>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  }
  return clip;
}

}  // namespace

const TSoundBank& Bank() {
  return TheBank();
}

void SetBank(const TSoundBank& bank) {
  TheBank() = bank;
}

std::vector<float> Make(const TSoundBank& bank, int clip, int rate) {
  if (!bank.make || clip < 0 || clip >= bank.count || rate <= 0) return {};
  return bank.make(clip, rate);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The wave a quarter, a half and three quarters of the way from one sample to the next, from the
// kHalfView samples either side: a windowed sinc, its weights adding up to 1.
struct TQuarters {
  float weight[3][2 * TLimiter::kHalfView];
  TQuarters() {
    constexpr int kHalf = TLimiter::kHalfView;
    for (int q = 1; q <= 3; ++q) {
      double sum = 0;
      double w[2 * kHalf];
      for (int j = 0; j < 2 * kHalf; ++j) {
        const double t = (j - (kHalf - 1)) - q / 4.0;  // from the point, in samples
        const double sinc = std::sin(kPi * t) / (kPi * t);
        const double window = 0.5 + 0.5 * std::cos(kPi * t / (kHalf + 0.5));
        w[j] = sinc * window;
        sum += w[j];
      }
      for (int j = 0; j < 2 * kHalf; ++j) weight[q - 1][j] = static_cast<float>(w[j] / sum);
    }
  }
};

const TQuarters& Quarters() {
  static const TQuarters quarters;
  return quarters;
}

}  // namespace

TLimiter::TLimiter(int rate, float ceiling)
    : ceiling_(ceiling),
      ahead_(std::max(1, rate / 1000)),
      release_(1.0f - std::exp(-1.0f / (0.05f * static_cast<float>(rate)))) {
  std::size_t size = 16;
  while (size < static_cast<std::size_t>(Delay() + 2 * kHalfView + 1)) size *= 2;
  line_.assign(size, 0.0f);
  // The look-ahead's gains and the one coming in.
  needed_.assign(static_cast<std::size_t>(ahead_) + 1, 1.0f);
  neededAt_.assign(static_cast<std::size_t>(ahead_) + 1, 0);
  ramp_.assign(static_cast<std::size_t>(ahead_), 1.0f);
  rampSum_ = ahead_;
  Quarters();
}

void TLimiter::Reset() {
  std::fill(line_.begin(), line_.end(), 0.0f);
  first_ = count_ = 0;
  held_ = 1;
  std::fill(ramp_.begin(), ramp_.end(), 1.0f);
  rampSum_ = ahead_;
  sinceHeard_ = 1 << 30;
}

float TLimiter::Process(float in) {
  const std::size_t mask = line_.size() - 1;
  line_[at_] = in;
  sinceHeard_ = in != 0.0f ? 0 : std::min(sinceHeard_ + 1, 1 << 30);
  // The point kHalfView samples back, the last whose view is whole, and the wave from it to
  // the next one.
  const std::size_t point = (at_ + line_.size() - kHalfView) & mask;
  float peak = std::fabs(line_[point]);
  const TQuarters& quarters = Quarters();
  for (const auto& w : quarters.weight) {
    float v = 0;
    for (int j = 0; j < 2 * kHalfView; ++j) {
      v += w[j] *
           line_[(point + line_.size() - (kHalfView - 1) + static_cast<std::size_t>(j)) & mask];
    }
    peak = std::max(peak, std::fabs(v));
  }
  const float need = peak > ceiling_ ? ceiling_ / peak : 1.0f;

  // The least gain needed over the look-ahead: a queue of gains that rise from its front, the
  // front the least; a gain that is no longer in view leaves it.
  const std::size_t size = needed_.size();
  while (count_ > 0 && needed_[(first_ + count_ - 1) % size] >= need) --count_;
  needed_[(first_ + count_) % size] = need;
  neededAt_[(first_ + count_) % size] = n_;
  ++count_;
  if (n_ - neededAt_[first_] >= static_cast<std::size_t>(ahead_)) {
    first_ = (first_ + 1) % size;
    --count_;
  }
  ++n_;
  const float least = needed_[first_];
  // Down at once, back up slowly; then a straight ramp as long as the look-ahead, so that the
  // gain is where the peak needs it when the peak comes out, and never steps.
  held_ = std::min(least, held_ + (1.0f - held_) * release_);
  if (held_ > 1.0f - 1e-5f) held_ = 1.0f;  // home: no step of the float left to creep up by
  rampSum_ += held_ - ramp_[rampAt_];
  ramp_[rampAt_] = held_;
  rampAt_ = (rampAt_ + 1) % ramp_.size();
  const double mean = rampSum_ / ahead_;
  const float gain = mean > 1.0 - 1e-6 ? 1.0f : static_cast<float>(mean);

  const float out = line_[(at_ + line_.size() - static_cast<std::size_t>(Delay())) & mask];
  at_ = (at_ + 1) & mask;
  return out * gain;
}

TMixer::TMixer(int rate, const TSoundBank& bank) : rate_(rate), limiter_(rate, kCeiling) {
  clips_.reserve(static_cast<std::size_t>(std::max(bank.count, 0)));
  for (int c = 0; c < bank.count; ++c) clips_.push_back(Clip(Make(bank, c, rate)));
  voices_.reserve(kVoices);
  loops_.reserve(4);
  cues_.reserve(16);
}

void TMixer::Play(int clip, float level, float pitch, std::uint64_t atNs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  cues_.push_back({clip, level, pitch, atNs, false});
}

void TMixer::Loop(int clip, float level) {
  const std::lock_guard<std::mutex> lock(mutex_);
  cues_.push_back({clip, level, 1, 0, true});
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

const TMixer::TClip* TMixer::ClipAt(int clip) const {
  if (clip < 0 || static_cast<std::size_t>(clip) >= clips_.size()) return nullptr;
  const TClip& samples = clips_[static_cast<std::size_t>(clip)];
  return samples.empty() ? nullptr : &samples;
}

void TMixer::Take(const TCue& cue, std::uint64_t nowNs) {
  const TClip* samples = ClipAt(cue.clip);
  if (!samples) return;
  if (cue.loop) {
    const float target = std::max(cue.level, 0.0f);
    for (TLoop& l : loops_) {
      if (l.clip == cue.clip) {
        l.target = target;
        return;
      }
    }
    if (target > 0) loops_.push_back({cue.clip, 0, 0, target});
    return;
  }
  // Pitch within an octave either way: past that a clip is no longer itself.
  const float step = std::isfinite(cue.pitch) ? std::clamp(cue.pitch, 0.5f, 2.0f) : 1.0f;
  const float level = std::isfinite(cue.level) ? std::clamp(cue.level, 0.0f, 4.0f) : 0.0f;
  std::size_t skip = 0;
  int fade = 0;
  const std::uint64_t age = nowNs > cue.atNs ? nowNs - cue.atNs : 0;
  if (age > kLateNs) {
    skip = static_cast<std::size_t>(static_cast<double>(age) * rate_ * step / 1e9);
    fade = rate_ / 500;
    if (skip >= samples->size()) return;  // over before it could be heard
  }
  if (voices_.size() >= kVoices) voices_.erase(voices_.begin());  // the oldest gives way
  voices_.push_back({samples, skip, 0.0f, step, level, fade});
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
        loops_.clear();
        limiter_.Reset();
        silence_ = false;
      }
      // Not quiet from the moment a cue is taken, for Quiet, which takes the hand-over too.
      if (!cues_.empty()) still_.store(false);
      for (const TCue& cue : cues_) Take(cue, nowNs);
      cues_.clear();
    }
  }
  // A loop's loudness moves to its target within 5 ms: no click where it changes.
  const float ramp = 1.0f / (0.005f * static_cast<float>(rate_));
  const int fadeTotal = rate_ / 500;
  for (int i = 0; i < frames; ++i) {
    float sum = 0;
    for (TLoop& l : loops_) {
      if (l.level != l.target) {
        l.level = l.level < l.target ? std::min(l.target, l.level + ramp)
                                     : std::max(l.target, l.level - ramp);
      }
      const TClip& samples = clips_[static_cast<std::size_t>(l.clip)];
      sum += l.level * kClipStep * samples[l.next];
      l.next = (l.next + 1) % samples.size();
    }
    for (TVoice& v : voices_) {
      const TClip& s = *v.samples;
      float sample = kClipStep * s[v.next];
      if (v.between > 0) {
        // Between two samples of a clip played at another pitch: the straight line between them,
        // which at these clips' rates and pitches a few percent off leaves nothing to hear.
        const float after = v.next + 1 < s.size() ? kClipStep * s[v.next + 1] : 0.0f;
        sample += v.between * (after - sample);
      }
      sample *= v.level;
      if (v.fadeIn > 0) {
        sample *= 1.0f - static_cast<float>(v.fadeIn--) / static_cast<float>(fadeTotal + 1);
      }
      sum += sample;
      v.between += v.step;
      const auto whole = static_cast<std::size_t>(v.between);
      v.next += whole;
      v.between -= static_cast<float>(whole);
    }
    std::erase_if(voices_, [](const TVoice& v) { return v.next >= v.samples->size(); });
    // Sounds that meet never go past the ceiling, and are never cut flat.
    out[i] = limiter_.Process(sum);
  }
  std::erase_if(loops_, [](const TLoop& l) { return l.level == 0 && l.target == 0; });
  still_.store(voices_.empty() && loops_.empty() && limiter_.Idle());
}

}  // namespace tk::sound
