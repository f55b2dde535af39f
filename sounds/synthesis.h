// synthesis.h — how each of the machine's sounds is made: a few lines of arithmetic each,
// nothing recorded or read from a file.
#pragma once

#include <vector>

namespace sounds {

// Clip `clip` of kClips (sounds.h) as mono samples from -1 to 1 at `rate` samples a second,
// starting and ending smoothly, the same sound at any rate; empty for a clip that does not
// exist.  The rattle is made to be looped.
std::vector<float> Synthesise(int clip, int rate);

// The loudest any sound alone is.  The sounds are set by how loud they are heard, not by their
// peaks; the loudest, the jackpot, peaks under this.
inline constexpr float kPeak = 0.8f;

// The pitch of each reel's knock as it stops, reel 1 to 3, in Hz: each lower than the one
// before, by more than a stop strays.
inline constexpr double kStopPitch[] = {440, 370, 311};

// The pitch of reel 1's hold, in Hz; each reel to the right a minor third higher.
inline constexpr double kHoldPitch = 880;

// The rattle ticks once a step of a spinning reel (the engine's kStepMs): a symbol passes the
// pay line at every step, however many reels spin.
inline constexpr double kRattleTick = 0.005;

}  // namespace sounds
