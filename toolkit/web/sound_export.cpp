// sound_export.cpp — the machine's sounds for the page's audio (audio.js): each by the same
// arithmetic as on the desktop, numbered as the toolkit's list of sounds numbers them, handed
// over one at a time as the page finds a moment for it.
#include <emscripten.h>

#include <cstdint>
#include <vector>

#include "sound.h"

extern "C" {

// How many sounds there are, and which is the rattle, which loops.
EMSCRIPTEN_KEEPALIVE int valmoro_sound_count() {
  return tk::sound::kClipCount;
}
EMSCRIPTEN_KEEPALIVE int valmoro_sound_rattle_clip() {
  return tk::sound::kRattleClip;
}

// The samples of sound `clip` at `rate` a second: the address of the first and their count,
// which live until the next call; a count of 0 for a sound that does not exist.  It does not
// wait, so the page may call it while the program sleeps.
EMSCRIPTEN_KEEPALIVE const int* valmoro_sound_make(int clip, int rate) {
  static std::vector<float> samples;
  static int out[2];
  samples.clear();
  if (clip >= 0 && clip < tk::sound::kClipCount && rate > 0) {
    const tk::sound::TClipOf& c = tk::sound::kClips[clip];
    samples = tk::sound::Synthesise(c.sound, c.value, rate);
  }
  out[0] = static_cast<int>(reinterpret_cast<std::uintptr_t>(samples.data()));
  out[1] = static_cast<int>(samples.size());
  return out;
}
}
