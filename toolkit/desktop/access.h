// access.h — what the desktop's windows say to a screen reader: the words the core gives, kept
// for the thread that speaks to the desktop's accessibility service, and the module it loads.
//
// The game's thread only records (a lock held for a copy, never a wait on anything else); a
// thread of its own asks the session whether assistive technology is wanted and only then loads
// the module (valmoro-access.so, beside the program) that builds the tree with ATK and hands it
// to the AT-SPI bridge.  A screen reader's click comes back as an SDL event, so that it goes
// through the same queue as the mouse's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit.h"

union SDL_Event;
struct SDL_Window;

namespace tk::desktop::access {

// ---------------------------------------------------------------------------------------------
// What the game's thread calls.  Each is cheap and never blocks on the accessibility service.

// Starts the thread that looks for a screen reader; once, when the platform starts.
void Start();
// A form's window was made: its number for the calls below.
int FormMade(const std::string& caption, int width, int height);
// A window shown or hidden, or moved: where its client area lies on the screen, at `scale`.
void FormPlaced(int form, bool shown, int x, int y, int scale);
// A window became the active one, or stopped being it.
void FormActive(int form, bool active);
// The words and role of control `index` of a form, as the core gives them.
void ControlText(int form, int index, TControlRole role, const TRect& bounds,
                 const std::string& text);
// A polite announcement.
void Announce(const std::string& text);
// The program's name.
void SetTitle(const std::string& title);
// A key pressed or released in one of the windows, for a screen reader's own commands.
struct TKey {
  bool Press = false;
  unsigned Keysym = 0;
  unsigned Keycode = 0;
  unsigned State = 0;
  std::uint32_t Time = 0;
  std::string Text;
};
void Key(const TKey& key);
// The SDL window of a form, once it is made.
void FormWindow(int form, SDL_Window* window);
// True when `event` is a screen reader's click: then `form` and the centre of the control, in
// the form's pixels, are stored.
bool ClickOf(const SDL_Event& event, int& form, int& x, int& y);

// ---------------------------------------------------------------------------------------------
// Between the model (access.cpp) and each desktop's screen-reader side.

struct TModel;
// The words as the core last gave them.
TModel& Model();
// Makes the SDL event that carries a screen reader's clicks; once, from the game's thread.
void RegisterClicks();
// A screen reader's click on control `index` of form `form`; from any thread.
void Click(int form, int index);
// The desktop's side: whether a screen reader listens now, and what to do on each change.
bool Listening();
void Changed();

// ---------------------------------------------------------------------------------------------
// What the module reads: the windows' words as the core last gave them.

struct TControl {
  int Index = 0;
  TControlRole Role = TControlRole::crNone;
  TRect Bounds;
  std::string Text;
};

struct TForm {
  std::string Caption;
  int Width = 0;  // in the form's own pixels
  int Height = 0;
  bool Shown = false;
  bool Active = false;
  int X = 0;  // the client area's top-left corner on the screen
  int Y = 0;
  int Scale = 1;
  std::vector<TControl> Controls;  // by index, only those with words or a role
};

struct TModel {
  std::mutex Lock;
  std::string Title;
  std::vector<TForm> Forms;                // by number, in the order they were made
  std::vector<std::string> Announcements;  // said since the module last took them
  std::vector<TKey> Keys;                  // pressed since the module last took them
};

// What the program hands the module.
struct THost {
  TModel* Model;
  // A screen reader's click on control `index` of form `form`; from any thread.
  void (*Click)(int form, int index);
};

// The module's entry points, found by these names.  Run builds the tree, starts the bridge and
// runs GLib's loop on the calling thread; it returns only when the bridge could not start, with
// the reason.  Changed may be called from any thread once Run has been entered: the module then
// reads the model again on its own thread.
using TRun = bool (*)(const THost* host, std::string* reason);
using TChanged = void (*)();
inline constexpr const char* kModuleFile = "valmoro-access.so";
inline constexpr const char* kRunName = "valmoro_access_run";
inline constexpr const char* kChangedName = "valmoro_access_changed";

}  // namespace tk::desktop::access
