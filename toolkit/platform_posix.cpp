// platform_posix.cpp — Linux and other X11 desktops.
#include "platform.h"

#include <ctime>

#include "toolkit.h"

namespace tk {
// Supplies the path separator and the sleep for these desktops; the other hooks do no work.
const char PathDelim = '/';
}

namespace tk::platform {

void PrepareTimers() {}

void SleepMs(unsigned ms) {
  // 1500 ms becomes 1 s and 500000000 ns, as nanosleep wants less than a second in nanoseconds.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

void EnableRawEvents() {}
bool PressTime(const SDL_Event&, std::uint32_t&) {
  return false;
}
void OfferOnlyMoveAndClose(SDL_Window*) {}
void WaitForFrame(SDL_Window*) {}

}  // namespace tk::platform
