// desktop_test.cpp — what the SDL back end adds, on SDL's headless driver: its events, windows and
// scale.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "bmp_builder.h"
#include "desktop.h"
#include "form_fixture.h"
#include "toolkit.h"
#include "window.h"

namespace tk {
namespace {

// A colour FillSurface puts straight on the window's surface, so that a pixel the repaint skipped
// would still hold it.
constexpr std::uint32_t kMarker = 0xFF00FF;

// The cast is unchecked: it holds because these tests run on the SDL back end, whose platform
// windows are TSdlWindow. The form's window pointer is dereferenced, so it must be set.
desktop::TSdlWindow& Sdl(const TForm* form) {
  return static_cast<desktop::TSdlWindow&>(*form->Platform().window);
}
SDL_Window* SdlOf(const TForm& form) {
  return Sdl(&form).Window();
}
using test::ButtonName;
using test::events;
using test::kBack;
using test::Layout;
using test::NameOf;
using test::Pattern;
using test::PatternBmp;

// A form whose handlers write what happened to the shared events list, as text and in order. The
// tests compare that list whole, so an extra, absent or misplaced event fails them.
class TTestForm : public TForm {
 public:
  // The handlers are published under their names before Loaded() is called, so they are already
  // there when it runs.
  explicit TTestForm(const TFormLayout& layout) : TForm(layout) {
    Publish("Create", TNotifyEvent([](TObject* s) { events.push_back("create " + NameOf(s)); }));
    Publish("Activate",
            TNotifyEvent([](TObject* s) { events.push_back("activate " + NameOf(s)); }));
    Publish("Click", TNotifyEvent([](TObject* s) { events.push_back("click " + NameOf(s)); }));
    Publish("Down", TMouseEvent([](TObject* s, TMouseButton b, TShiftState, int x, int y) {
              events.push_back("down " + NameOf(s) + " " + ButtonName(b) + " " + std::to_string(x) +
                               "," + std::to_string(y));
            }));
    // The cast to unsigned char keeps a character above 127 from being printed as a negative
    // number; '1' is recorded as "key 49".
    Publish("KeyPress", TKeyPressEvent([](TObject*, char& k) {
              events.push_back("key " + std::to_string(static_cast<unsigned char>(k)));
            }));
    // The code is written in decimal, so 0x70 reads "keyup 112". Of the shift state only Shift is
    // recorded.
    Publish("KeyUp", TKeyEvent([](TObject*, std::uint16_t& k, TShiftState shift) {
              events.push_back("keyup " + std::to_string(k) + (shift.Shift ? " shift" : ""));
            }));
    // The close is recorded before the answer is given. With keepOpen set the action becomes
    // caNone; otherwise the action passed in is left as it came. The lambda holds `this`, so the
    // form must stay at its address.
    Publish("Close", TCloseEvent([this](TObject* s, TCloseAction& a) {
              events.push_back("close " + NameOf(s));
              if (keepOpen) a = TCloseAction::caNone;
            }));
    Loaded();
  }
  bool keepOpen = false;
};

// Two types with layouts of different names, so that entries such as "activate Main" and "activate
// Second" tell the forms apart.
struct TMainForm : TTestForm {
  TMainForm() : TTestForm(Layout("Main")) {}
};
struct TSecondForm : TTestForm {
  TSecondForm() : TTestForm(Layout("Second")) {}
};

// Runs a test with an application and a main form that is created but not yet shown. Tests that
// need input call ShowMain first; those about showing and activation call Show themselves.
class Window : public ::testing::Test {
 protected:
  // Creating the application and the form can leave entries in the list and events in SDL's queue.
  // Both are emptied at the end, so a test sees only what it causes itself.
  void SetUp() override {
    events.clear();
    app_ = test::StartApplication(messages_);
    app_->CreateForm(main_);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    events.clear();
  }
  // The application is destroyed while the global pointer still names it, and the pointer is
  // cleared afterwards so that it does not dangle into the next test.
  void TearDown() override {
    app_.reset();
    Application = nullptr;
  }

