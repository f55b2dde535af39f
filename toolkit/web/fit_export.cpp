// fit_export.cpp — the toolkit's rule of fit for the page's own layout code (library.js), which
// calls it whenever the browser's window, its zoom or the phone's turn changes.
#include <emscripten.h>

#include "scale.h"

extern "C" {

// The group's arrangement for an area of `areaW` × `areaH` device pixels (see scale::Arrange):
// scale, side below (0 or 1), the group's width and height, then the x, y of the main form, of
// the side form and of the commands, all in device pixels.  The result lives until the next call.
// It neither waits nor allocates, so the page may call it while the program sleeps.
EMSCRIPTEN_KEEPALIVE const int* valmoro_fit(int areaW, int areaH, int mainW, int mainH, int sideW,
                                            int sideH, int commandsW, int commandsH, int gap) {
  static int out[10];
  const tk::scale::TArrangement a = tk::scale::Arrange({areaW, areaH}, {mainW, mainH},
                                                       {sideW, sideH}, {commandsW, commandsH}, gap);
  const int values[10] = {a.Scale,       a.Side == tk::scale::TSidePlace::spBelow ? 1 : 0,
                          a.Group.Width, a.Group.Height,
                          a.Main.X,      a.Main.Y,
                          a.Beside.X,    a.Beside.Y,
                          a.Commands.X,  a.Commands.Y};
  for (int i = 0; i < 10; ++i) out[i] = values[i];
  return out;
}
}
