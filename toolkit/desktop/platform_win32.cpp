// platform_win32.cpp — Windows: waitable timers for the animation, the message time of a press.
// The toolkit's own headers come first: <windows.h> defines VK_RETURN and the like as macros,
// which would break the toolkit's constants of the same names.
#include "platform.h"
#include "scale.h"
#include "toolkit.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <deque>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tk {
const char PathDelim = '\\';
}

namespace tk::platform {
namespace {

HANDLE Timer() {
  // High resolution timers exist from Windows 10 1803 on; older systems get the ordinary kind,
  // which wakes on the scheduler's tick, and SleepUntil makes up the rest.
  static HANDLE timer = [] {
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    if (!t) t = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    return t;
  }();
  return timer;
}

bool highResolution = false;

bool IsButtonDown(unsigned message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

// Times of the presses SDL has taken from the queue, oldest first.  The hook runs right after
// SDL peeks each message, while GetMessageTime still tells when that message was posted; the
// raw event that SDL queues for it is read much later.
std::deque<std::uint32_t> pressTimes;

void SDLCALL MessageHook(void*, void*, unsigned int message, Uint64, Sint64) {
  if (!IsButtonDown(message)) return;
  pressTimes.push_back(static_cast<std::uint32_t>(GetMessageTime()));
  if (pressTimes.size() > 64) pressTimes.pop_front();
}

// Waits for `handle` (or, without one, for `ms` milliseconds) and handles nothing: the wake
// mask is empty, so no message ends the wait or is dispatched.  The message-aware wait is used
// because under Wine it is what pushes the pictures painted just before to the X server, as
// Windows shows them at once; without it a roll's press and most of its steps never show there.
void WaitQuietly(HANDLE handle, unsigned ms) {
  const DWORD count = handle ? 1 : 0;
  if (MsgWaitForMultipleObjectsEx(count, handle ? &handle : nullptr, handle ? INFINITE : ms, 0,
                                  0) == WAIT_FAILED) {
    ::Sleep(ms);
  }
}

}  // namespace

void PrepareTimers() {
  HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
  highResolution = t != nullptr;
  if (t) CloseHandle(t);
  Timer();
}

std::uint64_t NowNs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
  const auto c = static_cast<std::uint64_t>(counter.QuadPart);
  return c / f * 1000000000ULL + c % f * 1000000000ULL / f;
}

void SleepUntil(std::uint64_t deadline) {
  const std::uint64_t now = NowNs();
  if (now >= deadline) return;
  const std::uint64_t remaining = deadline - now;
  HANDLE timer = Timer();
  if (!timer) {
    WaitQuietly(nullptr, static_cast<unsigned>(remaining / 1000000));
  } else {
    // Relative due time in 100 ns units; the ordinary timer wakes on the next tick, so it is
    // asked for a little less and the rest is made up below.
    auto ticks = static_cast<LONGLONG>(remaining / 100);
    if (!highResolution) ticks = ticks > 20000 ? ticks - 20000 : 0;
    if (ticks > 0) {
      LARGE_INTEGER due;
      due.QuadPart = -ticks;
      if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitQuietly(timer, static_cast<unsigned>(remaining / 1000000));
      } else {
        WaitQuietly(nullptr, static_cast<unsigned>(remaining / 1000000));
      }
    }
  }
  while (NowNs() < deadline) ::Sleep(0);
}

bool PrioritiseSoundThread() {
  // SDL's Windows drivers register their own thread with the multimedia class scheduler.
  return false;
}

void PrepareVideoHints() {
  // Declared in the manifest as well; this covers a program started without it.  Windows then
  // no longer stretches the window blurred: the toolkit paints it at the monitor's scale.
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
}

int DesktopScale(SDL_Window* probe) {
  const int display = probe ? SDL_GetWindowDisplayIndex(probe) : 0;
  float hdpi = 0;
  if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) != 0) return 1;
  return scale::FromDpi(static_cast<int>(hdpi));
}

bool ScalePerMonitor() {
  return true;
}

bool DpiChanged(const SDL_Event& event, SDL_Window* window, int& dpi) {
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg) return false;
  const SDL_SysWMmsg& msg = *event.syswm.msg;
  if (msg.subsystem != SDL_SYSWM_WINDOWS || msg.msg.win.msg != 0x02E0 /* WM_DPICHANGED */) {
    return false;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.info.win.window != msg.msg.win.hwnd) {
    return false;
  }
  dpi = HIWORD(msg.msg.win.wParam);
  return true;
}

void PrepareVideo() {
  SDL_SetWindowsMessageHook(MessageHook, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool RawKey(const SDL_Event&, TRawKey&) {
  return false;  // no screen reader here listens to a program's keys
}

bool PressTime(const SDL_Event& event, std::uint32_t& ms) {
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg) return false;
  const SDL_SysWMmsg& msg = *event.syswm.msg;
  if (msg.subsystem != SDL_SYSWM_WINDOWS || !IsButtonDown(msg.msg.win.msg)) return false;
  if (pressTimes.empty()) return false;
  ms = pressTimes.front();
  pressTimes.pop_front();
  return true;
}

namespace {

HWND HwndOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS) {
    return nullptr;
  }
  return info.info.win.window;
}