  // Paints behind the toolkit's back. The colour is 0xRRGGBB, so 0xFF00FF splits into 255, 0 and
  // 255. A failed ASSERT leaves this function only; the calling test goes on.
  void FillSurface(TForm& form, std::uint32_t rgb) {
    SDL_Surface* s = SDL_GetWindowSurface(SdlOf(form));
    ASSERT_NE(s, nullptr) << SDL_GetError();
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
  }

  // What each pixel of the window must show, given which controls show their pictures.
  void ExpectWindow(TForm& form, const std::function<std::uint32_t(int, int)>& expected) {
    // The sizes are those of the test layout at scale 1, so this check does not suit a form shown
    // enlarged.
    const TBitmap shot = form.Snapshot();
    ASSERT_EQ(shot.Width(), 60);
    ASSERT_EQ(shot.Height(), 40);
    int wrong = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 60; ++x) {
        // The count goes up only for a pixel that differs, because the comparison comes first;
        // after five reports the rest stay silent, so a wholly wrong picture does not flood the
        // log.
        if (shot.Pixel(x, y) != expected(x, y) && ++wrong <= 5) {
          ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << shot.Pixel(x, y)
                        << " instead of " << expected(x, y);
        }
      }
    }
  }

  // Taken by value because SDL_PushEvent wants a pointer to a non-const event; SDL copies it into
  // the queue. The call returns 1 when the event was queued, 0 when a filter dropped it and a
  // negative number on failure.
  void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  // Addressed to the main form's window. A non-zero `repeat` marks the event as the keyboard's own
  // repetition of a held key.
  SDL_Event Key(Uint32 type, SDL_Keycode sym, Uint8 repeat = 0, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(SdlOf(*main_));
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
  }
  // SDL's text event holds a short fixed buffer of UTF-8; SDL_strlcpy cuts a longer text to fit
  // and ends it with a zero.
  SDL_Event Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(SdlOf(*main_));
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
  }
  // The position is in pixels of the window, not of the form. SDL's own click count stays 0, so a
  // double click in these tests has to be recognised from the presses themselves.
  SDL_Event Mouse(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(SdlOf(*main_));
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  SDL_Event WindowEvent(TForm& form, Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(SdlOf(form));
    e.window.event = what;
    return e;
  }
  // Showing activates the form and queues SDL events. They are handled here and their entries
  // dropped, so a test's expected list need not begin with "activate Main".
  void ShowMain() {
    main_->Show();
    app_->ProcessMessages();
    events.clear();
  }
  // With no buffer given, a peek just counts the queued events of the types from `first` to
  // `last`, both included, and removes none.
  int Waiting(Uint32 first, Uint32 last) {
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, first, last);
  }

  // TearDown resets this by hand. Left to the destructor, it would go after messages_, which is
  // declared later and so destroyed earlier, although StartApplication was handed that list.
  std::unique_ptr<TApplication> app_;
  TMainForm* main_ = nullptr;
  std::vector<std::string> messages_;
};

bool In(const TRect& r, int x, int y) {
  return r.Contains(x, y);
}

TEST_F(Window, AnExposedWindowRepaintsEverything) {
  main_->Show();
  // The marker goes on after the form is shown and before the picture is loaded, so what the
  // snapshot shows there must come from painting done later.
  FillSurface(*main_, kMarker);
  const auto bytes = PatternBmp(30, 10);
  TImage* wide = main_->FindComponent("Wide");
  wide->Picture()->LoadFromMemory(bytes, "bmp", "pattern.bmp");
  Push(WindowEvent(*main_, SDL_WINDOWEVENT_EXPOSED));
  app_->ProcessMessages();
  const TRect r = wide->BoundsRect();
  // The pattern is counted from the control's own corner: Wide lies at 5,20, so window pixel 6,21
  // must be Pattern(1, 1). Everything outside it must be background.
  ExpectWindow(*main_,
               [&](int x, int y) { return In(r, x, y) ? Pattern(x - r.Left, y - r.Top) : kBack; });
}

