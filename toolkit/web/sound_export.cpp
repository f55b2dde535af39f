// sound_export.cpp — the program's clips for the page's audio (audio.js): each made by the
// program's own maker, as on the desktop, handed over one at a time as the page finds a moment
// for it.
#include <emscripten.h>

#include <cstdint>
#include <vector>

#include "sound.h"

extern "C" {

// How many clips the program has.
EMSCRIPTEN_KEEPALIVE int valmoro_sound_count() {
  return tk::sound::Bank().count;
}

// The samples of clip `clip` at `rate` a second: the address of the first and their count,
// which live until the next call; a count of 0 for a clip that does not exist.  It does not
// wait, so the page may call it while the program sleeps.
EMSCRIPTEN_KEEPALIVE const int* valmoro_sound_make(int clip, int rate) {
  static std::vector<float> samples;
  static int out[2];
  samples = tk::sound::Make(tk::sound::Bank(), clip, rate);
  out[0] = static_cast<int>(reinterpret_cast<std::uintptr_t>(samples.data()));
  out[1] = static_cast<int>(samples.size());
  return out;
}
}
