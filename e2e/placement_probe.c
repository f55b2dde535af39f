/* placement_probe.c — a window of plain Xlib placed as the game places its machine: made hidden
 * at its size (fixed by its size hints), asked by its size hints (user position, a gravity) and
 * a move for its frame's centre on the screen's centre (centre gravity, as the game asks where
 * the window manager has not told the frame's size in advance), then mapped and kept a second.
 *
 *     cc -O1 -o placement_probe placement_probe.c -lX11
 *     placement_probe SCALE
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  const int scale = argc == 2 ? atoi(argv[1]) : 0;
  if (scale < 1) {
    fprintf(stderr, "usage: placement_probe SCALE (1 or more)\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "placement_probe: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const int w = 190 * scale, h = 180 * scale;
  const int sw = DisplayWidth(display, 0), sh = DisplayHeight(display, 0);
  /* Made where SDL makes a centred window: the client on the screen's centre. */
  const Window window =
      XCreateSimpleWindow(display, root, (sw - w) / 2, (sh - h) / 2, w, h, 0, 0, 0x208020);
  XStoreName(display, window, "placement_probe");
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return 1;
  hints->flags = USPosition | PWinGravity | PMinSize | PMaxSize;
  hints->x = (sw - w) / 2;
  hints->y = (sh - h) / 2;
  hints->win_gravity = CenterGravity;
  hints->min_width = hints->max_width = w;
  hints->min_height = hints->max_height = h;
  XSetWMNormalHints(display, window, hints);
  XMoveWindow(display, window, hints->x, hints->y);
  XFree(hints);
  XMapRaised(display, window);
  XSync(display, False);
  const struct timespec kept = {1, 0};
  nanosleep(&kept, NULL);
  XCloseDisplay(display);
  return 0;
}
