/* frame_probe.c — starts a program and watches the X screen from outside for its first complete
 * frame.
 *
 *   frame_probe wm                    waits until a window manager runs on $DISPLAY
 *   frame_probe [-i MS] [-s MS] -- PROG ARGS
 *                                     starts PROG, prints start_ms, its memory (hwm_kb, rss_kb,
 *                                     pss_kb, unique_kb) and idle_cpu_ms over -i MS, counted
 *                                     from -s MS after the settled frame (default at once)
 *
 * The program's window is the viewable window whose _NET_WM_PID is the child's pid and whose
 * size is the machine's, 190 x 180.  Its picture is polled every millisecond; every distinct
 * picture is kept with the time it was first seen.  Once the picture has stayed the same for
 * a while, that settled picture is the complete frame, and start_ms is the time from just
 * before fork to the first poll that showed it.  The same rule applies to every program, so
 * it is fair to all of them, and it needs no knowledge of what the program draws.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kWidth = 190, kHeight = 180 };
static const double kPollMs = 1.0;
static const double kSettleMs = 600.0; /* unchanged this long: the frame is complete */
static const double kTimeoutMs = 15000.0;

static double NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void SleepMs(double ms) {
  struct timespec ts = {(time_t)(ms / 1000.0), (long)((ms - (time_t)(ms / 1000.0) * 1000.0) * 1e6)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* Windows come and go while we look at them; their errors are expected and mean "not yet". */
static int IgnoreXError(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static long WindowPid(Display* display, Window window, Atom pidAtom) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &after, &data) == Success &&
      data && format == 32 && items == 1) {
    pid = (long)*(unsigned long*)data;
  }
  if (data) XFree(data);
  return pid;
}

static Window FindWindow(Display* display, Window parent, long pid, Atom pidAtom) {
  Window root = 0, up = 0, *children = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (WindowPid(display, children[i], pidAtom) == pid &&
        XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
        a.width == kWidth && a.height == kHeight) {
      found = children[i];
    } else {
      found = FindWindow(display, children[i], pid, pidAtom);
    }
  }
  if (children) XFree(children);
  return found;
}

/* The window's client pixels, packed 0xRRGGBB; 0 when the window cannot be read now. */
static int Grab(Display* display, Window window, unsigned* out) {
  XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!image) return 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) out[y * kWidth + x] = (unsigned)XGetPixel(image, x, y);
  }
  XDestroyImage(image);
  return 1;
}

/* A "Field:  N kB" line of /proc/PID/<file>; -1 where there is none. */
static long ProcKb(pid_t pid, const char* file, const char* field) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  long kb = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, field, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, NULL, 10);
  }
  fclose(f);
  return kb;
}

/* utime + stime of the process, in milliseconds. */
static double CpuMs(pid_t pid) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  const size_t got = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[got] = '\0';
  /* The command name may hold spaces and parentheses: fields are counted after the last ')'. */
  const char* p = strrchr(buf, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
    return -1;
  }
  return (double)(utime + stime) * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

static void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  const double deadline = NowMs() + 3000.0;
  while (NowMs() < deadline) {
    if (waitpid(pid, NULL, WNOHANG) == pid) return;
    SleepMs(5);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
}

static int HasProperty(Display* display, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = NULL;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False,
                                        AnyPropertyType, &type, &format, &items, &after, &data);
  if (data) XFree(data);
  return status == Success && items > 0;
}

/* Whether the window manager lists `window` among the windows it manages. */
static int Managed(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = NULL;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display),
                                        XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024,
                                        False, XA_WINDOW, &type, &format, &items, &after, &data);
  int found = 0;
  if (status == Success && data && format == 32) {
    const long* windows = (const long*)data; /* Xlib hands 32-bit items over as longs */
    for (unsigned long i = 0; i < items && !found; i++) found = (Window)windows[i] == window;
  }
  if (data) XFree(data);
  return found;
}

/* openbox announces itself a moment before it manages windows, and a window mapped in that
 * moment is never mapped at all: SDL would wait for it for good.  So the window manager is
 * ready once it has taken on a window of ours; one it did not take on is replaced by a new
 * one, given longer each time in case the machine is merely slow. */
static int WaitForWm(Display* display) {
  const double deadline = NowMs() + 30000.0;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  while (!HasProperty(display, check)) {
    if (NowMs() > deadline) {
      fprintf(stderr, "frame_probe: no window manager came up\n");
      return 1;
    }
    SleepMs(20);
  }
  double given = 250.0;
  for (;;) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    const double takenBy = NowMs() + given;
    int taken = 0;
    while (!(taken = Managed(display, window)) && NowMs() < takenBy) SleepMs(5);
    XDestroyWindow(display, window);
    XSync(display, False);
    if (taken) return 0;
    if (NowMs() > deadline) {
      fprintf(stderr, "frame_probe: the window manager took on no window\n");
      return 1;
    }
    if (given < 4000.0) given *= 2;
  }
}

