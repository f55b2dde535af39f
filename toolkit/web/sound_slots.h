// sound_slots.h — the page's sounds by number, as the back end asks audio.js to play them.
#pragma once

#include "toolkit.h"

namespace tk::web {

// Every sound the machine makes, each a slot: the press, the rattle, three thuds, three holds
// and three releases, autoplay's two, and the win at each step of the pay table.
inline constexpr int kSoundSlots = 22;
inline constexpr int kRattleSlot = 1;

// The slot of a sound as the game asks for it; -1 for one that sounds of nothing (a win of 0).
int SoundSlot(TSound sound, int value);

}  // namespace tk::web
