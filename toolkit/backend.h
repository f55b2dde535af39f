// backend.h — the one contract between the toolkit's core and a platform: what a back end does.
//
// The core (forms, controls, pictures, composition, the bookkeeping of forms and messages) is
// written once, in the forms' own pixels, against this header.  A back end (toolkit/desktop/ on
// SDL2, toolkit/web/ in a browser page) implements it and nothing more; the build links exactly
// one.  A slot with a body here is optional: a platform that cannot do the thing keeps the default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit.h"

namespace tk::backend {

class TWindow;

// An event as every platform hands it to the core.
struct TEvent {
  enum TKind {
    evNone,
    evQuit,       // the platform asks the program to end: the main form closes
    evClose,      // the player closed the window
    evRepaint,    // what the window shows was lost or resized: everything is painted again
    evFocus,      // the window became the active one
    evHidden,     // the desktop hid the shown window by its own means (minimised it)
    evShown,      // the desktop showed again the window it hid: everything is painted again
    evKeyPress,   // a character (Enter is '\r')
    evKeyUp,      // a key's release, as its virtual-key code
    evMouseDown,  // a press, at X, Y
    evMouseUp,
  };
  TKind Kind = evNone;
  // The window it came to; null when it came to none (a page's keys, an event made up): then it
  // goes to the active form.
  TWindow* Window = nullptr;
  char Char = 0;          // evKeyPress
  std::uint16_t Key = 0;  // evKeyUp
  TShiftState Shift;
  TMouseButton Button = TMouseButton::mbLeft;
  int X = 0;  // mouse: in the form's own pixels
  int Y = 0;
  // evMouseDown: when it was pressed, in ms; on the press's own clock when RawTime, else on the
  // event queue's (two presses are a double click only when timed alike).
  std::uint32_t Time = 0;
  bool RawTime = false;
};

// What a form asks of its window.
struct TWindowSpec {
  std::string Name;
  std::string Caption;
  TBorderStyle BorderStyle = TBorderStyle::bsSingle;
  bool StayOnTop = false;
  bool Centred = false;  // placed in the middle of the screen when first shown
  int ClientWidth = 1;   // in the form's own pixels
  int ClientHeight = 1;
  const std::vector<TKeyCommand>* Commands = nullptr;  // the form's, for platforms that show them
  std::string Keys;  // what its keys do, in words (TFormLayout::Keys); empty where it has none
};

// A form's window on the platform, made hidden.
class TWindow {
 public:
  virtual ~TWindow() = default;

  // Shows the window; false when the platform never did (a desktop that refuses it).  Bounded:
  // it never hangs the game.
  virtual bool Show() = 0;
  virtual void Hide() = 0;
  // Brings the shown window to the front and gives it the keyboard.
  virtual void Raise() {}

  // True when a hidden window can be put where it belongs before it is first shown, so that
  // nobody sees it appear in one place and jump to another; the core then places it first.
  virtual bool PlacesWhileHidden() const { return true; }
  // The area the window is centred in, and the window's outer rectangle (frame included), in the
  // platform's screen coordinates; MoveOuter puts the outer top-left corner at left, top.
  virtual TRect Screen() = 0;
  virtual TRect OuterRect() = 0;
  virtual void MoveOuter(int left, int top) = 0;
  // Centres a hidden window whose frame the platform makes only once it is shown; false where
  // it can only be centred by the outer rectangle it has (the core then moves it).
  virtual bool CentreBeforeShown(const TRect& /*screen*/) { return false; }

  // Hands `rect` (in the form's pixels) of the form's composed picture to the window.
  virtual void Present(const TBitmap& composed, const TRect& rect) = 0;
  // Sends what Present handed over since the last time to the screen; the core calls it before
  // the program waits for anything.
  virtual void Flush() {}
  // What the window shows, in its own pixels (an s × s block for each of the form's at scale s);
  // empty where the platform cannot read it back: the core then enlarges what it composed.
  virtual TBitmap Shown() { return TBitmap(0, 0); }
  // The window's pixels per pixel of the form, each way.
  virtual int Scale() const { return 1; }

