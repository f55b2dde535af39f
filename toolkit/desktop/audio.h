// audio.h — the desktop's sound: SDL's audio device, run from a thread of its own, and the
// player's settings kept in the user's configuration folder.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit.h"

namespace tk::desktop::audio {

// When a sound wanted while no device is open tries the device: at once, unless a try failed
// less than a second before.  A machine without a device is then asked at most once a second,
// and only while the game plays sounds; a sound server that comes back is heard from the
// first sound a second after the last try, which no timer waits for.
class TDeviceTries {
 public:
  static constexpr std::uint64_t kAfterFailureNs = 1000000000;

  // A sound is wanted at `now` (a monotonic clock, ns) and no device is open: whether to try.
  bool Try(std::uint64_t now) const { return !failed_ || now - failedAt_ >= kAfterFailureNs; }
  void Failed(std::uint64_t now) {
    failed_ = true;
    failedAt_ = now;
  }
  void Opened() { failed_ = false; }

 private:
  bool failed_ = false;
  std::uint64_t failedAt_ = 0;
};

// The sound libraries SDL loads word their troubles on the error output, line after line and
// again at every device they open: libpulse a settings folder that cannot hold its cookie,
// PipeWire's library a server or a configuration that is not there.  The game says why it is
// silent in one line of its own, and a game that plays has nothing to say: libpulse's words go
// to the system's log, PipeWire's nowhere, unless the user asked either for them.  Called once
// at the start, before any thread: it sets their settings in the environment.
void QuietSoundLibraries();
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
