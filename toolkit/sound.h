// sound.h — the program's sounds as the toolkit keeps them, and the mixer that plays them.
//
// The mixer is what a back end with a sound device of its own runs on the device's thread: the
// game's thread hands it cues, the device's thread renders them.  Which clips there are, and
// what they sound like, is the program's (TApplication::SetSounds).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "toolkit.h"

namespace tk::sound {

// The program's sounds, as the application was handed them; none until it was.
const TSoundBank& Bank();
void SetBank(const TSoundBank& bank);

// The samples of `clip` at `rate`, as the program makes them; empty where there is no such clip.
std::vector<float> Make(const TSoundBank& bank, int clip, int rate);

// The most the mixer ever puts out, between its samples too: 1.5 dB under full scale, so that
// what a device plays of it (its own filters drawing the wave between the samples) stays 1 dB
// under, with half a dB for what a short estimate of the wave misses.
inline constexpr float kCeiling = 0.8414f;

// A true-peak limiter: it brings the gain down before a peak comes, so that the wave a device
// draws between the samples never goes past the ceiling, and lets go within 50 ms.  It sees the
// wave between each two samples at three points (four times the rate) and looks ahead 1 ms,
// which is what it delays its output by (with the half of its view of the wave that lies
// ahead): Delay() samples in all.  Below the ceiling it passes the samples as they are.
class TLimiter {
 public:
  TLimiter(int rate, float ceiling);
  float Process(float in);
  int Delay() const { return ahead_ + kHalfView - 1; }
  // Nothing of what came in is still to come out.
  bool Idle() const { return sinceHeard_ > Delay(); }
  void Reset();

  // Samples either side of a point that its estimate of the wave there reads.
  static constexpr int kHalfView = 4;

 private:
  float ceiling_;
  int ahead_;                // samples of look-ahead: the gain's ramp down is as long
  float release_;            // how much of the way back to 1 the gain goes each sample
  std::vector<float> line_;  // the samples as they came, a ring of a power of two
  std::size_t at_ = 0;       // where the next one goes
  // The gains needed, the smallest of the last `ahead_` kept by a queue of rising values.
  std::vector<float> needed_;
  std::vector<std::size_t> neededAt_;
  std::size_t first_ = 0, count_ = 0;
  std::size_t n_ = 0;        // samples so far
  float held_ = 1;           // after the release
  std::vector<float> ramp_;  // the last `ahead_` held gains, whose mean is the gain applied
  double rampSum_ = 0;
  std::size_t rampAt_ = 0;
  int sinceHeard_ = 1 << 30;
};

// Mixes the clips the game cues into a stream of samples.  Play, Loop, Silence and Quiet may be
// called from any thread while another renders; Render never waits for them.
class TMixer {
 public:
  // Makes every clip of `bank` at `rate` at once.
  TMixer(int rate, const TSoundBank& bank);

  // A clip asked for at `atNs` on the clock that Render is given, at `level` and `pitch` (see
  // TServices::PlayClip).  A cue that reaches the stream more than kLateNs after it was asked
  // for (a device that was just opened) starts that far into its clip, so that what follows
  // stays with the pictures.
  void Play(int clip, float level, float pitch, std::uint64_t atNs);
  // Loops `clip` at `level`, moving there within 5 ms; 0 ends it.
  void Loop(int clip, float level);
  // Ends every sound, the loops too.
  void Silence();
  // Renders `frames` samples at `nowNs`, through the limiter: what is cued sounds Delay()
  // samples into the stream.  Cues handed over while another thread holds the hand-over are
  // taken at the next call, as they would be had they come a moment later.
  void Render(float* out, int frames, std::uint64_t nowNs);
  // True when nothing plays and nothing waits to.
  bool Quiet();
  int Rate() const { return rate_; }
  int Delay() const { return limiter_.Delay(); }

  static constexpr std::uint64_t kLateNs = 30000000;
  // Voices at once: the oldest gives way to a sixteenth.
  static constexpr std::size_t kVoices = 16;

 private:
  struct TCue {
    int clip;
    float level;
    float pitch;
    std::uint64_t atNs;
    bool loop;
  };
  // A clip as the mixer keeps it: 16-bit samples, half the memory of the synthesis's floats
  // and far finer than anyone hears at the level the sounds play.
  using TClip = std::vector<std::int16_t>;
  struct TVoice {
    const TClip* samples;
    std::size_t next;  // the sample at or before where it is
    float between;     // how far past it, 0 to 1, for a voice played at another pitch
    float step;        // samples of the clip a sample of the stream: its pitch
    float level;
    int fadeIn;  // samples of fade still to go, for a sound joined late
  };
  struct TLoop {
    int clip;
    std::size_t next;
    float level;   // where its loudness is now
    float target;  // and where it is going
  };
  void Take(const TCue& cue, std::uint64_t nowNs);
  const TClip* ClipAt(int clip) const;

  int rate_;
  std::vector<TClip> clips_;  // by their number

  std::mutex mutex_;  // guards what the game's thread hands over
  std::vector<TCue> cues_;
  bool silence_ = false;
  // Whether the last rendering ended with nothing sounding, for Quiet on another thread.
  std::atomic<bool> still_{true};

  // The device's thread alone from here on.
  std::vector<TVoice> voices_;
  std::vector<TLoop> loops_;
  TLimiter limiter_;
};

}  // namespace tk::sound
