// keys_export.cpp — the toolkit's rule of the character a key types, for the page's key handler
// (library.js), which asks it for every key the browser reports pressed.
#include <emscripten.h>

#include "input.h"

extern "C" {

// The character the key types (see input::KeyChar), 0 for none: `kind` 1 Enter, 2 Space, 3 a
// letter, whose code is `letter` ('A' to 'Z'), else 0; `text` what the layout types for it (the
// browser's key), 0 for nothing.  It neither waits nor allocates, so the page may call it while
// the program sleeps.
EMSCRIPTEN_KEEPALIVE int valmoro_key_char(int kind, int letter, int text, int shift, int ctrl,
                                          int alt) {
  tk::input::TKeyStroke k;
  switch (kind) {
    case 1:
      k.Kind = tk::input::TKeyStroke::kEnter;
      break;
    case 2:
      k.Kind = tk::input::TKeyStroke::kSpace;
      break;
    case 3:
      k.Kind = tk::input::TKeyStroke::kLetter;
      k.Letter = static_cast<char>(letter);
      break;
    default:
      break;
  }
  k.Text = text > 0 && text < 0x80 ? static_cast<char>(text) : 0;
  k.Shift = shift != 0;
  k.Ctrl = ctrl != 0;
  k.Alt = alt != 0;
  return static_cast<unsigned char>(tk::input::KeyChar(k));
}
}
