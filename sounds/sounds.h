// sounds.h — the machine's sounds: which it has, which moment of play sounds which, and how
// each varies from one time to the next.
//
// The engine tells the moments (TCues); TMachineSounds turns each into a clip of the list below,
// cued through the toolkit by number with a level and a pitch.  How each clip is made is
// synthesis.h's.
#pragma once

#include <cstdint>
#include <iterator>

#include "toolkit.h"

namespace sounds {

// The moments of play that sound.  The engine tells each right after it has painted the picture
// the moment belongs to, so that what is heard starts with what is seen.
enum class TSound : std::uint8_t {
  sndPress,    // the roll button goes down
  sndSpin,     // the rattle of the spinning reels; the value is how many spin now, 0 ends it
  sndStop,     // a reel comes to rest; the value is the reel, 1 to 3, each with its own thud
  sndWin,      // the pay line paid; the value is the points, and the sound grows with them
  sndHold,     // a hold set; the value is the reel
  sndRelease,  // a hold released; the value is the reel
  sndAutoOn,   // autoplay starts
  sndAutoOff,  // autoplay stops
};

// Every sound the machine makes, each once, numbered as the toolkit plays them: the moment that
// plays it (a reel's sounds by their reel, a win by the least pay of its step of the pay table)
// and the name its file has where the sounds are written out.  The first roll's come first.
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

// The clip that the moment `sound` with `value` plays; -1 where it plays none (a win of 0).
int ClipOf(TSound sound, int value);

// How many steps the win's sound has, from 1 for the smallest pay up; the top pay sounds like
// a jackpot.
int WinTier(int points);
inline constexpr int kJackpotTier = 8;

// kMixLevelDb as a factor.
double MixLevel();

// The machine's clips for the toolkit: how many, and each one's samples made at a rate.
tk::TSoundBank Bank();

// How far a press or a stop strays from how it was made, each time it sounds, either way: its
// pitch by a fraction, its level in dB.  The stops' pitches lie further apart than that, so a
// reel always stops lower than the one before it.
inline constexpr double kPitchSpread = 0.03;
inline constexpr double kLevelSpreadDb = 1.0;

// How loud the machine plays its clips into the mix, each as it was made this much under: so
// that rolls and autoplay, as a player plays them, are heard at -23 LUFS (EBU R128), whatever
// the device, and the limiter behind the mix seldom has anything to do.
inline constexpr double kMixLevelDb = -4.0;

// Where the engine tells its moments.  The default sounds nothing: a machine that is only
// counted (the odds) or tested for its pictures.
class TCues {
 public:
  virtual ~TCues() = default;
  virtual void Cue(TSound /*sound*/, int /*value*/) {}
};

// The machine's voice: each moment as its clip through the toolkit's services, a press and a
// stop a little different every time.  The differences come from a random source of the sounds'
// own, handed in seeded, so that they never take a draw from the reels and a seed makes a test
// exact.
class TMachineSounds : public TCues {
 public:
  TMachineSounds(tk::TServices& services, tk::TRandomGenerator chance)
      : services_(services), chance_(chance) {}
  void Cue(TSound sound, int value) override;

 private:
  // A draw from -1 to 1.
  double Stray();

  tk::TServices& services_;
  tk::TRandomGenerator chance_;
};

}  // namespace sounds