typedef struct {
  double seen; /* ms after start when first polled */
  unsigned* pixels;
} Picture;

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "frame_probe: cannot open display %s\n", XDisplayName(NULL));
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  if (argc == 2 && strcmp(argv[1], "wm") == 0) return WaitForWm(display);

  double idleMs = 0, settleMs = 0;
  int first = 1;
  while (first + 1 < argc && (strcmp(argv[first], "-i") == 0 || strcmp(argv[first], "-s") == 0)) {
    double* value = strcmp(argv[first], "-i") == 0 ? &idleMs : &settleMs;
    *value = atof(argv[first + 1]);
    first += 2;
  }
  if (first >= argc || strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
    fprintf(stderr, "usage: frame_probe wm | frame_probe [-i MS] [-s MS] -- PROG [ARGS]\n");
    return 2;
  }
  char** command = argv + first + 1;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);

  const double start = NowMs();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("frame_probe: fork");
    return 1;
  }
  if (pid == 0) {
    execv(command[0], command);
    perror("frame_probe: exec");
    _exit(127);
  }

  Window window = 0;
  Picture* pictures = NULL;
  size_t count = 0;
  unsigned* current = malloc(sizeof(unsigned) * kWidth * kHeight);
  int settled = 0;
  double lastChange = 0;
  while (NowMs() - start < kTimeoutMs) {
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      fprintf(stderr, "frame_probe: %s ended before showing a frame\n", command[0]);
      return 1;
    }
    if (!window) window = FindWindow(display, DefaultRootWindow(display), pid, pidAtom);
    const double now = NowMs() - start;
    if (window && Grab(display, window, current)) {
      if (count == 0 ||
          memcmp(current, pictures[count - 1].pixels, sizeof(unsigned) * kWidth * kHeight) != 0) {
        pictures = realloc(pictures, sizeof(Picture) * (count + 1));
        pictures[count].seen = now;
        pictures[count].pixels = current;
        ++count;
        current = malloc(sizeof(unsigned) * kWidth * kHeight);
        lastChange = now;
      } else if (now - lastChange >= kSettleMs) {
        settled = 1;
        break;
      }
    }
    SleepMs(kPollMs);
  }
  if (!settled) {
    fprintf(stderr, "frame_probe: %s showed no settled 190 x 180 window\n", command[0]);
    Stop(pid);
    return 1;
  }

  /* The settled picture may have been shown, overdrawn and shown again: count the first time. */
  const unsigned* complete = pictures[count - 1].pixels;
  double firstComplete = pictures[count - 1].seen;
  for (size_t i = 0; i < count; ++i) {
    if (memcmp(pictures[i].pixels, complete, sizeof(unsigned) * kWidth * kHeight) == 0) {
      firstComplete = pictures[i].seen;
      break;
    }
  }
  /* Besides the peak resident figure, what the system pays for the program: its share of every
   * page it maps (proportional), and the pages that are its own alone (unique), which the
   * shared libraries' pages, resident for every program that uses them, do not inflate. */
  const long privateClean = ProcKb(pid, "smaps_rollup", "Private_Clean");
  const long privateDirty = ProcKb(pid, "smaps_rollup", "Private_Dirty");
  printf("start_ms=%.1f pictures=%zu hwm_kb=%ld rss_kb=%ld pss_kb=%ld unique_kb=%ld",
         firstComplete, count, ProcKb(pid, "status", "VmHWM"), ProcKb(pid, "status", "VmRSS"),
         ProcKb(pid, "smaps_rollup", "Pss"),
         privateClean < 0 || privateDirty < 0 ? -1 : privateClean + privateDirty);
  if (idleMs > 0) {
    /* What a program does once after its first frame (a sound device got ready) is start-up,
     * not idling: -s leaves it out. */
    if (settleMs > 0) SleepMs(settleMs);
    const double before = CpuMs(pid);
    SleepMs(idleMs);
    const double after = CpuMs(pid);
    printf(" idle_cpu_ms=%.0f", after - before);
  }
  printf("\n");
  Stop(pid);
  for (size_t i = 0; i < count; ++i) free(pictures[i].pixels);
  free(pictures);
  free(current);
  XCloseDisplay(display);
  return 0;
}
