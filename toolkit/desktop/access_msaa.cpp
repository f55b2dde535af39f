// access_msaa.cpp — the screen reader on Windows: each window's words as an MSAA IAccessible,
// which every Windows screen reader reads (Narrator through UI Automation's bridge to it).
//
// The object answers WM_GETOBJECT on the game's own thread, from the model the core fills
// (access.cpp); its parts are simple elements numbered from 1 in reading order.  What changes is
// told with WinEvents: a part's new words, the focus when a window becomes active, and each
// announcement as an alert.  A screen reader's default action on a button is a click through
// the game's own event queue.
// The toolkit's own headers come first: <windows.h> defines VK_RETURN and the like as macros.
#include "access.h"
// clang-format off
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <oleacc.h>
// clang-format on
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tk::desktop::access {
namespace {

// One part of a window as a screen reader sees it.
struct TPart {
  enum TKind { kLabel, kButton, kRow, kAlert };
  TKind Kind = kLabel;
  int Index = -1;  // the control's number in its form, for a click
  TRect Bounds{0, 0, 0, 0};
  std::string Name;
};

// What a window shows a screen reader now: its name and its parts in reading order.
struct TView {
  std::string Name;
  bool Shown = false;
  bool Active = false;
  int Scale = 1;
  int Focus = 0;  // the part with the focus while the window is active, from 1; 0 for none
  std::vector<TPart> Parts;
};

std::string lastWords;  // the last announcement, the machine's alert

TView ViewOf(int form) {
  TModel& m = Model();
  const std::lock_guard<std::mutex> hold(m.Lock);
  TView v;
  if (form < 0 || form >= static_cast<int>(m.Forms.size())) return v;
  const TForm& f = m.Forms[static_cast<std::size_t>(form)];
  v.Name = f.Caption;
  v.Shown = f.Shown;
  v.Active = f.Active;
  v.Scale = f.Scale;
  std::vector<std::string> rows;
  TRect ground{0, 0, f.Width, f.Height};
  std::vector<const TControl*> parts;
  for (const TControl& c : f.Controls) {
    if (c.Index == 0) {
      // The ground names the window, as the page names its region; its further lines are rows.
      ground = c.Bounds;
      std::size_t at = c.Text.find('\n');
      if (!c.Text.empty()) v.Name = c.Text.substr(0, at);
      while (at != std::string::npos) {
        const std::size_t next = c.Text.find('\n', at + 1);
        std::string line = c.Text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (!line.empty()) rows.push_back(std::move(line));
        at = next;
      }
      continue;
    }
    if (c.Role != TControlRole::crNone && !c.Text.empty()) parts.push_back(&c);
  }
  std::stable_sort(parts.begin(), parts.end(), [](const TControl* a, const TControl* b) {
    return a->Bounds.Top != b->Bounds.Top ? a->Bounds.Top < b->Bounds.Top
                                          : a->Bounds.Left < b->Bounds.Left;
  });
  // The focus is on the form's first button in its layout, the one the machine's Enter works.
  int firstButton = -1;
  for (const TControl& c : f.Controls) {
    if (c.Index != 0 && c.Role == TControlRole::crButton && !c.Text.empty()) {
      firstButton = c.Index;
      break;
    }
  }
  for (const TControl* c : parts) {
    const bool button = c->Role == TControlRole::crButton;
    v.Parts.push_back({button ? TPart::kButton : TPart::kLabel, c->Index, c->Bounds, c->Text});
    if (c->Index == firstButton) v.Focus = static_cast<int>(v.Parts.size());
  }
  // The rows only while the window shows, each its share of the picture's height.
  const int n = static_cast<int>(rows.size());
  for (int i = 0; f.Shown && i < n; ++i) {
    const int top = ground.Top + ground.Height * i / n;
    const int bottom = ground.Top + ground.Height * (i + 1) / n;
    v.Parts.push_back({TPart::kRow,
                       -1,
                       {ground.Left, top, ground.Width, bottom - top},
                       rows[static_cast<std::size_t>(i)]});
  }
  if (form == 0) v.Parts.push_back({TPart::kAlert, -1, {0, 0, 0, 0}, lastWords});
  return v;
}

BSTR Bstr(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (out && n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out, n);
  }
  return out;
}

class TAccessible;

// A window of the game as Windows knows it.
struct TWin {
  int Form = -1;
  HWND Hwnd = nullptr;
  WNDPROC Old = nullptr;
  TAccessible* Object = nullptr;
  TView Told;  // what WinEvents last told of it
};

std::map<HWND, TWin>& Wins() {
  static auto* wins = new std::map<HWND, TWin>;
  return *wins;
}

TWin* WinOf(int form) {
  for (auto& [hwnd, w] : Wins()) {
    if (w.Form == form) return &w;
  }
  return nullptr;
}

class TAccessible final : public IAccessible {
 public:
  TAccessible(int form, HWND hwnd) : form_(form), hwnd_(hwnd) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: the screen readers call the methods directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    return CreateStdAccessibleObject(hwnd_, OBJID_WINDOW, __uuidof(IDispatch),
                                     reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<long>(ViewOf(form_).Parts.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const TView v = ViewOf(form_);
    // Every part is a simple element of this object.
    return Part(v, child) ? S_FALSE : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    const TView v = ViewOf(form_);
    if (IsSelf(child)) {
      *name = Bstr(v.Name);
      return S_OK;
    }
    const TPart* p = Part(v, child);
    if (!p) return E_INVALIDARG;
    *name = Bstr(p->Name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR* value) override { return None(value); }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override { return None(text); }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!role) return E_POINTER;
    const TView v = ViewOf(form_);
    long r = ROLE_SYSTEM_CLIENT;
    if (!IsSelf(child)) {
      const TPart* p = Part(v, child);
      if (!p) return E_INVALIDARG;
      r = p->Kind == TPart::kButton  ? ROLE_SYSTEM_PUSHBUTTON
          : p->Kind == TPart::kRow   ? ROLE_SYSTEM_LISTITEM
          : p->Kind == TPart::kAlert ? ROLE_SYSTEM_ALERT
                                     : ROLE_SYSTEM_STATICTEXT;
    }
    role->vt = VT_I4;
    role->lVal = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (!state) return E_POINTER;
    const TView v = ViewOf(form_);
    long s = v.Shown ? 0 : STATE_SYSTEM_INVISIBLE;
    if (IsSelf(child)) {
      if (v.Active) s |= STATE_SYSTEM_FOCUSED;
    } else {
      const TPart* p = Part(v, child);
      if (!p) return E_INVALIDARG;
      if (p->Kind == TPart::kAlert && p->Name.empty()) s |= STATE_SYSTEM_INVISIBLE;
      if (p->Kind == TPart::kButton) s |= STATE_SYSTEM_FOCUSABLE;
      if (v.Active && child.lVal == v.Focus) s |= STATE_SYSTEM_FOCUSED;
      if (p->Kind != TPart::kButton) s |= STATE_SYSTEM_READONLY;
    }
    state->vt = VT_I4;
    state->lVal = s;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override { return None(help); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (topic) *topic = 0;
    return None(file);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* keys) override {
    return None(keys);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (!focus) return E_POINTER;
    const TView v = ViewOf(form_);
    VariantInit(focus);
    if (!v.Active) return S_FALSE;
    focus->vt = VT_I4;
    focus->lVal = v.Focus > 0 ? v.Focus : CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (!selection) return E_POINTER;
    VariantInit(selection);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (!action) return E_POINTER;
    *action = nullptr;
    const TView v = ViewOf(form_);
    const TPart* p = IsSelf(child) ? nullptr : Part(v, child);
    if (!p || p->Kind != TPart::kButton) return S_FALSE;
    *action = Bstr("Tryk");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h,
                                        VARIANT child) override {
    if (!x || !y || !w || !h) return E_POINTER;
    const TView v = ViewOf(form_);
    TRect r{0, 0, 0, 0};
    if (IsSelf(child)) {
      RECT client{};
      GetClientRect(hwnd_, &client);
      r = {0, 0, static_cast<int>(client.right / v.Scale),
           static_cast<int>(client.bottom / v.Scale)};
    } else if (const TPart* p = Part(v, child)) {
      r = p->Bounds;
    } else {
      return E_INVALIDARG;
    }
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    *x = origin.x + r.Left * v.Scale;
    *y = origin.y + r.Top * v.Scale;
    *w = r.Width * v.Scale;
    *h = r.Height * v.Scale;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    if (!end) return E_POINTER;
    VariantInit(end);
    const TView v = ViewOf(form_);
    const long n = static_cast<long>(v.Parts.size());
    long to = 0;
    if (IsSelf(start)) {
      if (direction == NAVDIR_FIRSTCHILD) to = 1;
      if (direction == NAVDIR_LASTCHILD) to = n;
    } else if (Part(v, start)) {
      if (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN) to = start.lVal + 1;
      if (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP) to = start.lVal - 1;
    } else {
      return E_INVALIDARG;
    }
    if (to < 1 || to > n) return S_FALSE;
    end->vt = VT_I4;
    end->lVal = to;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
    if (!hit) return E_POINTER;
    VariantInit(hit);
    const TView v = ViewOf(form_);
    POINT p{x, y};
    ScreenToClient(hwnd_, &p);
    RECT client{};
    GetClientRect(hwnd_, &client);
    if (p.x < 0 || p.y < 0 || p.x >= client.right || p.y >= client.bottom) return S_FALSE;
    const int fx = p.x / v.Scale, fy = p.y / v.Scale;
    hit->vt = VT_I4;
    hit->lVal = CHILDID_SELF;
    for (std::size_t i = 0; i < v.Parts.size(); ++i) {
      const TRect& b = v.Parts[i].Bounds;
      if (v.Parts[i].Kind != TPart::kRow && fx >= b.Left && fx < b.Right() && fy >= b.Top &&
          fy < b.Bottom()) {
        hit->lVal = static_cast<long>(i) + 1;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    const TView v = ViewOf(form_);
    const TPart* p = IsSelf(child) ? nullptr : Part(v, child);
    if (!p || p->Kind != TPart::kButton) return DISP_E_MEMBERNOTFOUND;
    Click(form_, p->Index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  static bool IsSelf(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
  }
  static const TPart* Part(const TView& v, const VARIANT& child) {
    if (child.vt != VT_I4 || child.lVal < 1 || child.lVal > static_cast<long>(v.Parts.size())) {
      return nullptr;
    }
    return &v.Parts[static_cast<std::size_t>(child.lVal - 1)];
  }
  static HRESULT None(BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
  }

  LONG refs_ = 1;
  int form_;
  HWND hwnd_;
};

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  const auto it = Wins().find(hwnd);
  if (it == Wins().end()) return DefWindowProcW(hwnd, msg, w, l);
  TWin& win = it->second;
  if (msg == WM_GETOBJECT && static_cast<DWORD>(l) == static_cast<DWORD>(OBJID_CLIENT)) {
    if (!win.Object) win.Object = new TAccessible(win.Form, hwnd);
    return LresultFromObject(__uuidof(IAccessible), w, win.Object);
  }
  const WNDPROC old = win.Old;
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    if (win.Object) win.Object->Release();
    Wins().erase(it);
  }
  return CallWindowProcW(old, hwnd, msg, w, l);
}

// Tells the screen reader what changed in window `w` since it was last told.
void Tell(TWin& w) {
  const TView now = ViewOf(w.Form);
  const TView& was = w.Told;
  const long n = static_cast<long>(now.Parts.size());
  if (now.Parts.size() != was.Parts.size()) {
    NotifyWinEvent(EVENT_OBJECT_REORDER, w.Hwnd, OBJID_CLIENT, CHILDID_SELF);
  }
  if (now.Name != was.Name) {
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, w.Hwnd, OBJID_CLIENT, CHILDID_SELF);
  }
  for (long i = 0; i < n && i < static_cast<long>(was.Parts.size()); ++i) {
    const TPart& p = now.Parts[static_cast<std::size_t>(i)];
    if (p.Kind != TPart::kAlert && p.Name != was.Parts[static_cast<std::size_t>(i)].Name) {
      NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, w.Hwnd, OBJID_CLIENT, i + 1);
    }
  }
  if (now.Active && !was.Active && now.Focus > 0) {
    NotifyWinEvent(EVENT_OBJECT_FOCUS, w.Hwnd, OBJID_CLIENT, now.Focus);
  }
  w.Told = now;
}

}  // namespace

void Start() {
  RegisterClicks();
  // The objects are handed out through COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;  // already set up another way (RPC_E_CHANGED_MODE) serves as well
}

bool Listening() {
  return true;
}

void Changed() {
  std::vector<std::string> said;
  {
    TModel& m = Model();
    const std::lock_guard<std::mutex> hold(m.Lock);
    said.swap(m.Announcements);
  }
  for (auto& [hwnd, w] : Wins()) Tell(w);
  // Each announcement as an alert of the machine's window, which screen readers speak.
  TWin* machine = WinOf(0);
  for (const std::string& words : said) {
    lastWords = words;
    if (!machine) continue;
    Tell(*machine);
    const long alert = static_cast<long>(machine->Told.Parts.size());
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, machine->Hwnd, OBJID_CLIENT, alert);
    NotifyWinEvent(EVENT_SYSTEM_ALERT, machine->Hwnd, OBJID_CLIENT, alert);
  }
}

void FormWindow(int form, SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return;
  HWND hwnd = info.info.win.window;
  if (Wins().count(hwnd)) return;
  TWin w;
  w.Form = form;
  w.Hwnd = hwnd;
  w.Told = ViewOf(form);
  Wins()[hwnd] = w;
  const LONG_PTR old = SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc));
  Wins()[hwnd].Old = reinterpret_cast<WNDPROC>(old);
}

}  // namespace tk::desktop::access
