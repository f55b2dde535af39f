// winaccess.c — a screen reader's view of a window, for the Windows tests: reads it through MSAA
// as every Windows screen reader does (AccessibleObjectFromWindow), and works its buttons.
//
//   winaccess tree T          the client area of the top-level window titled T, then each of its
//                             parts, one a line: "N|role|state|x y w h|name" (N 0 for the window
//                             itself, roles as numbers, state as hex, the place on the screen)
//   winaccess act T PREFIX    the default action of the one part whose name starts with PREFIX;
//                             prints "done NAME"
//   winaccess events T S      for S seconds, what the window tells of its parts: prints "ready"
//                             once it listens, then "EVENT N|name" a line (EVENT in hex)
// Status 4 when there is no such window, 5 when it offers no object, 6 when the part is missing.
#define COBJMACROS
#define WIN32_LEAN_AND_MEAN
#include <oleacc.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static HWND target;

static void PrintUtf8(const wchar_t* text) {
  char buffer[4096];
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text ? text : L"", -1, buffer, sizeof buffer, NULL, NULL);
  fputs(n > 0 ? buffer : "", stdout);
}

static IAccessible* Open(const char* title) {
  wchar_t wide[256];
  MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, 256);
  target = FindWindowW(NULL, wide);
  if (!target) {
    printf("no window %s\n", title);
    exit(4);
  }
  IAccessible* acc = NULL;
  if (FAILED(AccessibleObjectFromWindow(target, (DWORD)OBJID_CLIENT, &IID_IAccessible,
                                        (void**)&acc)) ||
      !acc) {
    printf("no object\n");
    exit(5);
  }
  return acc;
}

static BSTR Name(IAccessible* acc, long child) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = child;
  BSTR name = NULL;
  if (IAccessible_get_accName(acc, v, &name) != S_OK) name = NULL;
  return name;
}

static int Tree(const char* title) {
  IAccessible* acc = Open(title);
  long n = 0;
  IAccessible_get_accChildCount(acc, &n);
  for (long i = 0; i <= n; ++i) {
    VARIANT v, role, state;
    VariantInit(&v);
    VariantInit(&role);
    VariantInit(&state);
    v.vt = VT_I4;
    v.lVal = i;
    IAccessible_get_accRole(acc, v, &role);
    IAccessible_get_accState(acc, v, &state);
    long x = 0, y = 0, w = 0, h = 0;
    IAccessible_accLocation(acc, &x, &y, &w, &h, v);
    BSTR name = Name(acc, i);
    printf("%ld|%ld|%lx|%ld %ld %ld %ld|", i, role.lVal, (unsigned long)state.lVal, x, y, w, h);
    PrintUtf8(name);
    printf("\n");
    SysFreeString(name);
  }
  IAccessible_Release(acc);
  return 0;
}

static int Act(const char* title, const char* prefix) {
  IAccessible* acc = Open(title);
  wchar_t wide[256];
  MultiByteToWideChar(CP_UTF8, 0, prefix, -1, wide, 256);
  long n = 0, found = 0, count = 0;
  IAccessible_get_accChildCount(acc, &n);
  for (long i = 1; i <= n; ++i) {
    BSTR name = Name(acc, i);
    if (name && wcsncmp(name, wide, wcslen(wide)) == 0) {
      found = i;
      ++count;
    }
    SysFreeString(name);
  }
  if (count != 1) {
    printf("%ld parts named %s\n", count, prefix);
    return 6;
  }
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = found;
  const HRESULT done = IAccessible_accDoDefaultAction(acc, v);
  BSTR name = Name(acc, found);
  printf("%s ", SUCCEEDED(done) ? "done" : "refused");
  PrintUtf8(name);
  printf("\n");
  SysFreeString(name);
  IAccessible_Release(acc);
  return SUCCEEDED(done) ? 0 : 6;
}

static void CALLBACK OnEvent(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG object, LONG child,
                             DWORD thread, DWORD time) {
  (void)hook;
  (void)thread;
  (void)time;
  if (hwnd != target || object != OBJID_CLIENT) return;
  IAccessible* acc = NULL;
  VARIANT v;
  VariantInit(&v);
  BSTR name = NULL;
  if (SUCCEEDED(AccessibleObjectFromEvent(hwnd, object, child, &acc, &v)) && acc) {
    IAccessible_get_accName(acc, v, &name);
    IAccessible_Release(acc);
  }
  printf("%lx %ld|", (unsigned long)event, (long)child);
  PrintUtf8(name);
  printf("\n");
  fflush(stdout);
  SysFreeString(name);
}

static int Events(const char* title, int seconds) {
  IAccessible* acc = Open(title);
  IAccessible_Release(acc);
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_MIN, EVENT_MAX, NULL, OnEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
  if (!hook) return 5;
  printf("ready\n");
  fflush(stdout);
  const DWORD end = GetTickCount() + (DWORD)seconds * 1000;
  for (;;) {
    const DWORD now = GetTickCount();
    if ((LONG)(end - now) <= 0) break;
    MsgWaitForMultipleObjects(0, NULL, FALSE, end - now, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  UnhookWinEvent(hook);
  return 0;
}

int main(int argc, char** argv) {
  CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  int status = 2;
  if (argc == 3 && strcmp(argv[1], "tree") == 0) status = Tree(argv[2]);
  if (argc == 4 && strcmp(argv[1], "act") == 0) status = Act(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "events") == 0) status = Events(argv[2], atoi(argv[3]));
  if (status == 2) fprintf(stderr, "usage: winaccess tree T | act T PREFIX | events T SECONDS\n");
  fflush(stdout);
  CoUninitialize();
  return status;
}
