// access_none.cpp — a desktop whose screen readers the game does not reach yet: nobody listens,
// and no click ever comes from one.
#include "access.h"

namespace tk::desktop::access {

void Start() {}
bool Listening() {
  return false;
}
void Changed() {}
void FormWindow(int, SDL_Window*) {}

}  // namespace tk::desktop::access