// --- Mouse semantics ---------------------------------------------------------------------------

TEST_F(Window, SdlPressesCloseTogetherMakeADoubleClick) {
  ShowMain();  // a form that is not shown takes no input
  // Pushed events carry the time they were pushed: these are all within a few milliseconds.
  for (const SDL_Event& e : {Mouse(SDL_MOUSEBUTTONDOWN, 7, 6), Mouse(SDL_MOUSEBUTTONUP, 7, 6),
                             Mouse(SDL_MOUSEBUTTONDOWN, 8, 7), Mouse(SDL_MOUSEBUTTONUP, 8, 7),
                             Mouse(SDL_MOUSEBUTTONDOWN, 8, 7), Mouse(SDL_MOUSEBUTTONUP, 8, 7)}) {
    Push(e);
  }
  app_->ProcessMessages();
  // Pic lies at 5,5, so a press at 7,6 is reported as 2,1. The third press is as close to the
  // second as the second was to the first, yet it clicks: a finished pair is not carried on into
  // another.
  EXPECT_EQ(events, (std::vector<std::string>{"down Pic left 2,1", "click Pic",
                                              "down Pic left 3,2",  // second press: no click
                                              "down Pic left 3,2", "click Pic"}));

  events.clear();
  // Far apart, or with another button in between: single clicks.
  for (const SDL_Event& e :
       {Mouse(SDL_MOUSEBUTTONDOWN, 6, 21), Mouse(SDL_MOUSEBUTTONUP, 6, 21),
        Mouse(SDL_MOUSEBUTTONDOWN, 30, 21), Mouse(SDL_MOUSEBUTTONUP, 30, 21),
        Mouse(SDL_MOUSEBUTTONDOWN, 30, 21, SDL_BUTTON_RIGHT),
        Mouse(SDL_MOUSEBUTTONUP, 30, 21, SDL_BUTTON_RIGHT), Mouse(SDL_MOUSEBUTTONDOWN, 30, 21),
        Mouse(SDL_MOUSEBUTTONUP, 30, 21), Mouse(SDL_MOUSEBUTTONDOWN, 30, 21, SDL_BUTTON_X1),
        Mouse(SDL_MOUSEBUTTONUP, 30, 21, SDL_BUTTON_X1)}) {
    Push(e);
  }
  app_->ProcessMessages();
  // The second press is 24 pixels from the first, too far for a pair. The right press is reported
  // but makes no click, and it parts the two left presses at 30,21, so both click. The X1 button
  // leaves no entry at all.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "down Wide left 1,1", "click Wide", "down Wide left 25,1", "click Wide",
                        "down Wide right 25,1", "down Wide left 25,1", "click Wide"}));
}

// --- Keyboard ------------------------------------------------------------------------------------

TEST_F(Window, CharactersAndEnterBecomeKeyPresses) {
  ShowMain();  // a form that is not shown takes no input
  // A printable key reaches the form through its text event, so the key-down of 1 must add nothing
  // or the character would count twice. Enter sends no text here and has to come from its
  // key-down. The literal is split because "\xA52" would be read as one escape.
  for (const SDL_Event& e : {Text("1!"), Key(SDL_KEYDOWN, SDLK_1), Key(SDL_KEYDOWN, SDLK_RETURN),
                             Key(SDL_KEYDOWN, SDLK_KP_ENTER, 1), Key(SDL_KEYDOWN, SDLK_RETURN, 1),
                             Text("\xC3\xA5"
                                  "2"),
                             Text(" "), Key(SDL_KEYDOWN, SDLK_F1)}) {
    Push(e);
  }
  app_->ProcessMessages();
  // "1!" gives 49 and 33, the three Enter presses give 13 each, repeats included, and "2" and the
  // space give 50 and 32. The two-byte letter before the "2" and F1 give nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"key 49", "key 33", "key 13", "key 13", "key 13",
                                              "key 50", "key 32"}));
}

