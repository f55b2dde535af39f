// input.h — what every platform of the toolkit decides alike about input and waiting: the
// character a key types, which press makes a double click, and the deadline of each of the game's
// sleeps.  No platform calls here.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace tk::input {

// A key pressed, as a platform tells of it, for the character it types (see KeyChar).
struct TKeyStroke {
  enum TKind { kOther, kEnter, kSpace, kLetter };
  TKind Kind = kOther;
  char Letter = 0;  // kLetter: the key's letter on the keyboard's layout, 'A' to 'Z'
  // What the layout types for the key with the Shift or AltGr held (plain ASCII); 0 for nothing,
  // or where the platform tells it apart from the key (then it comes by itself, and counts only
  // without Ctrl and Alt).
  char Text = 0;
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
};

// The character a key press gives the game, 0 for none.  The game takes its keys as the
// characters Windows types for them, on every platform:
// - Alt without Ctrl: none; the press is a system key, for the window's menu.
// - Ctrl without Alt: Enter types a line feed (10), a letter its control code (Ctrl+M is Enter's
//   13, Ctrl+J a line feed), Space a space; with Shift as well only the letters type; no other
//   key types anything.
// - Ctrl with Alt: none.  AltGr is no Ctrl+Alt here: a platform that tells it apart (X11's mode
//   switch, a browser's AltGraph) passes what it types as the layout's text, without Ctrl and Alt.
// - Neither: Enter types 13, Shift or not; every other key what the layout types.
constexpr char KeyChar(const TKeyStroke& k) {
  if (k.Alt && !k.Ctrl) return 0;
  if (k.Ctrl && k.Alt) return 0;
  if (k.Ctrl) {
    if (k.Kind == TKeyStroke::kLetter && k.Letter >= 'A' && k.Letter <= 'Z') {
      return static_cast<char>(k.Letter - 'A' + 1);
    }
    if (k.Shift) return 0;
    if (k.Kind == TKeyStroke::kEnter) return '\n';
    if (k.Kind == TKeyStroke::kSpace) return ' ';
    return 0;
  }
  if (k.Kind == TKeyStroke::kEnter) return '\r';
  return k.Text;
}

// The platform's double-click distance and time.
inline constexpr int kDoubleClickPixels = 4;
inline constexpr std::uint32_t kDoubleClickMs = 500;

// Tells the second press of a double click from the presses as they come.
class TDoubleClicks {
 public:
  // A press of `button` in `window` at `time` ms (on the press's own clock when `rawTime`, else
  // on the event queue's), at x, y in the form's pixels: true when it is the second of a pair.
  bool Press(std::uintptr_t window, int button, std::uint32_t time, bool rawTime, int x, int y) {
    const bool second = last_.valid && last_.window == window && last_.button == button &&
                        last_.rawTime == rawTime && time - last_.time <= kDoubleClickMs &&
                        std::abs(x - last_.x) <= kDoubleClickPixels &&
                        std::abs(y - last_.y) <= kDoubleClickPixels;
    // A third press starts a new pair.
    last_ = {!second, window, button, time, rawTime, x, y};
    return second;
  }

 private:
  struct TPress {
    bool valid = false;
    std::uintptr_t window = 0;
    int button = 0;
    std::uint32_t time = 0;
    bool rawTime = false;
    int x = 0, y = 0;
  } last_;
};

// The reel steps are paced: a wait that follows the previous one closely runs from that one's
// deadline, so what each step spends drawing does not add up over a roll's two hundred steps.
// After a longer gap it runs from now, so lost time is never made up in a burst.
class TPacer {
 public:
  // How closely a wait must follow the previous deadline to keep its pace: on a desktop, whose
  // sleeps wake within a fraction of a millisecond, 2 ms.
  static constexpr std::uint64_t kPaceWindowNs = 2000000;

  explicit TPacer(std::uint64_t windowNs = kPaceWindowNs) : window_(windowNs) {}

  // The deadline of a wait of `ms` that starts at `now` (ns on a monotonic clock).
  std::uint64_t Deadline(std::uint64_t now, unsigned ms) {
    const bool paced = last_ != 0 && now >= last_ && now - last_ <= window_;
    last_ = (paced ? last_ : now) + std::uint64_t{ms} * 1000000;
    return last_;
  }

 private:
  std::uint64_t window_;
  std::uint64_t last_ = 0;  // of the latest wait
};

}  // namespace tk::input
