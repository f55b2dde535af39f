// winprobe.c — asks Windows what it tells a program built like Valmoro; tries its protections.
//
//   winprobe system      prints "windows MAJOR.MINOR.BUILD" (the version Windows tells it) and
//                        "comctl32 PATH" (the common controls it gets), one a line
//   winprobe canary      prints the stack protector's canary of this run, in hex
//   winprobe smash N     writes N bytes into a stack buffer of 8: beyond 8 the stack protector
//                        must end the program before the function returns
//   winprobe fortify N   copies N bytes into a buffer of 8 with memcpy: beyond 8 the checked
//                        memcpy of _FORTIFY_SOURCE must end the program
//   winprobe styles T    prints the window styles of the top-level window titled T, one name a
//                        line ("caption", "toolwindow", ...), then "outer X Y W H" and "client
//                        X Y W H" (on the screen), "caption height H" (its caption bar's, in
//                        pixels), "system caption N small S" (the system's two caption heights)
//                        and "taskbar yes|no"; status 4 when there is no such window
// Each prints "survived" when nothing stopped it, "trapped CODE" (and ends with status 3) when
// an exception did.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// libssp's canary, drawn before main runs.
extern uintptr_t __stack_chk_guard;

static int System(void) {
  // GetVersionExW is the call whose answer depends on the manifest's supportedOS entries.
  OSVERSIONINFOW version = {.dwOSVersionInfoSize = sizeof version};
  if (!GetVersionExW(&version)) return 1;
  printf("windows %lu.%lu.%lu\n", version.dwMajorVersion, version.dwMinorVersion,
         version.dwBuildNumber);

  // The common controls the process gets: with the manifest's dependency, version 6 from the
  // side-by-side store, else the system folder's old ones.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  wchar_t path[MAX_PATH];
  if (!controls || !GetModuleFileNameW(controls, path, MAX_PATH)) return 1;
  printf("comctl32 %ls\n", path);
  return 0;
}

// What stops the probe ends it with a line naming the exception and status 3, rather than with
// Windows' error report, or Wine's debugger, whose exit status races it.
static LONG WINAPI Trapped(EXCEPTION_POINTERS* exception) {
  printf("trapped %08lx\n", (unsigned long)exception->ExceptionRecord->ExceptionCode);
  fflush(stdout);
  ExitProcess(3);
}

// noinline: the protected frame must be this function's own, not folded into main's.
static __attribute__((noinline)) void Smash(size_t n) {
  char buffer[8];
  volatile char* p = buffer;
  for (size_t i = 0; i < n; ++i) p[i] = 'x';
  printf("wrote %u bytes\n", (unsigned)n);
}

static __attribute__((noinline)) void Fortify(size_t n) {
  char buffer[8];
  char source[64];
  memset(source, 'x', sizeof source);
  memcpy(buffer, source, n);
  printf("copied %u bytes, first %c\n", (unsigned)n, buffer[0]);
}

// The styles that decide a window's title bar and whether the task bar lists it.
static const struct {
  const char* name;
  LONG_PTR bit;
  int extended;
} kStyles[] = {
    {"caption", WS_CAPTION, 0},          {"sysmenu", WS_SYSMENU, 0},
    {"minimizebox", WS_MINIMIZEBOX, 0},  {"maximizebox", WS_MAXIMIZEBOX, 0},
    {"thickframe", WS_THICKFRAME, 0},    {"popup", WS_POPUP, 0},
    {"toolwindow", WS_EX_TOOLWINDOW, 1}, {"appwindow", WS_EX_APPWINDOW, 1},
    {"topmost", WS_EX_TOPMOST, 1},
};

static int Styles(const char* title) {
  wchar_t wide[256];
  if (!MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, 256)) return 2;
  HWND hwnd = FindWindowW(NULL, wide);
  if (!hwnd) {
    printf("no window titled %s\n", title);
    return 4;
  }
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  for (size_t i = 0; i < sizeof kStyles / sizeof kStyles[0]; ++i) {
    const LONG_PTR bits = kStyles[i].extended ? exStyle : style;
    if ((bits & kStyles[i].bit) == kStyles[i].bit) printf("%s\n", kStyles[i].name);
  }
  // Where the window and its client area lie on the screen, and the caption bar's height: from
  // the top of the frame to the client area, less the border.
  RECT outer, client;
  POINT origin = {0, 0};
  if (!GetWindowRect(hwnd, &outer) || !GetClientRect(hwnd, &client) ||
      !ClientToScreen(hwnd, &origin)) {
    return 1;
  }
  printf("outer %ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left,
         outer.bottom - outer.top);
  printf("client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  const LONG border = origin.x - outer.left;
  printf("caption height %ld\n", origin.y - outer.top - border);
  printf("system caption %d small %d\n", GetSystemMetrics(SM_CYCAPTION),
         GetSystemMetrics(SM_CYSMCAPTION));
  // The task bar's rule: a visible unowned window shows unless it is a tool window that does not
  // ask for a button (WS_EX_APPWINDOW).
  const int listed = !(exStyle & WS_EX_TOOLWINDOW) || (exStyle & WS_EX_APPWINDOW);
  printf("taskbar %s\n", listed && !GetWindow(hwnd, GW_OWNER) ? "yes" : "no");
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "styles") == 0) return Styles(argv[2]);
  if (argc == 2 && strcmp(argv[1], "system") == 0) return System();
  if (argc == 2 && strcmp(argv[1], "canary") == 0) {
    printf("%llx\n", (unsigned long long)__stack_chk_guard);
    return 0;
  }
  if (argc == 3 && (strcmp(argv[1], "smash") == 0 || strcmp(argv[1], "fortify") == 0)) {
    SetUnhandledExceptionFilter(Trapped);
    const size_t n = strtoul(argv[2], NULL, 10);
    if (n > 64) return 2;
    (argv[1][0] == 's' ? Smash : Fortify)(n);
    printf("survived\n");
    return 0;
  }
  fprintf(stderr, "usage: winprobe system | canary | smash N | fortify N | styles TITLE\n");
  return 2;
}
