// sound_export.cpp — the machine's sounds for the page's audio (audio.js): each by the same
// arithmetic as on the desktop, handed over one at a time as the page finds a moment for it.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound.h"
#include "sound_slots.h"

namespace tk::web {

int SoundSlot(TSound sound, int value) {
  const int reel = std::clamp(value, 1, 3) - 1;
  switch (sound) {
    case TSound::sndPress:
      return 0;
    case TSound::sndSpin:
      return kRattleSlot;
    case TSound::sndStop:
      return 2 + reel;
    case TSound::sndHold:
      return 5 + reel;
    case TSound::sndRelease:
      return 8 + reel;
    case TSound::sndAutoOn:
      return 11;
    case TSound::sndAutoOff:
      return 12;
    case TSound::sndWin:
      return value > 0 ? 13 + sound::WinTier(value) : -1;
  }
  return -1;
}

}  // namespace tk::web

namespace {

// What each slot holds: the sound and the value it is made for (a win by the least pay of its
// step), in the order the page makes them: the sounds of the first roll first.
struct TMade {
  tk::TSound sound;
  int value;
};
constexpr TMade kMade[tk::web::kSoundSlots] = {
    {tk::TSound::sndPress, 0},   {tk::TSound::sndSpin, 3},    {tk::TSound::sndStop, 1},
    {tk::TSound::sndStop, 2},    {tk::TSound::sndStop, 3},    {tk::TSound::sndHold, 1},
    {tk::TSound::sndHold, 2},    {tk::TSound::sndHold, 3},    {tk::TSound::sndRelease, 1},
    {tk::TSound::sndRelease, 2}, {tk::TSound::sndRelease, 3}, {tk::TSound::sndAutoOn, 0},
    {tk::TSound::sndAutoOff, 0}, {tk::TSound::sndWin, 2},     {tk::TSound::sndWin, 6},
    {tk::TSound::sndWin, 10},    {tk::TSound::sndWin, 20},    {tk::TSound::sndWin, 30},
    {tk::TSound::sndWin, 50},    {tk::TSound::sndWin, 100},   {tk::TSound::sndWin, 150},
    {tk::TSound::sndWin, 500},
};

}  // namespace

extern "C" {

// The samples of slot `slot` at `rate` a second: the address of the first and their count, which
// live until the next call; a count of 0 for a slot that does not exist.  It does not wait, so
// the page may call it while the program sleeps.
EMSCRIPTEN_KEEPALIVE const int* valmoro_sound_make(int slot, int rate) {
  static std::vector<float> samples;
  static int out[2];
  samples.clear();
  if (slot >= 0 && slot < tk::web::kSoundSlots && rate > 0) {
    samples = tk::sound::Synthesise(kMade[slot].sound, kMade[slot].value, rate);
  }
  out[0] = static_cast<int>(reinterpret_cast<std::uintptr_t>(samples.data()));
  out[1] = static_cast<int>(samples.size());
  return out;
}
}