TEST_F(Window, KeyReleasesCarryTheOldVirtualKeyCodes) {
  ShowMain();  // a form that is not shown takes no input
  // Letters have the codes of their capitals: SDLK_a is 97 but is reported as 0x41, which is 65.
  // Both Enter keys share one code. A key without a code here, such as F13, is still reported,
  // with 0.
  const std::vector<std::pair<SDL_Keycode, int>> cases = {
      {SDLK_F1, 0x70},       {SDLK_F2, 0x71},    {SDLK_F12, 0x7B},    {SDLK_RETURN, 0x0D},
      {SDLK_KP_ENTER, 0x0D}, {SDLK_SPACE, 0x20}, {SDLK_0, 0x30},      {SDLK_9, 0x39},
      {SDLK_a, 0x41},        {SDLK_z, 0x5A},     {SDLK_ESCAPE, 0x1B}, {SDLK_LSHIFT, 0},
      {SDLK_F13, 0}};
  std::vector<std::string> expected;
  for (const auto& [sym, vk] : cases) {
    Push(Key(SDL_KEYUP, sym));
    expected.push_back("keyup " + std::to_string(vk));
  }
  // The shift state comes with the event itself, so no separate press of Shift has to be sent.
  // 0x70 is 112.
  Push(Key(SDL_KEYUP, SDLK_F1, 0, KMOD_LSHIFT));
  expected.push_back("keyup 112 shift");
  app_->ProcessMessages();
  EXPECT_EQ(events, expected);
}

TEST_F(Window, FlushKeyboardDropsKeysAndCharactersButKeepsTheMouse) {
  ShowMain();  // a form that is not shown takes no input
  for (const SDL_Event& e : {Key(SDL_KEYDOWN, SDLK_RETURN), Text("1"), Key(SDL_KEYUP, SDLK_RETURN),
                             Mouse(SDL_MOUSEBUTTONDOWN, 7, 6), Key(SDL_KEYDOWN, SDLK_SPACE, 1),
                             Mouse(SDL_MOUSEBUTTONUP, 7, 6), Text("2")}) {
    Push(e);
  }
  app_->FlushKeyboard();
  // SDL numbers the key and text events in one run, so this range takes in key-down, key-up and
  // text input together. The counting comes before ProcessMessages, which would empty the queue
  // and hide what the flush left behind.
  EXPECT_EQ(Waiting(SDL_KEYDOWN, SDL_TEXTEDITING_EXT), 0);
  EXPECT_EQ(Waiting(SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP), 2);
  app_->ProcessMessages();
  EXPECT_EQ(events, (std::vector<std::string>{"down Pic left 2,1", "click Pic"}));
}

// --- Activation and closing ----------------------------------------------------------------------

TEST_F(Window, ActivationRunsWhenAnotherFormOfTheProgramBecomesActive) {
  TSecondForm* second = nullptr;
  app_->CreateForm(second);
  events.clear();
  main_->Show();
  EXPECT_TRUE(main_->Visible());
  second->Show();
  main_->SetFocus();
  main_->SetFocus();  // already active: nothing
  Push(WindowEvent(*main_, SDL_WINDOWEVENT_FOCUS_LOST));
  Push(WindowEvent(*main_, SDL_WINDOWEVENT_FOCUS_GAINED));  // back from another program
  app_->ProcessMessages();
  Push(WindowEvent(*second, SDL_WINDOWEVENT_FOCUS_GAINED));  // the user clicks into it
  app_->ProcessMessages();
  second->Hide();  // the main form takes over
  // In order: main shown, second shown, focus set back to main, click into second, second hidden.
  // The repeated SetFocus and the focus lost to and regained from another program add nothing,
  // since the active form of the program did not change.
  EXPECT_EQ(events, (std::vector<std::string>{"activate Main", "activate Second", "activate Main",
                                              "activate Second", "activate Main"}));
}

