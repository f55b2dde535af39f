// compositor_probe.c — a window of the machine's size, without SDL or the game, that repaints one
// hold button's rectangle in the other of two colours at each click: does the desktop show it?
//   compositor_probe shm|put|fill   (XShmPutImage as SDL presents, XPutImage, XFillRectangle)
// With REPEAT_MS=n in its environment it presents the same pixels once more n ms later.
// With BURST=separate (shm or put) a click instead repaints what a roll repaints: the roll
// button, then the stake's five digit cells, ones first, each in a new colour and each pushed
// and synced on its own, as the game once presented them; BURST=one pushes the same new pixels
// as one rectangle, their bounding box, as the game presents them now.
// compositor_probe.py drives it under a chosen window manager.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

enum { kWidth = 190, kHeight = 180, kLeft = 16, kTop = 114, kRectWidth = 50, kRectHeight = 21 };

typedef struct {
  int x, y, width, height;
} Rect;

// Where the machine draws the roll button and the stake's digits; compositor_probe.py samples
// the same places.
enum { kBurstRects = 6 };
static const Rect kBurst[kBurstRects] = {
    {16, 140, 160, 25}, {163, 15, 12, 19}, {151, 15, 12, 19},
    {139, 15, 12, 19},  {127, 15, 12, 19}, {115, 15, 12, 19},
};
// Two sets, so that every rectangle changes colour at every click; compositor_probe.py knows
// neither, it compares the screen with the window.
static const unsigned kBurstColours[2][kBurstRects] = {
    {0x802020, 0x208020, 0x606020, 0x208080, 0x802080, 0x805020},
    {0xF06060, 0x60F060, 0xF0F060, 0x60F0F0, 0xF060F0, 0xF0A060},
};

static void Fill(XImage* image, int left, int top, int width, int height, unsigned colour) {
  for (int y = top; y < top + height; y++) {
    unsigned* row = (unsigned*)(image->data + y * image->bytes_per_line);
    for (int x = left; x < left + width; x++) row[x] = colour;
  }
}

static void FillBurst(XImage* image, int set) {
  for (int i = 0; i < kBurstRects; i++)
    Fill(image, kBurst[i].x, kBurst[i].y, kBurst[i].width, kBurst[i].height, kBurstColours[set][i]);
}

static Rect BurstBounds(void) {
  int left = kWidth, top = kHeight, right = 0, bottom = 0;
  for (int i = 0; i < kBurstRects; i++) {
    const Rect r = kBurst[i];
    if (r.x < left) left = r.x;
    if (r.y < top) top = r.y;
    if (r.x + r.width > right) right = r.x + r.width;
    if (r.y + r.height > bottom) bottom = r.y + r.height;
  }
  return (Rect){left, top, right - left, bottom - top};
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "shm";
  const int shm = strcmp(mode, "shm") == 0, put = strcmp(mode, "put") == 0;
  if (!shm && !put && strcmp(mode, "fill") != 0) {
    fprintf(stderr, "usage: %s shm|put|fill\n", argv[0]);
    return 2;
  }
  const char* repeatText = getenv("REPEAT_MS");
  const int repeatMs = repeatText ? atoi(repeatText) : 0;
  const char* burstText = getenv("BURST");
  const int burst = burstText && *burstText;
  const int burstSeparate = burst && strcmp(burstText, "separate") == 0;
  if (burst && ((!burstSeparate && strcmp(burstText, "one") != 0) || (!shm && !put))) {
    fprintf(stderr, "%s: BURST=separate|one wants mode shm or put\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "%s: cannot open the display\n", argv[0]);
    return 1;
  }
  const int screen = DefaultScreen(display);
  if (DefaultDepth(display, screen) != 24) {
    fprintf(stderr, "%s: needs a 24-bit screen\n", argv[0]);
    return 1;
  }
  Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
  XStoreName(display, window, "compositor_probe");
  XWMHints hints = {.flags = InputHint, .input = True};
  XSetWMHints(display, window, &hints);
  XSelectInput(display, window, ExposureMask | ButtonPressMask);
  GC gc = XCreateGC(display, window, 0, NULL);
  XShmSegmentInfo segment = {0};
  XImage* image;
  if (shm) {
    image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, NULL, &segment,
                            kWidth, kHeight);
    segment.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * kHeight, IPC_CREAT | 0600);
    segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
    if (segment.shmid < 0 || segment.shmaddr == (void*)-1 || !XShmAttach(display, &segment)) {
      fprintf(stderr, "%s: no shared memory\n", argv[0]);
      return 1;
    }
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, NULL);
  } else {
    image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                         malloc(kWidth * kHeight * 4), kWidth, kHeight, 32, 0);
  }
  Fill(image, 0, 0, kWidth, kHeight, 0x203080);
  unsigned colour = 0x404040;
  Fill(image, kLeft, kTop, kRectWidth, kRectHeight, colour);
  int burstSet = 0;
  if (burst) FillBurst(image, burstSet);
  XMapWindow(display, window);
  // What the last event repainted, presented again REPEAT_MS later: the whole window after an
  // exposure, else the click's rectangles.
  int due = 0, whole = 0, x = 0, y = 0, width = 0, height = 0;
  for (;;) {
    int repeat = 0;
    if (due && !XPending(display)) {
      struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      repeat = poll(&fd, 1, repeatMs) == 0;
      due = !repeat;
    }
    if (!repeat) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose) {
        whole = 1;
        x = y = 0, width = kWidth, height = kHeight;
      } else if (event.type == ButtonPress) {
        whole = 0;
        if (burst) {
          burstSet = !burstSet;
          FillBurst(image, burstSet);
        } else {
          colour = colour == 0x404040 ? 0xE0C020 : 0x404040;
          Fill(image, kLeft, kTop, kRectWidth, kRectHeight, colour);
          x = kLeft, y = kTop, width = kRectWidth, height = kRectHeight;
        }
      } else {
        continue;
      }
      due = repeatMs > 0;
    }
    // A separate burst syncs after every rectangle, so that each reaches the server, and the
    // compositor, as a damage of its own, the way the game's paints once did.
    const int count = burst && !whole ? (burstSeparate ? kBurstRects : 1) : 1;
    for (int i = 0; i < count; i++) {
      Rect r = {x, y, width, height};
      if (burst && !whole) r = burstSeparate ? kBurst[i] : BurstBounds();
      if (shm)
        XShmPutImage(display, window, gc, image, r.x, r.y, r.x, r.y, r.width, r.height, False);
      if (put) XPutImage(display, window, gc, image, r.x, r.y, r.x, r.y, r.width, r.height);
      if (!shm && !put) {
        XSetForeground(display, gc, whole ? 0x203080 : colour);
        XFillRectangle(display, window, gc, r.x, r.y, r.width, r.height);
        if (whole) {
          XSetForeground(display, gc, colour);
          XFillRectangle(display, window, gc, kLeft, kTop, kRectWidth, kRectHeight);
        }
      }
      XSync(display, False);
    }
  }
}
