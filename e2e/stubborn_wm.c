/* stubborn_wm.c — a window manager of the tests' own that lets map requests go by: with
 * --ignore-first it maps a window only when asked a second time (as openbox does with a window
 * mapped in the moment after it announces itself), with --never it maps none; SIGUSR1 turns
 * --ignore-first into --never from the next map request on, so a test can let some windows show
 * and refuse the rest.  It frames nothing, grants every configure request, lists, focuses and
 * closes what it maps, and announces itself as EWMH asks, so the session's tools (wmctrl,
 * xdotool) work under it.
 *
 *     cc -O1 -o stubborn_wm stubborn_wm.c -lX11
 *     stubborn_wm --ignore-first|--never
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

enum { kMaxWindows = 256 };

static Window asked[kMaxWindows]; /* windows whose map request was let go by once */
static int askedCount;
static Window mapped[kMaxWindows]; /* the _NET_CLIENT_LIST */
static int mappedCount;
static volatile sig_atomic_t never; /* maps no window any more */

static void NeverAgain(int signal) {
  (void)signal;
  never = 1;
}

static int Find(const Window* list, int count, Window w) {
  for (int i = 0; i < count; ++i)
    if (list[i] == w) return i;
  return -1;
}

static void Remove(Window* list, int* count, Window w) {
  const int i = Find(list, *count, w);
  if (i >= 0) list[i] = list[--*count];
}

/* A window that vanished between its request and our answer is no reason to stop. */
static int IgnoreErrors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static void Publish(Display* display, Window root) {
  XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                  PropModeReplace, (unsigned char*)mapped, mappedCount);
}

static void Activate(Display* display, Window root, Window w) {
  XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
  XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, (unsigned char*)&w, 1);
}

int main(int argc, char** argv) {
  never = argc == 2 && strcmp(argv[1], "--never") == 0;
  if (argc != 2 || (!never && strcmp(argv[1], "--ignore-first") != 0)) {
    fprintf(stderr, "usage: stubborn_wm --ignore-first|--never\n");
    return 2;
  }
  struct sigaction turn;
  memset(&turn, 0, sizeof turn);
  turn.sa_handler = NeverAgain;
  turn.sa_flags = SA_RESTART;
  sigemptyset(&turn.sa_mask);
  sigaction(SIGUSR1, &turn, NULL);

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "stubborn_wm: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  XSetErrorHandler(IgnoreErrors);

  Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  (unsigned char*)&check, 1);
  XChangeProperty(display, check, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  (const unsigned char*)"stubborn_wm", 11);
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check,
                  1);
  const Atom supported[] = {XInternAtom(display, "_NET_CLIENT_LIST", False),
                            XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                            XInternAtom(display, "_NET_CLOSE_WINDOW", False)};
  XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32,
                  PropModeReplace, (const unsigned char*)supported, 3);
  Publish(display, root);
  XFlush(display);

  const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  const Atom closeWindow = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  for (;;) {
    XEvent e;
    XNextEvent(display, &e);
    switch (e.type) {
      case MapRequest: {
        const Window w = e.xmaprequest.window;
        if (never) break;
        if (Find(asked, askedCount, w) < 0) {
          if (askedCount < kMaxWindows) asked[askedCount++] = w;
          break; /* the first request goes by */
        }
        XMapWindow(display, w);
        if (Find(mapped, mappedCount, w) < 0 && mappedCount < kMaxWindows) {
          mapped[mappedCount++] = w;
          Publish(display, root);
        }
        Activate(display, root, w);
        break;
      }
      case ConfigureRequest: {
        XWindowChanges changes = {e.xconfigurerequest.x,
                                  e.xconfigurerequest.y,
                                  e.xconfigurerequest.width,
                                  e.xconfigurerequest.height,
                                  e.xconfigurerequest.border_width,
                                  e.xconfigurerequest.above,
                                  e.xconfigurerequest.detail};
        XConfigureWindow(display, e.xconfigurerequest.window,
                         (unsigned)e.xconfigurerequest.value_mask, &changes);
        break;
      }
      case ClientMessage:
        if (e.xclient.message_type == activeWindow &&
            Find(mapped, mappedCount, e.xclient.window) >= 0) {
          Activate(display, root, e.xclient.window);
        } else if (e.xclient.message_type == closeWindow &&
                   Find(mapped, mappedCount, e.xclient.window) >= 0) {
          /* The close box's request (ICCCM 4.2.8.1): the program decides what closing does. */
          XEvent close;
          memset(&close, 0, sizeof close);
          close.xclient.type = ClientMessage;
          close.xclient.window = e.xclient.window;
          close.xclient.message_type = protocols;
          close.xclient.format = 32;
          close.xclient.data.l[0] = (long)deleteWindow;
          close.xclient.data.l[1] = CurrentTime;
          XSendEvent(display, e.xclient.window, False, NoEventMask, &close);
        }
        break;
      case UnmapNotify:
      case DestroyNotify: {
        const Window w = e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window;
        if (Find(mapped, mappedCount, w) >= 0) {
          Remove(mapped, &mappedCount, w);
          Publish(display, root);
        }
        if (e.type == DestroyNotify) Remove(asked, &askedCount, w);
        break;
      }
      default:
        break;
    }
    XFlush(display);
  }
}