// The desktop hides a shown window by its own means (its minimise box), which the program learns
// only from SDL: SDL_HideWindow behind the toolkit's back stands for it here.
TEST_F(Window, AFormTheDesktopHidCountsAsHiddenAndItsNextShowingShowsAndPlacesIt) {
  TSecondForm* second = nullptr;
  app_->CreateForm(second);
  main_->Show();
  second->Show();
  main_->SetFocus();
  app_->ProcessMessages();
  events.clear();

  // The form learns of this only when ProcessMessages handles SDL's hidden event, so Visible is
  // asked after that call.
  SDL_HideWindow(SdlOf(*second));
  app_->ProcessMessages();
  EXPECT_FALSE(second->Visible());
  EXPECT_TRUE(main_->Visible());
  // Shown again, it becomes the active one again, which places it.
  second->Show();
  EXPECT_TRUE(second->Visible());
  EXPECT_FALSE(SDL_GetWindowFlags(SdlOf(*second)) & SDL_WINDOW_HIDDEN);
  EXPECT_EQ(events, (std::vector<std::string>{"activate Second"}));

  // The echoes of the program's own hide and show, handled late, change nothing.
  second->Hide();
  // Both calls are made before their SDL events are handled. Taken at face value, the late hidden
  // event would mark a form hidden that is on the screen.
  second->Show();
  app_->ProcessMessages();
  EXPECT_TRUE(second->Visible());
  second->Hide();
  app_->ProcessMessages();
  EXPECT_FALSE(second->Visible());
  // The form was hidden by the program, not by the desktop, so a shown event must not bring it
  // back. A form the desktop hid does come back this way, as the next test checks.
  SDL_ShowWindow(SdlOf(*second));  // an old SHOWN of a window the program hid
  app_->ProcessMessages();
  EXPECT_FALSE(second->Visible());
}

TEST_F(Window, TheMainFormTheDesktopHidPlaysOnOnceTheDesktopShowsItAgain) {
  ShowMain();
  SDL_HideWindow(SdlOf(*main_));
  // Queued behind the hidden event, so the form is already hidden when the character is handled.
  Push(Text("1"));
  app_->ProcessMessages();
  EXPECT_FALSE(main_->Visible());
  // The streamed text is evaluated only when the check fails, and then the list has an entry;
  // front() on an empty list would be undefined.
  EXPECT_TRUE(events.empty()) << "a hidden form takes no input: " << events.front();

  SDL_ShowWindow(SdlOf(*main_));  // the desktop shows it again
  Push(WindowEvent(*main_, SDL_WINDOWEVENT_FOCUS_GAINED));
  Push(Text("2"));
  app_->ProcessMessages();
  EXPECT_TRUE(main_->Visible());
  // The "1" typed while the form was hidden is dropped, not kept for later: only "2", code 50,
  // arrives.
  EXPECT_EQ(events, (std::vector<std::string>{"activate Main", "key 50"}));
}

TEST_F(Window, AHiddenFormMakesItsWindowOnlyWhenItIsNeeded) {
  TSecondForm* second = nullptr;
  app_->CreateForm(second);
  // SDL gives no window the number 0, so 0 can stand for "no window yet".
  EXPECT_EQ(Sdl(second).WindowId(), 0u) << "created hidden: no platform window yet";
  main_->Show();
  events.clear();
  // A window event that names no window belongs to none, not to a form without a window.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  Push(close);
  app_->ProcessMessages();
  EXPECT_TRUE(events.empty()) << events.front();
  EXPECT_EQ(Sdl(second).WindowId(), 0u);
  // At scale 1 the window is as wide as the form's client area, so the two widths can be compared
  // directly.
  EXPECT_EQ(second->BoundsRect().Width, second->ClientWidth()) << "asking where it is makes it";
  EXPECT_NE(Sdl(second).WindowId(), 0u);
}

TEST_F(Window, SdlsCloseOfAWindowClosesItsForm) {
  TSecondForm* second = nullptr;
  app_->CreateForm(second);
  second->Show();
  Push(WindowEvent(*second, SDL_WINDOWEVENT_CLOSE));
  app_->ProcessMessages();
  EXPECT_FALSE(second->Visible());
  EXPECT_FALSE(app_->Terminated());

  events.clear();
  // Queued before Run is called, so that the loop finds a reason to end; without it the test would
  // not return. Closing the second form above only hid it, while closing the main form ends the
  // program.
  Push(WindowEvent(*main_, SDL_WINDOWEVENT_CLOSE));
  app_->Run();  // shows the main form, handles the close, returns
  EXPECT_TRUE(app_->Terminated());
  EXPECT_EQ(events, (std::vector<std::string>{"activate Main", "close Main"}));
}

