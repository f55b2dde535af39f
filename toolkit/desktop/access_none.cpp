// access_none.cpp — a desktop whose screen readers the game does not reach yet: the words are
// dropped, and no click ever comes from one.
#include "access.h"

namespace tk::desktop::access {

void Start() {}
int FormMade(const std::string&, int, int) {
  return -1;
}
void FormPlaced(int, bool, int, int, int) {}
void FormActive(int, bool) {}
void ControlText(int, int, TControlRole, const TRect&, const std::string&) {}
void Announce(const std::string&) {}
void SetTitle(const std::string&) {}
bool ClickOf(const SDL_Event&, int&, int&, int&) {
  return false;
}

}  // namespace tk::desktop::access
