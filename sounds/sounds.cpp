// sounds.cpp — which moment sounds which clip, and how a press and a stop vary.
#include "sounds.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "synthesis.h"

namespace sounds {
namespace {

// What tells the clips of one moment apart: the reel, or the win's step.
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

tk::TSoundBank Bank() {
  return {kClipCount, &Synthesise};
}

double MixLevel() {
  return std::pow(10.0, kMixLevelDb / 20.0);
}

double TMachineSounds::Stray() {
  // Fine enough steps that no two presses in an hour need sound alike.
  constexpr int kSteps = 2000;
  return static_cast<double>(chance_.Random(kSteps + 1)) / (kSteps / 2) - 1.0;
}

void TMachineSounds::Cue(TSound sound, int value) {
  if (sound == TSound::sndSpin) {
    services_.LoopClip(kRattleClip, static_cast<float>(MixLevel() * std::clamp(value, 0, 3) / 3.0));
    return;
  }
  const int clip = ClipOf(sound, value);
  if (clip < 0) return;
  float level = 1, pitch = 1;
  if (sound == TSound::sndPress || sound == TSound::sndStop) {
    // The hand and the reels are never quite the same twice: heard 7,000 times an hour,
    // an identical thud is a machine gun.
    pitch = static_cast<float>(1.0 + kPitchSpread * Stray());
    level = static_cast<float>(std::pow(10.0, kLevelSpreadDb * Stray() / 20.0));
  }
  services_.PlayClip(clip, static_cast<float>(MixLevel() * level), pitch);
}

}  // namespace sounds
