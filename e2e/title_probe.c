/* title_probe.c — a window of plain Xlib that asks the window manager for move and close alone
 * by every standard means a program has, set before the first map: a fixed size (ICCCM size
 * hints, least = largest), the Motif hints (functions move and close; decorations border, title
 * and menu), a window type, and on request transient-for and a window group of a main window.
 * Once the window manager has taken it on, it prints what the window manager allows it
 * (_NET_WM_ALLOWED_ACTIONS), one action a line without the _NET_WM_ACTION_ prefix.
 *
 *     cc -O1 -o title_probe title_probe.c -lX11
 *     title_probe NORMAL|UTILITY|DIALOG [--transient] [--group]
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static void Pause(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: title_probe NORMAL|UTILITY|DIALOG [--transient] [--group]\n");
    return 2;
  }
  int transient = 0, group = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--transient") == 0) {
      transient = 1;
    } else if (strcmp(argv[i], "--group") == 0) {
      group = 1;
    } else {
      fprintf(stderr, "title_probe: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "title_probe: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const Window main = XCreateSimpleWindow(display, root, 10, 10, 100, 100, 0, 0, 0xFFFFFF);
  const Window probe = XCreateSimpleWindow(display, root, 200, 10, 190, 180, 0, 0, 0xFFFFFF);
  XStoreName(display, main, "title_probe main");
  XStoreName(display, probe, "title_probe");

  XSizeHints* size = XAllocSizeHints();
  if (!size) return 1;
  size->flags = PMinSize | PMaxSize;
  size->min_width = size->max_width = 190;
  size->min_height = size->max_height = 180;
  XSetWMNormalHints(display, probe, size);
  XFree(size);

  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  const long hints[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
  XChangeProperty(display, probe, motif, motif, 32, PropModeReplace, (const unsigned char*)hints,
                  5);

  char typeName[64];
  snprintf(typeName, sizeof typeName, "_NET_WM_WINDOW_TYPE_%s", argv[1]);
  const Atom type = XInternAtom(display, typeName, False);
  XChangeProperty(display, probe, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, (const unsigned char*)&type, 1);
  if (transient) XSetTransientForHint(display, probe, main);
  if (group) {
    XWMHints* wm = XAllocWMHints();
    if (!wm) return 1;
    wm->flags = WindowGroupHint;
    wm->window_group = main;
    XSetWMHints(display, main, wm);
    XSetWMHints(display, probe, wm);
    XFree(wm);
  }
  if (transient || group) XMapWindow(display, main);
  XMapWindow(display, probe);
  XSync(display, False);

  /* Taken on once the window manager has said what it allows, and read once that holds still
   * for 300 ms: a window manager may change it once more after it took the window on. */
  const Atom allowedAtom = XInternAtom(display, "_NET_WM_ALLOWED_ACTIONS", False);
  enum { kMost = 64, kStepMs = 20, kQuietMs = 300, kLimitMs = 10000 };
  Atom last[kMost];
  unsigned long lastItems = 0;
  int quiet = 0;
  for (int waited = 0;; waited += kStepMs) {
    Atom kind = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = NULL;
    const int got = XGetWindowProperty(display, probe, allowedAtom, 0, kMost, False, XA_ATOM, &kind,
                                       &format, &items, &after, &data);
    if (got != Success || kind != XA_ATOM || !data) items = 0;
    if (items == lastItems && (items == 0 || memcmp(data, last, items * sizeof(Atom)) == 0)) {
      quiet += kStepMs;
    } else {
      quiet = 0;
      lastItems = items;
      if (items) memcpy(last, data, items * sizeof(Atom));
    }
    if (data) XFree(data);
    if (lastItems > 0 && quiet >= kQuietMs) break;
    if (waited > kLimitMs) {
      fprintf(stderr, lastItems ? "title_probe: what the window manager allows never held still "
                                  "within 10 s\n"
                                : "title_probe: the window manager allowed nothing within 10 s\n");
      return 1;
    }
    Pause(kStepMs);
  }
  for (unsigned long i = 0; i < lastItems; ++i) {
    char* name = XGetAtomName(display, last[i]);
    if (!name) continue;
    const char* prefix = "_NET_WM_ACTION_";
    printf("%s\n", strncmp(name, prefix, strlen(prefix)) == 0 ? name + strlen(prefix) : name);
    XFree(name);
  }
  XCloseDisplay(display);
  return 0;
}
