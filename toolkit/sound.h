// sound.h — the machine's sounds, made by the game itself, and the mixer that plays them.
//
// Every sound is synthesised at start from a few lines of arithmetic: nothing is recorded or
// read from a file.  The mixer is what a back end with a sound device of its own runs on the
// device's thread: the game's thread hands it cues, the device's thread renders them.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

#include "toolkit.h"

namespace tk::sound {

// Every sound the machine makes, each once, in the order both back ends number them: the cue
// that plays it (a reel's sounds by their reel, a win by the least pay of its step of the pay
// table) and the name the tests' files give it.  The first roll's sounds come first.
struct TClipOf {
  TSound sound;
  int value;
  const char* name;
};
inline constexpr TClipOf kClips[] = {
    {TSound::sndPress, 0, "press"},      {TSound::sndSpin, 3, "rattle"},
    {TSound::sndStop, 1, "stop1"},       {TSound::sndStop, 2, "stop2"},
    {TSound::sndStop, 3, "stop3"},       {TSound::sndHold, 1, "hold1"},
    {TSound::sndHold, 2, "hold2"},       {TSound::sndHold, 3, "hold3"},
    {TSound::sndRelease, 1, "release1"}, {TSound::sndRelease, 2, "release2"},
    {TSound::sndRelease, 3, "release3"}, {TSound::sndAutoOn, 0, "autoon"},
    {TSound::sndAutoOff, 0, "autooff"},  {TSound::sndWin, 2, "win2"},
    {TSound::sndWin, 6, "win6"},         {TSound::sndWin, 10, "win10"},
    {TSound::sndWin, 20, "win20"},       {TSound::sndWin, 30, "win30"},
    {TSound::sndWin, 50, "win50"},       {TSound::sndWin, 100, "win100"},
    {TSound::sndWin, 150, "win150"},     {TSound::sndWin, 500, "win500"},
};
inline constexpr int kClipCount = static_cast<int>(std::size(kClips));
// The rattle, which loops while reels spin, as loud as how many do.
inline constexpr int kRattleClip = 1;

// The clip that the cue `sound` with `value` plays; -1 where it plays none (a win of 0).
int ClipOf(TSound sound, int value);

// One sound as mono samples from -1 to 1 at `rate` samples a second, starting and ending
// smoothly.  sndSpin gives one turn of the rattle, made to be looped.
std::vector<float> Synthesise(TSound sound, int value, int rate);

// How many steps the win's sound has, from 1 for the smallest pay up; the top pay sounds like
// a jackpot.
int WinTier(int points);
inline constexpr int kJackpotTier = 8;

// The loudest any sound alone is, and the most the mixer ever puts out.
inline constexpr float kPeak = 0.45f;
inline constexpr float kCeiling = 0.9f;

// Mixes the sounds the game cues into a stream of samples.  Cue, Silence and Quiet may be
// called from any thread while another renders; Render never waits for them.
class TMixer {
 public:
  explicit TMixer(int rate);

  // A sound asked for at `atNs` on the clock that Render is given.  A cue that reaches the
  // stream more than kLateNs after it was asked for (a device that was just opened) starts that
  // far into its sound, so that what follows stays with the pictures.
  void Cue(TSound sound, int value, std::uint64_t atNs);
  // Ends every sound, the rattle too.
  void Silence();
  // Renders `frames` samples at `nowNs`.  Cues handed over while another thread holds the
  // hand-over are taken at the next call, as they would be had they come a moment later.
  void Render(float* out, int frames, std::uint64_t nowNs);
  // True when nothing plays and nothing waits to.
  bool Quiet();
  int Rate() const { return rate_; }

  static constexpr std::uint64_t kLateNs = 30000000;

 private:
  struct TCue {
    TSound sound;
    int value;
    std::uint64_t atNs;
  };
  // A sound as the mixer keeps it: 16-bit samples, half the memory of the synthesis's floats
  // and far finer than anyone hears at the level the sounds play.
  using TClip = std::vector<std::int16_t>;
  struct TVoice {
    const TClip* samples;
    std::size_t next;
    int fadeIn;  // samples of fade still to go, for a sound joined late
  };
  void Take(const TCue& cue, std::uint64_t nowNs);

  int rate_;
  std::vector<TClip> clips_;  // by their number in kClips

  std::mutex mutex_;  // guards what the game's thread hands over
  std::vector<TCue> cues_;
  bool silence_ = false;
  // Whether the last rendering ended with nothing sounding, for Quiet on another thread.
  std::atomic<bool> still_{true};

  // The device's thread alone from here on.
  std::vector<TVoice> voices_;
  std::size_t rattleNext_ = 0;
  float rattleLevel_ = 0;   // where the rattle's loudness is now, 0 to 1
  float rattleTarget_ = 0;  // and where it is going
  float limiter_ = 0;       // the limiter's peak envelope
};

}  // namespace tk::sound