// The main form has not been shown here: a quit request closes it all the same and ends the
// program.
TEST_F(Window, QuitClosesTheMainForm) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  app_->ProcessMessages();
  EXPECT_TRUE(app_->Terminated());
  EXPECT_EQ(events, (std::vector<std::string>{"close Main"}));
}

// --- Services ------------------------------------------------------------------------------------

TEST(SdlFailure, NamesTheCallAndSdlsReasonOrThatItGaveNone) {
  // SDL keeps its last error text until it is replaced or cleared, so the case without a reason
  // clears it first. The reason goes through "%s" so that a percent sign in it is not taken for a
  // format. The last return makes a call that does not throw show up as a wrong message.
  const auto message = [](const char* reason) {
    if (reason) {
      SDL_SetError("%s", reason);
    } else {
      SDL_ClearError();
    }
    try {
      desktop::SdlFailed("SDL_CreateWindow");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(message("Couldn't find matching GLX visual"),
            "SDL_CreateWindow failed: Couldn't find matching GLX visual");
  EXPECT_EQ(message(nullptr), "SDL_CreateWindow failed: SDL gave no reason");
}

TEST_F(Window, ExeFolderIsTheFolderOfTheRunningProgram) {
  const std::string folder = app_->ExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), PathDelim);
  // /proc/self/exe is Linux's link to the running program. Both sides are made canonical, so links
  // in the path and the delimiter at the end of the folder make no difference.
  EXPECT_EQ(std::filesystem::canonical(folder),
            std::filesystem::canonical("/proc/self/exe").parent_path());
}

// --- On a high-density screen ------------------------------------------------------------------

// Every screen pixel of `shot` is the pixel of `logical` it lies in.
void ExpectEnlarged(const TBitmap& shot, const TBitmap& logical, int s) {
  ASSERT_EQ(shot.Width(), logical.Width() * s);
  ASSERT_EQ(shot.Height(), logical.Height() * s);
  int wrong = 0;
  for (int y = 0; y < shot.Height(); ++y) {
    for (int x = 0; x < shot.Width(); ++x) {
      if (shot.Pixel(x, y) != logical.Pixel(x / s, y / s) && ++wrong <= 5) {
        ADD_FAILURE() << "at scale " << s << ", screen pixel " << x << "," << y << ": " << std::hex
                      << shot.Pixel(x, y) << " instead of " << logical.Pixel(x / s, y / s);
      }
    }
  }
}

// The same scene at scale s: shown, one control repainted at once, one in the ordinary paint.
TBitmap PaintedAt(int s) {
  // Set before the application and the form exist, so that the window is made at this scale from
  // the start.
  desktop::OverrideScale(s);
  TApplication app;
  Application = &app;
  app.Initialize();
  app.SetMessageSink([](const std::string&, const std::string&) {});
  TMainForm* form = nullptr;
  app.CreateForm(form);
  form->Show();
  const auto wide = PatternBmp(14, 4);
  form->FindComponent("Pic")->Picture()->LoadFromMemory(wide, "bmp", "pattern.bmp");
  // Pic is painted by this call at once, while Wide gets its picture afterwards and waits for
  // ProcessMessages. One snapshot thus covers both ways of painting.
  form->FindComponent("Pic")->Refresh();
  const auto strip = PatternBmp(30, 10);
  form->FindComponent("Wide")->Picture()->LoadFromMemory(strip, "bmp", "strip.bmp");
  app.ProcessMessages();
  int w = 0, h = 0;
  SDL_GetWindowSize(SdlOf(*form), &w, &h);
  // EXPECT and not ASSERT: a fatal check returns without a value, which a function returning a
  // bitmap cannot do. It also lets the clean-up below run.
  EXPECT_EQ(w, 60 * s);
  EXPECT_EQ(h, 40 * s);
  EXPECT_EQ(form->ClientWidth(), 60) << "the form keeps its own pixels";
  EXPECT_EQ(form->BoundsRect().Width, 60 * s) << "its window is as large as it shows";
  TBitmap shot = form->Snapshot();
  // The application is a local object and dies on return, so the global pointer is cleared first;
  // the scale is put back so that later tests do not inherit it.
  Application = nullptr;
  desktop::OverrideScale(0);
  return shot;
}