// The tool window's procedure in front of SDL's, and its SDL window, kept with the window.
const wchar_t kPreviousProc[] = L"ValmoroToolWindowPreviousProc";
const wchar_t kSdlWindow[] = L"ValmoroToolWindowSdlWindow";

// The outer size of a window of `hwnd`'s styles around a client area of `width` × `height`
// pixels, at the window's dpi.
SIZE OuterSize(HWND hwnd, int width, int height) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  using DpiOf = UINT(WINAPI*)(HWND);
  static const HMODULE user = GetModuleHandleW(L"user32.dll");
  static const auto adjust = user ? reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(
                                        GetProcAddress(user, "AdjustWindowRectExForDpi")))
                                  : nullptr;
  static const auto dpiOf = user ? reinterpret_cast<DpiOf>(reinterpret_cast<void*>(
                                       GetProcAddress(user, "GetDpiForWindow")))
                                 : nullptr;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  RECT r{0, 0, width, height};
  const BOOL adjusted = adjust && dpiOf ? adjust(&r, style, FALSE, exStyle, dpiOf(hwnd))
                                        : AdjustWindowRectEx(&r, style, FALSE, exStyle);
  if (!adjusted) return {width, height};
  return {r.right - r.left, r.bottom - r.top};
}

// The outer size the tool window must have: its fixed client size (the form sets the least and
// the largest alike) in its own frame.  False when it has no fixed size.
bool FixedOuterSize(HWND hwnd, SIZE& outer) {
  auto* window = static_cast<SDL_Window*>(GetPropW(hwnd, kSdlWindow));
  if (!window) return false;
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  SDL_GetWindowMinimumSize(window, &minW, &minH);
  SDL_GetWindowMaximumSize(window, &maxW, &maxH);
  if (minW <= 0 || minH <= 0 || minW != maxW || minH != maxH) return false;
  outer = OuterSize(hwnd, minW, minH);
  return true;
}

// SDL works a window's frame out as if it had no extended style, so it would size a tool window
// for a caption of full height and leave its client area taller than the form by the
// difference.  In front of SDL's procedure, every change of the tool window's size is given the
// size its own small caption needs, and so are the limits the system sizes it by.
LRESULT CALLBACK ToolWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kPreviousProc));
  if (!previous) return DefWindowProcW(hwnd, message, wParam, lParam);
  SIZE outer{};
  switch (message) {
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!(pos->flags & SWP_NOSIZE) && FixedOuterSize(hwnd, outer)) {
        pos->cx = outer.cx;
        pos->cy = outer.cy;
      }
      return CallWindowProcW(previous, hwnd, message, wParam, lParam);
    }
    case WM_GETMINMAXINFO: {
      const LRESULT result = CallWindowProcW(previous, hwnd, message, wParam, lParam);
      if (FixedOuterSize(hwnd, outer)) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = info->ptMaxTrackSize = info->ptMaxSize = {outer.cx, outer.cy};
      }
      return result;
    }
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
      RemovePropW(hwnd, kPreviousProc);
      RemovePropW(hwnd, kSdlWindow);
      return CallWindowProcW(previous, hwnd, message, wParam, lParam);
    default:
      return CallWindowProcW(previous, hwnd, message, wParam, lParam);
  }
}

bool IsToolWindow(HWND hwnd) {
  return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
}

}  // namespace

void OfferOnlyMoveAndClose(SDL_Window* window, bool toolWindow) {
  HWND hwnd = HwndOf(window);
  if (!hwnd) return;
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  style &= ~static_cast<LONG_PTR>(WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME);
  SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
  // A tool window: the small caption with the close box alone, and no button of its own on the
  // task bar.
  if (toolWindow && !GetPropW(hwnd, kPreviousProc)) {
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
    const LONG_PTR previous = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
    if (previous && SetPropW(hwnd, kSdlWindow, window) &&
        SetPropW(hwnd, kPreviousProc, reinterpret_cast<HANDLE>(previous))) {
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ToolWindowProc));
      flags &= ~static_cast<UINT>(SWP_NOSIZE);  // sized anew for its own frame
    }
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
}

// Windows knows a window's frame as soon as it exists.
bool PlacesWhileHidden() {
  return true;
}

bool ShowMessageBox(const char* title, const char* text, SDL_Window* parent) {
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, parent) == 0;
}

// Windows shows a window when asked, and SDL does not wait for it.
bool ShowWindowBounded(SDL_Window*) {
  return true;
}

// Windows' compositor does not lose a window's updates.
bool Composited(SDL_Window*) {
  return false;
}

// SDL's own placement knows the Windows frame already.
void AskFrameExtents(SDL_Window*) {}
bool CentreFrame(SDL_Window*, int, int, int, int) {
  return false;
}
bool OuterRect(SDL_Window*, int&, int&, int*) {
  return false;
}
// SDL places a window by its client area, working the frame out as if the window had no
// extended style: the tool window, whose caption is smaller, is put by its frame itself.
bool MoveFrame(SDL_Window* window, int left, int top) {
  HWND hwnd = HwndOf(window);
  if (!hwnd || !IsToolWindow(hwnd)) return false;
  return SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) !=
         0;
}

}  // namespace tk::platform
