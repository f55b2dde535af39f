// access.cpp — what the desktop's windows say to a screen reader, as the core last gave it: the
// model that each desktop's screen-reader side (access_linux.cpp, access_msaa.cpp) reads, and a
// screen reader's clicks as SDL events, so that they go through the same queue as the mouse's.
#include "access.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tk::desktop::access {
namespace {

// Keys kept for a screen reader that is behind; more are not handed on.
constexpr std::size_t kKeysKept = 64;

std::atomic<Uint32> clickEvent{0};

TForm* FormAt(TModel& m, int form) {
  return form >= 0 && form < static_cast<int>(m.Forms.size()) ? &m.Forms[form] : nullptr;
}

}  // namespace

TModel& Model() {
  // Never freed: a screen reader's thread may still read it while the program ends.
  static TModel* model = new TModel;
  return *model;
}

void RegisterClicks() {
  if (clickEvent.load() != 0) return;
  if (const Uint32 type = SDL_RegisterEvents(1); type != static_cast<Uint32>(-1)) {
    clickEvent.store(type);
  }
}

void Click(int form, int index) {
  const Uint32 type = clickEvent.load();
  if (type == 0) return;
  SDL_Event e{};
  e.type = type;
  e.user.code = index;
  e.user.data1 = reinterpret_cast<void*>(static_cast<std::intptr_t>(form));
  // SDL's queue takes events from any thread; a full queue loses the click, as it would lose a
  // mouse's.
  SDL_PushEvent(&e);
}

int FormMade(const std::string& caption, int width, int height) {
  TModel& m = Model();
  int id = 0;
  {
    const std::lock_guard<std::mutex> hold(m.Lock);
    TForm f;
    f.Caption = caption;
    f.Width = width;
    f.Height = height;
    m.Forms.push_back(std::move(f));
    id = static_cast<int>(m.Forms.size()) - 1;
  }
  Changed();
  return id;
}

void FormPlaced(int form, bool shown, int x, int y, int scale) {
  TModel& m = Model();
  {
    const std::lock_guard<std::mutex> hold(m.Lock);
    TForm* f = FormAt(m, form);
    if (!f || (f->Shown == shown && f->X == x && f->Y == y && f->Scale == scale)) return;
    f->Shown = shown;
    f->X = x;
    f->Y = y;
    f->Scale = scale;
    if (!shown) f->Active = false;
  }
  Changed();
}

void FormActive(int form, bool active) {
  TModel& m = Model();
  {
    const std::lock_guard<std::mutex> hold(m.Lock);
    TForm* f = FormAt(m, form);
    if (!f || f->Active == active) return;
    // One active window: a window manager may tell of the new one before the old one's loss.
    if (active) {
      for (TForm& other : m.Forms) other.Active = false;
    }
    f->Active = active;
  }
  Changed();
}

void ControlText(int form, int index, TControlRole role, const TRect& bounds,
                 const std::string& text) {
  TModel& m = Model();
  {
    const std::lock_guard<std::mutex> hold(m.Lock);
    TForm* f = FormAt(m, form);
    if (!f) return;
    auto it = f->Controls.begin();
    while (it != f->Controls.end() && it->Index < index) ++it;
    if (it == f->Controls.end() || it->Index != index) {
      it = f->Controls.insert(it, TControl{index, role, bounds, text});
    } else if (it->Role == role && it->Text == text && it->Bounds.Left == bounds.Left &&
               it->Bounds.Top == bounds.Top && it->Bounds.Width == bounds.Width &&
               it->Bounds.Height == bounds.Height) {
      return;
    } else {
      *it = TControl{index, role, bounds, text};
    }
  }
  Changed();
}

void Announce(const std::string& text) {
  TModel& m = Model();
  {
    const std::lock_guard<std::mutex> hold(m.Lock);
    // Nobody listening yet: only the last words are worth keeping for a late screen reader.
    if (!Listening()) m.Announcements.clear();
    m.Announcements.push_back(text);
  }
  Changed();
}

void Key(const TKey& key) {
  // Only for a screen reader that listens, and only so many while it does not keep up.
  if (!Listening()) return;
  TModel& m = Model();
  {
    const std::lock_guard<std::mutex> hold(m.Lock);
    if (m.Keys.size() >= kKeysKept) return;
    m.Keys.push_back(key);
  }
  Changed();
}

void SetTitle(const std::string& title) {
  TModel& m = Model();
  {
    const std::lock_guard<std::mutex> hold(m.Lock);
    if (m.Title == title) return;
    m.Title = title;
  }
  Changed();
}

bool ClickOf(const SDL_Event& event, int& form, int& x, int& y) {
  const Uint32 type = clickEvent.load();
  if (type == 0 || event.type != type) return false;
  form = static_cast<int>(reinterpret_cast<std::intptr_t>(event.user.data1));
  TModel& m = Model();
  const std::lock_guard<std::mutex> hold(m.Lock);
  const TForm* f = FormAt(m, form);
  if (!f) return false;
  for (const TControl& c : f->Controls) {
    if (c.Index != event.user.code) continue;
    x = c.Bounds.Left + c.Bounds.Width / 2;
    y = c.Bounds.Top + c.Bounds.Height / 2;
    return true;
  }
  return false;
}

}  // namespace tk::desktop::access
