// audio.h — the desktop's sound: SDL's audio device, run from a thread of its own, and the
// player's settings kept in the user's configuration folder.
#pragma once

#include <string>

#include "toolkit.h"

namespace tk::desktop::audio {

// Opens the device on the sound thread, off the game's way; it closes again after a short
// quiet, so that a game that plays nothing runs no thread that wakes.
void Prepare();
// Hands the clip to the device's mixer and returns at once; a closed device is opened first,
// on the sound thread, and the clip joins where it would be by then.
void Play(int clip, float level, float pitch);
// Sets a loop's level the same way (see TServices::LoopClip).
void Loop(int clip, float level);
void Silence();

}  // namespace tk::desktop::audio

namespace tk::desktop::settings {

// The setting `name` in the folder the desktop keeps a user's settings in: on Windows
// %APPDATA%\Valmoro, elsewhere $XDG_CONFIG_HOME/valmoro (~/.config/valmoro without it).
bool Read(const std::string& name, std::string& value);
// Never throws and never reports: a folder that cannot be written keeps nothing.
void Write(const std::string& name, const std::string& value);

}  // namespace tk::desktop::settings