  // The program's icon, for windows that show one.
  virtual void SetIcon(const TBitmap& /*icon*/) {}
  // The words and role of control number `index` of the form (see TImage::Text), for platforms
  // that give a screen reader a view of their windows.
  virtual void ControlText(int /*index*/, const TImage& /*control*/) {}
  // A toggle among the form's key commands went on or off.
  virtual void CommandOn(std::uint16_t /*key*/, bool /*on*/) {}
};

// The platform as a whole.
class TPlatform {
 public:
  virtual ~TPlatform() = default;

  // Starts the platform once (video, events).  Throws std::runtime_error with its reason.
  virtual void Start() = 0;
  virtual std::unique_ptr<TWindow> MakeWindow(const TWindowSpec& spec) = 0;

  // True when the platform tells the program which of its windows has the focus; where it does
  // not, the main form takes the focus back when another form hides.
  virtual bool ReportsFocus() const { return true; }

  // Blocks until an event waits, and takes it.
  virtual TEvent WaitEvent() = 0;
  // Reads what the platform has for the program once, without waiting; then NextEvent takes
  // those events one by one, false when none is left.
  virtual void PumpEvents() {}
  virtual bool NextEvent(TEvent& event) = 0;
  // Drops every waiting key event (presses, releases, characters) unhandled.
  virtual void FlushKeys() = 0;

  // A monotonic clock in nanoseconds.
  virtual std::uint64_t NowNs() = 0;
  // Blocks until NowNs() reaches `deadline`, handling no event; `ms` is the wait the game asked
  // for, which a platform may use to do something of its own on the way.
  virtual void SleepUntil(std::uint64_t deadline, unsigned ms) = 0;
  // How closely a wait must follow the deadline of the one before to keep its pace (see
  // input::TPacer): as closely as the platform's sleeps wake.
  virtual std::uint64_t PaceWindowNs() const { return 2000000; }

  // A modal message box with one OK button over `parent` (null: none), captioned `title`;
  // false when it could not be shown.
  virtual bool MessageBox(const std::string& title, const std::string& text, TWindow* parent) = 0;
  // Tells a screen reader's listener, politely (see TServices::Announce).
  virtual void Announce(const std::string& /*text*/) {}
  // The program's title, for platforms that show one beside its windows' own.
  virtual void SetTitle(const std::string& /*title*/) {}

  // Sound, for platforms that have it.  The core calls PrepareSound once the first picture is
  // on the screen, so that whatever getting ready costs never delays it (the program's clips
  // are sound::Bank()'s); PlayClip starts a clip at once and returns at once, LoopClip sets a
  // loop's level (see TServices); Silence ends every sound that is playing.
  virtual void PrepareSound() {}
  virtual void PlayClip(int /*clip*/, float /*level*/, float /*pitch*/) {}
  virtual void LoopClip(int /*clip*/, float /*level*/) {}
  virtual void Silence() {}
  // The player's settings kept between starts, one short text each by name: false when there
  // is none (or the store cannot be read).  Writing never fails the game: a store that cannot
  // be written keeps nothing.
  virtual bool ReadSetting(const std::string& /*name*/, std::string& /*value*/) { return false; }
  virtual void WriteSetting(const std::string& /*name*/, const std::string& /*value*/) {}

  // The folder the program's files are in, ending in PathDelim.
  virtual std::string ExeFolder() = 0;
  // Why none of the program's files can be had (see TServices::FilesFailure); empty where they
  // can.  Files on a disk are each read or not.
  virtual std::string FilesFailure() { return {}; }
  // The whole of the program's file `path` (a picture the game loads) into `bytes`; false with
  // the reason, as the C library words it, where it cannot be read.  Where the program's files
  // are on a disk, the default reads them there.
  virtual bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                        std::string& reason);
};

// The platform this program was built for: each back end defines it.
TPlatform& Platform();

}  // namespace tk::backend
