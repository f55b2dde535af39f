// synthesis.h — how each of the machine's sounds is made: a few lines of arithmetic each,
// nothing recorded or read from a file.
#pragma once

#include <vector>

namespace sounds {

// Clip `clip` of kClips (sounds.h) as mono samples from -1 to 1 at `rate` samples a second,
// starting and ending smoothly; empty for a clip that does not exist.  The rattle is one turn,
// made to be looped.
std::vector<float> Synthesise(int clip, int rate);

// The loudest any sound alone is.
inline constexpr float kPeak = 0.45f;

// The pitch of each reel's thud, reel 1 to 3, in Hz: each lower than the one before.
inline constexpr double kStopPitch[] = {150, 122, 98};

}  // namespace sounds