TEST(ScaledWindow, APaintedFormIsItsOwnPictureEnlargedBlockByBlock) {
  const TBitmap logical = PaintedAt(1);
  ASSERT_EQ(logical.Width(), 60);
  // Makes sure that both pictures are really in the reference: two blank forms would also pass as
  // enlargements of each other. Pic begins at 5,5 and Wide at 5,20.
  EXPECT_EQ(logical.Pixel(5, 5), Pattern(0, 0));
  EXPECT_EQ(logical.Pixel(6, 21), Pattern(1, 1));
  for (int s : {2, 3}) ExpectEnlarged(PaintedAt(s), logical, s);
}

class ScaledInput : public Window, public ::testing::WithParamInterface<int> {
 protected:
  // The scale must be set before the base class creates the main form, and is given back only
  // after the base class has taken it down.
  void SetUp() override {
    desktop::OverrideScale(GetParam());
    Window::SetUp();
  }
  void TearDown() override {
    Window::TearDown();
    desktop::OverrideScale(0);
  }
};

TEST_P(ScaledInput, ScreenPointsMapBackToTheControlUnderThem) {
  const int s = GetParam();
  ASSERT_EQ(Sdl(main_).Scale(), s);
  main_->Show();
  events.clear();
  // A click from one corner of a control to the opposite one is a click on it.
  const TRect pic = main_->FindComponent("Pic")->BoundsRect();
  // Press and release are on the first and the last screen pixel of the control. At scale 2 the
  // press is at 10,10 and must be reported as 0,0 in the control's own pixels.
  Push(Mouse(SDL_MOUSEBUTTONDOWN, pic.Left * s, pic.Top * s));
  Push(Mouse(SDL_MOUSEBUTTONUP, pic.Right() * s - 1, pic.Bottom() * s - 1));
  app_->ProcessMessages();
  EXPECT_EQ(events, (std::vector<std::string>{"down Pic left 0,0", "click Pic"}));

  // Presses at every edge of the two controls that take them, inside and just outside; each
  // one far from the last so that none makes a double click.
  struct Probe {
    int x, y;  // screen pixels of the window
    std::string seen;
  };
  const TRect wide = main_->FindComponent("Wide")->BoundsRect();
  std::vector<Probe> probes;
  for (const TRect& r : {pic, wide}) {
    const std::string name = r == pic ? "Pic" : "Wide";
    const auto at = [&](int x, int y) {
      return "down " + name + " left " + std::to_string(x) + "," + std::to_string(y);
    };
    // `rr` and `b` are one past the last screen pixel. At scale 3 Wide's left edge of 5 becomes
    // 15: screen columns 15 to 17 are the control's column 0, 18 is column 1, and 14 is outside.
    const int l = r.Left * s, t = r.Top * s, rr = r.Right() * s, b = r.Bottom() * s;
    probes.push_back({l, t, at(0, 0)});
    probes.push_back({rr - 1, t, at(r.Width - 1, 0)});
    probes.push_back({l, b - 1, at(0, r.Height - 1)});
    probes.push_back({rr - 1, b - 1, at(r.Width - 1, r.Height - 1)});
    probes.push_back({l + s - 1, t + s - 1, at(0, 0)});  // the last screen pixel of the first
    probes.push_back({l + s, t + s, at(1, 1)});
    probes.push_back({l - 1, t, ""});  // left of it: the background, which takes no press
    probes.push_back({l, t - 1, ""});
    probes.push_back({rr, b - 1, ""});
    probes.push_back({rr - 1, b, ""});
  }
  probes.push_back({-1, -1, ""});  // outside the window
  for (const Probe& p : probes) {
    // A press of another button on the form's last pixel, handled and forgotten before the probe.
    // Neighbouring probes can be a pixel apart and would otherwise pair up, losing the second
    // one's click.
    Push(Mouse(SDL_MOUSEBUTTONDOWN, 59 * s, 39 * s, SDL_BUTTON_RIGHT));  // breaks up pairs
    app_->ProcessMessages();
    events.clear();
    Push(Mouse(SDL_MOUSEBUTTONDOWN, p.x, p.y));
    Push(Mouse(SDL_MOUSEBUTTONUP, p.x, p.y));
    app_->ProcessMessages();
    std::vector<std::string> expected;
    if (!p.seen.empty()) {
      // Takes the control's name out of the expected text: in "down Pic left 0,0" it starts at 5
      // and the next space is at 8, so three characters give "click Pic".
      expected = {p.seen, "click " + p.seen.substr(5, p.seen.find(' ', 5) - 5)};
    }
    EXPECT_EQ(events, expected) << "screen pixel " << p.x << "," << p.y << " at scale " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledInput, ::testing::Values(1, 2, 3));

TEST(ScaledWindow, FormsThatDoNotFitTogetherAtTheDesktopsScaleShareASmallerOne) {
  // The headless screen is 1024 x 768: one 60 x 40 form fits at 16; two, the first centred and
  // the second beside it, only at 5.
  desktop::OverrideScale(16);
  TApplication app;
  Application = &app;
  app.Initialize();
  TMainForm* main = nullptr;
  app.CreateForm(main);
  // 60 x 40 at 16 is 960 x 640, which the screen can hold.
  EXPECT_EQ(Sdl(main).Scale(), 16);
  TSecondForm* second = nullptr;
  app.CreateForm(second);
  for (TForm* f : {static_cast<TForm*>(main), static_cast<TForm*>(second)}) {
    int w = 0, h = 0;
    SDL_GetWindowSize(SdlOf(*f), &w, &h);
    // At 5 a form is 300 wide and the centred one leaves 362 pixels on either side, enough for the
    // other. At 6 it is 360 wide and leaves only 332. The form already made is brought down as
    // well, so both are checked after the second is created.
    EXPECT_EQ(Sdl(f).Scale(), 5) << f->Name();
    EXPECT_EQ(w, 300) << f->Name();
    EXPECT_EQ(h, 200) << f->Name();
  }
  Application = nullptr;
  desktop::OverrideScale(0);
}

TEST_F(Window, AMonitorOfAnotherDpiRepaintsTheShownFormAtItsScale) {
  main_->Show();
  const auto strip = PatternBmp(30, 10);
  main_->FindComponent("Wide")->Picture()->LoadFromMemory(strip, "bmp", "strip.bmp");
  app_->ProcessMessages();
  const TBitmap logical = main_->Snapshot();
  const TRect before = main_->BoundsRect();
  // A scale of 1 stands for 96 dpi: 192 gives 2, and 300, which is 3.125 times as much, gives 3.
  // The last step goes back to 1, so shrinking is tried too.
  for (const auto& [dpi, s] : std::vector<std::pair<int, int>>{{192, 2}, {300, 3}, {96, 1}}) {
    desktop::MonitorDpiChanged(Sdl(main_), dpi);
    app_->ProcessMessages();  // the window asks to be painted again, as an expose would
    EXPECT_EQ(Sdl(main_).Scale(), s) << dpi;
    const TRect now = main_->BoundsRect();
    // Only the corner is compared, since the size of the window changes with the scale.
    EXPECT_EQ(std::make_pair(now.Left, now.Top), std::make_pair(before.Left, before.Top))
        << "it stays where it was, at " << dpi << " dpi";
    ExpectEnlarged(main_->Snapshot(), logical, s);
  }
}

}  // namespace
}  // namespace tk
