// core_test.cpp — the toolkit's core against a back end in memory: layouts, composition,
// painting, input routing, focus, placement, closing, messages and waits.
#include <gtest/gtest.h>

#include <functional>

#include "bmp_builder.h"
#include "fake_backend.h"
#include "form_fixture.h"
#include "toolkit.h"
#include "window.h"

namespace tk {
namespace {

using backend::TEvent;
using test::Fake;
using test::TFakeWindow;

constexpr std::uint32_t kGround = 0xF0F0F0;
using test::ButtonName;
using test::events;
using test::kBack;
using test::NameOf;
using test::Pattern;
using test::PatternBmp;

TFormLayout Layout(const char* name) {
  TFormLayout l = test::Layout(name);
  l.Position = TPosition::poScreenCenter;
  return l;
}

class TTestForm : public TForm {
 public:
  explicit TTestForm(const TFormLayout& layout) : TForm(layout) {
    Publish("Create", TNotifyEvent([](TObject* s) { events.push_back("create " + NameOf(s)); }));
    Publish("Activate", TNotifyEvent([this](TObject* s) {
              events.push_back("activate " + NameOf(s));
              if (placeOnActivate) SetOuterPosition(300, 200);
            }));
    Publish("Click", TNotifyEvent([](TObject* s) { events.push_back("click " + NameOf(s)); }));
    Publish("Down", TMouseEvent([](TObject* s, TMouseButton b, TShiftState, int x, int y) {
              events.push_back("down " + NameOf(s) + " " + ButtonName(b) + " " + std::to_string(x) +
                               "," + std::to_string(y));
            }));
    Publish("KeyPress", TKeyPressEvent([this](TObject*, char& k) {
              events.push_back(Name() + " key " + std::to_string(static_cast<unsigned char>(k)));
            }));
    Publish(
        "KeyUp", TKeyEvent([this](TObject*, std::uint16_t& k, TShiftState shift) {
          events.push_back(Name() + " keyup " + std::to_string(k) + (shift.Shift ? " shift" : ""));
        }));
    Publish("Close", TCloseEvent([this](TObject* s, TCloseAction& a) {
              events.push_back("close " + NameOf(s));
              if (keepOpen) a = TCloseAction::caNone;
            }));
    Loaded();
  }
  bool keepOpen = false;
  bool placeOnActivate = false;
};

struct TMainForm : TTestForm {
  TMainForm() : TTestForm(Layout("Main")) {}
};
struct TSecondForm : TTestForm {
  TSecondForm() : TTestForm(Layout("Second")) {}
};

TFakeWindow& FakeOf(const TForm& form) {
  return static_cast<TFakeWindow&>(*form.Platform().window);
}

TEvent Mouse(TEvent::TKind kind, const TForm* form, int x, int y,
             TMouseButton button = TMouseButton::mbLeft, std::uint32_t time = 0) {
  TEvent e;
  e.Kind = kind;
  e.Window = form ? form->Platform().window.get() : nullptr;
  e.X = x;
  e.Y = y;
  e.Button = button;
  e.Time = time;
  return e;
}
TEvent Down(const TForm* form, int x, int y, std::uint32_t time,
            TMouseButton button = TMouseButton::mbLeft) {
  return Mouse(TEvent::evMouseDown, form, x, y, button, time);
}
TEvent Up(const TForm* form, int x, int y, TMouseButton button = TMouseButton::mbLeft) {
  return Mouse(TEvent::evMouseUp, form, x, y, button);
}
TEvent Char(char c, const TForm* form = nullptr) {
  TEvent e;
  e.Kind = TEvent::evKeyPress;
  e.Window = form ? form->Platform().window.get() : nullptr;
  e.Char = c;
  return e;
}
TEvent KeyUp(std::uint16_t key) {
  TEvent e;
  e.Kind = TEvent::evKeyUp;
  e.Key = key;
  return e;
}
TEvent WindowEvent(TEvent::TKind kind, const TForm* form) {
  TEvent e;
  e.Kind = kind;
  e.Window = form ? form->Platform().window.get() : nullptr;
  return e;
}

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    Fake().Reset();
    app_ = test::StartApplication(messages_);
    app_->CreateForm(main_);
    events.clear();
  }
  void TearDown() override {
    app_.reset();
    Application = nullptr;
    EXPECT_TRUE(Fake().windows.empty()) << "every window goes with its form";
  }

  // What the form's window was given, pixel by pixel.
  void ExpectPicture(const TForm& form, const std::function<std::uint32_t(int, int)>& expected) {
    const TBitmap& shot = FakeOf(form).picture;
    int wrong = 0;
    for (int y = 0; y < shot.Height(); ++y) {
      for (int x = 0; x < shot.Width(); ++x) {
        if (shot.Pixel(x, y) != expected(x, y) && ++wrong <= 5) {
          ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << shot.Pixel(x, y)
                        << " instead of " << expected(x, y);
        }
      }
    }
  }
  // Shows the main form and forgets what that painted.
  void ShowMain() {
    main_->Show();
    FakeOf(*main_).presented.clear();
    FakeOf(*main_).log.clear();
    events.clear();
  }

  std::unique_ptr<TApplication> app_;
  TMainForm* main_ = nullptr;
  std::vector<std::string> messages_;
};

// --- Layouts -------------------------------------------------------------------------------------

TEST_F(Core, AFormIsBuiltFromItsLayoutAndSizedByItsControls) {
  EXPECT_EQ(events, std::vector<std::string>{})
      << "OnCreate ran in CreateForm, before SetUp's clear";
  EXPECT_EQ(main_->Name(), "Main");
  EXPECT_EQ(main_->Caption(), "Main");
  EXPECT_EQ(main_->ClientWidth(), 60) << "auto-size takes the extent of the controls";
  EXPECT_EQ(main_->ClientHeight(), 40);
  EXPECT_FALSE(main_->Visible());
  ASSERT_EQ(main_->Controls().size(), 4u);
  EXPECT_EQ(main_->Controls()[0]->Picture()->Width(), 60);
  EXPECT_TRUE(main_->Controls()[1]->Picture()->Empty());
  const backend::TWindowSpec& spec = FakeOf(*main_).spec;
  EXPECT_EQ(spec.ClientWidth, 60);
  EXPECT_TRUE(spec.Centred);

  struct Case {
    const char* name;
    bool autoSize;
    int width, height;
    std::vector<TControlLayout> controls;
    int wantWidth, wantHeight;
  };
  const std::vector<Case> cases = {
      {"designed size", false, 70, 50, {{"A", {0, 0, 10, 10}}}, 70, 50},
      {"auto-size beyond the designed size", true, 5, 5, {{"A", {3, 4, 10, 20}}}, 13, 24},
      {"auto-size over controls in any order",
       true,
       0,
       0,
       {{"A", {0, 30, 5, 5}}, {"B", {40, 0, 5, 5}}},
       45,
       35},
      {"no controls, no size: one pixel", true, 0, 0, {}, 1, 1},
      {"a designed size of nothing", false, 0, -3, {}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFormLayout l;
    l.Name = "Sized";
    l.AutoSize = c.autoSize;
    l.ClientWidth = c.width;
    l.ClientHeight = c.height;
    l.Controls = c.controls;
    TForm form(l);
    EXPECT_EQ(form.ClientWidth(), c.wantWidth);
    EXPECT_EQ(form.ClientHeight(), c.wantHeight);
  }
}

TEST_F(Core, FindComponentIgnoresLetterCase) {
  TImage* pic = main_->Controls()[1].get();
  for (const char* name : {"Pic", "pic", "PIC", "pIc"}) EXPECT_EQ(main_->FindComponent(name), pic);
  for (const char* name : {"Pi", "Pics", "", "Pic "}) {
    EXPECT_EQ(main_->FindComponent(name), nullptr) << '"' << name << '"';
  }
}

TEST_F(Core, ALayoutNamingAnUnpublishedHandlerIsRejected) {
  struct TBadForm : TForm {
    TBadForm()
        : TForm([] {
            TFormLayout l = Layout("Bad");
            l.Controls[1].OnClick = "NoSuchHandler";
            return l;
          }()) {
      Loaded();
    }
  };
  try {
    TBadForm bad;
    ADD_FAILURE() << "built";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchHandler"), std::string::npos) << e.what();
  }
}

// --- Composition and painting --------------------------------------------------------------------

TEST_F(Core, AFormNeverShownComposesNothing) {
  const auto bytes = PatternBmp(10, 8);
  main_->FindComponent("Pic")->Picture()->LoadFromMemory(bytes, "bmp", "pattern.bmp");
  main_->FindComponent("Pic")->Refresh();
  app_->ProcessMessages();
  EXPECT_TRUE(FakeOf(*main_).presented.empty());
  // Its snapshot is what its window would show, at the window's scale: nothing yet.
  FakeOf(*main_).scale = 2;
  const TBitmap shot = main_->Snapshot();
  ASSERT_EQ(shot.Width(), 120);
  ASSERT_EQ(shot.Height(), 80);
  EXPECT_EQ(shot.Pixel(119, 79), 0u);
  // The first showing composes all of it.
  ShowMain();
  EXPECT_EQ(main_->Snapshot().Pixel(5 * 2, 5 * 2), Pattern(0, 0));
  EXPECT_EQ(main_->Snapshot().Pixel(119, 79), kBack);
}

TEST_F(Core, TheFirstShowingPresentsTheWholeFormOnceBeforeOrAfterShowingAsThePlatformPlaces) {
  for (const bool placesFirst : {true, false}) {
    SCOPED_TRACE(placesFirst ? "placed while hidden" : "placed once shown");
    TSecondForm* second = nullptr;
    app_->CreateForm(second);
    FakeOf(*second).placesWhileHidden = placesFirst;
    second->Show();
    second->Show();  // shown already: nothing
    const std::vector<std::string> expected = placesFirst
                                                  ? std::vector<std::string>{"present", "show"}
                                                  : std::vector<std::string>{"show", "present"};
    EXPECT_EQ(FakeOf(*second).log, expected);
    EXPECT_EQ(FakeOf(*second).presented, (std::vector<TRect>{{0, 0, 60, 40}}));
    ExpectPicture(*second, [](int, int) { return kBack; });
  }
}

TEST_F(Core, RefreshComposesTheControlClippedOverWhatLiesBelowAndHandlesNothing) {
  ShowMain();
  TImage holder;
  const auto wide = PatternBmp(14, 4);  // wider than its control, lower than it
  holder.Picture()->LoadFromMemory(wide, "bmp", "pattern.bmp");
  TImage* pic = main_->FindComponent("Pic");
  pic->Picture()->Assign(*holder.Picture());
  Fake().Queue(Down(main_, 7, 7, 0));
  pic->Refresh();
  EXPECT_EQ(Fake().events.size(), 1u) << "Refresh must not handle events";
  EXPECT_TRUE(events.empty());
  const TRect r = pic->BoundsRect();
  EXPECT_EQ(FakeOf(*main_).presented, std::vector<TRect>{r}) << "its own rectangle alone";
  ExpectPicture(*main_, [&](int x, int y) {
    if (r.Contains(x, y) && y - r.Top < 4) return Pattern(x - r.Left, y - r.Top);
    return kBack;  // below the picture and beside it: the background control
  });

  // A control is painted over what lies below it, and the controls above it are not.
  main_->FindComponent("Back")->Refresh();
  ExpectPicture(*main_, [&](int, int) { return kBack; });
}

TEST_F(Core, AssignmentsWaitForTheNextOrdinaryPaintEachRectangleOnce) {
  ShowMain();
  const auto bytes = PatternBmp(10, 8);
  TImage* pic = main_->FindComponent("Pic");
  TImage* wide = main_->FindComponent("Wide");
  for (int i = 0; i < 100; ++i) {
    pic->Picture()->LoadFromMemory(bytes, "bmp", "pattern.bmp");
    wide->Picture()->Clear();
  }
  EXPECT_TRUE(FakeOf(*main_).presented.empty()) << "assigning alone paints nothing yet";
  app_->ProcessMessages();
  EXPECT_EQ(FakeOf(*main_).presented, (std::vector<TRect>{pic->BoundsRect(), wide->BoundsRect()}));
  const TRect r = pic->BoundsRect();
  ExpectPicture(*main_, [&](int x, int y) {
    return r.Contains(x, y) ? Pattern(x - r.Left, y - r.Top) : kBack;
  });
  EXPECT_GE(FakeOf(*main_).flushes, 1) << "what was painted goes to the screen";

  FakeOf(*main_).presented.clear();
  app_->ProcessMessages();
  EXPECT_TRUE(FakeOf(*main_).presented.empty()) << "nothing new: nothing painted";
}

TEST_F(Core, ARepaintEventPaintsEverythingOnceWhateverWasWaiting) {
  ShowMain();
  main_->FindComponent("Pic")->Picture()->LoadFromMemory(PatternBmp(10, 8), "bmp", "p.bmp");
  Fake().Queue(WindowEvent(TEvent::evRepaint, main_));
  main_->FindComponent("Wide")->Picture()->Clear();
  app_->ProcessMessages();
  EXPECT_EQ(FakeOf(*main_).presented, (std::vector<TRect>{{0, 0, 60, 40}}));
}

TEST_F(Core, TheGroundShowsWhereNoPictureLiesAndControlsOutsideTheFormAreClipped) {
  TFormLayout l;
  l.Name = "Ground";
  l.ClientWidth = 20;
  l.ClientHeight = 10;
  const auto bytes = PatternBmp(10, 10);
  const TStoredPicture overhanging{bytes, "bmp", "over.bmp"};
  l.Controls = {{"Over", {15, 5, 10, 10}, &overhanging}};
  TForm form(l);
  form.Show();
  ExpectPicture(form,
                [](int x, int y) { return x >= 15 && y >= 5 ? Pattern(x - 15, y - 5) : kGround; });
  form.Controls()[0]->Refresh();
  EXPECT_EQ(FakeOf(form).presented.back(), (TRect{15, 5, 5, 5})) << "only what lies on the form";
  form.Hide();
}

TEST_F(Core, APictureThatCannotBeDecodedDrawsNothingAndIsReportedOnce) {
  // A JPEG whose header is fine but whose data is missing: it fails on first paint.
  const std::vector<std::uint8_t> headerOnly = {
      0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03,
      0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00,
      0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  TImage* pic = main_->FindComponent("Pic");
  try {
    pic->Picture()->LoadFromMemory(headerOnly, "jpg", "broken.jpg");
  } catch (const EPictureError&) {
    GTEST_SKIP() << "this libjpeg rejects the header already";
  }
  ShowMain();
  pic->Refresh();
  pic->Refresh();
  ExpectPicture(*main_, [&](int, int) { return kBack; });
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("broken.jpg"), std::string::npos) << messages_[0];
}

TEST_F(Core, SnapshotEnlargesWhatWasComposedAtTheWindowsScale) {
  ShowMain();
  main_->FindComponent("Pic")->Picture()->LoadFromMemory(PatternBmp(10, 8), "bmp", "p.bmp");
  main_->FindComponent("Pic")->Refresh();
  FakeOf(*main_).scale = 3;
  const TBitmap shot = main_->Snapshot();
  ASSERT_EQ(shot.Width(), 180);
  ASSERT_EQ(shot.Height(), 120);
  EXPECT_EQ(shot.Pixel(5 * 3, 5 * 3), Pattern(0, 0));
  EXPECT_EQ(shot.Pixel(6 * 3 + 2, 7 * 3 + 2), Pattern(1, 2));
  EXPECT_EQ(shot.Pixel(4 * 3 + 2, 5 * 3), kBack);
}

// --- Input ---------------------------------------------------------------------------------------

struct TStep {
  bool down;
  int x, y;
  TMouseButton button = TMouseButton::mbLeft;
  bool doubleClick = false;
};

TEST_F(Core, ClicksNeedALeftPressAndReleaseOnTheSameControl) {
  const auto L = TMouseButton::mbLeft, R = TMouseButton::mbRight, M = TMouseButton::mbMiddle;
  struct Case {
    const char* name;
    std::vector<TStep> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"click", {{true, 7, 6}, {false, 8, 7}}, {"down Pic left 2,1", "click Pic"}},
      {"right press", {{true, 7, 6, R}, {false, 7, 6, R}}, {"down Pic right 2,1"}},
      {"middle press", {{true, 7, 6, M}, {false, 7, 6, M}}, {"down Pic middle 2,1"}},
      {"release elsewhere", {{true, 7, 6}, {false, 7, 25}}, {"down Pic left 2,1"}},
      {"release on the background", {{true, 7, 6}, {false, 50, 35}}, {"down Pic left 2,1"}},
      {"double click",
       {{true, 7, 6}, {false, 7, 6}, {true, 7, 6, L, true}, {false, 7, 6}},
       {"down Pic left 2,1", "click Pic", "down Pic left 2,1"}},
      {"right press during a left press",
       {{true, 7, 6}, {true, 7, 6, R}, {false, 7, 6, R}, {false, 7, 6}},
       {"down Pic left 2,1", "down Pic right 2,1", "click Pic"}},
      {"control without a press handler", {{true, 22, 6}, {false, 22, 6}}, {"click Empty"}},
      {"topmost control over the background",
       {{true, 30, 29}, {false, 34, 20}},
       {"down Wide left 25,9", "click Wide"}},
      {"outside every control", {{true, 70, 70}, {false, 70, 70}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    for (const TStep& s : c.steps) {
      if (s.down) {
        main_->DoMouseDown(s.x, s.y, s.button, {}, s.doubleClick);
      } else {
        main_->DoMouseUp(s.x, s.y, s.button, {});
      }
    }
    EXPECT_EQ(events, c.expected);
  }
}

TEST_F(Core, PressesCloseInTimeAndPlaceMakeADoubleClickOnTheirOwnClock) {
  ShowMain();
  struct Case {
    const char* name;
    std::vector<TEvent> presses;
    std::vector<std::string> expected;
  };
  const auto pair = [](const TForm* f, int x, int y, std::uint32_t t, bool raw = false,
                       TMouseButton b = TMouseButton::mbLeft) {
    TEvent d = Down(f, x, y, t, b);
    d.RawTime = raw;
    return std::vector<TEvent>{d, Up(f, x, y, b)};
  };
  const auto join = [](std::initializer_list<std::vector<TEvent>> parts) {
    std::vector<TEvent> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const TForm* m = nullptr;  // filled below: the form exists only once SetUp ran
  m = main_;
  const std::vector<Case> cases = {
      {"close together",
       join({pair(m, 7, 6, 1000), pair(m, 8, 7, 1100), pair(m, 8, 7, 1200)}),
       {"down Pic left 2,1", "click Pic", "down Pic left 3,2", "down Pic left 3,2", "click Pic"}},
      {"too late",
       join({pair(m, 7, 6, 1000), pair(m, 7, 6, 1501)}),
       {"down Pic left 2,1", "click Pic", "down Pic left 2,1", "click Pic"}},
      {"too far",
       join({pair(m, 6, 21, 1000), pair(m, 11, 21, 1010)}),
       {"down Wide left 1,1", "click Wide", "down Wide left 6,1", "click Wide"}},
      {"another button between",
       join({pair(m, 7, 6, 1000), pair(m, 7, 6, 1010, false, TMouseButton::mbRight),
             pair(m, 7, 6, 1020)}),
       {"down Pic left 2,1", "click Pic", "down Pic right 2,1", "down Pic left 2,1", "click Pic"}},
      {"one on the press's clock, one on the queue's",
       join({pair(m, 7, 6, 1000, true), pair(m, 7, 6, 1010, false)}),
       {"down Pic left 2,1", "click Pic", "down Pic left 2,1", "click Pic"}},
  };
  std::uint32_t later = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    later += 100000;  // each case far from the one before
    for (TEvent e : c.presses) {
      if (e.Kind == TEvent::evMouseDown) e.Time += later;
      Fake().Queue(e);
    }
    app_->ProcessMessages();
    EXPECT_EQ(events, c.expected);
  }
}

TEST_F(Core, KeysGoToTheirWindowOrWithoutOneToTheActiveFormWhileItIsShown) {
  TSecondForm* second = nullptr;
  app_->CreateForm(second);
  events.clear();
  for (const TEvent& e : {Char('1'), KeyUp(VK_F1)}) Fake().Queue(e);
  app_->ProcessMessages();
  EXPECT_TRUE(events.empty()) << "no form is active yet";

  main_->Show();
  second->Show();
  events.clear();
  for (const TEvent& e : {Char('\r'), KeyUp(VK_SPACE), Char('2', main_)}) Fake().Queue(e);
  app_->ProcessMessages();
  EXPECT_EQ(events, (std::vector<std::string>{"Second key 13", "Second keyup 32", "Main key 50"}));
  second->Hide();
  main_->Hide();
}

TEST_F(Core, FlushKeyboardDropsKeysButKeepsTheMouse) {
  ShowMain();
  for (const TEvent& e :
       {Char('\r'), KeyUp(VK_RETURN), Down(main_, 7, 6, 10), Char('1'), Up(main_, 7, 6)}) {
    Fake().Queue(e);
  }
  app_->FlushKeyboard();
  app_->ProcessMessages();
  EXPECT_EQ(events, (std::vector<std::string>{"down Pic left 2,1", "click Pic"}));
}

// --- Focus, placement and closing ----------------------------------------------------------------

TEST_F(Core, ActivationRunsWhenAnotherFormOfTheProgramBecomesActive) {
  for (const bool reports : {false, true}) {
    SCOPED_TRACE(reports ? "the platform reports focus" : "the platform reports none");
    Fake().reportsFocus = reports;
    TSecondForm* second = nullptr;
    app_->CreateForm(second);
    events.clear();
    main_->Show();
    second->Show();
    main_->SetFocus();
    main_->SetFocus();                                   // already active: nothing
    Fake().Queue(WindowEvent(TEvent::evFocus, main_));   // back from another program
    Fake().Queue(WindowEvent(TEvent::evFocus, second));  // the player clicks into it
    app_->ProcessMessages();
    second->Hide();      // the main form takes over, unless the platform says who has the focus
    second->SetFocus();  // hidden: nothing
    std::vector<std::string> expected = {"activate Main", "activate Second", "activate Main",
                                         "activate Second"};
    if (!reports) expected.push_back("activate Main");
    EXPECT_EQ(events, expected);
    EXPECT_GE(FakeOf(*main_).raises, 1) << "SetFocus brings the window to the front";
    main_->Hide();
  }
}

TEST_F(Core, AFormIsCentredOnItsFirstShowingUnlessItPlacesItself) {
  struct Case {
    const char* name;
    TPosition position;
    bool placesItself;
    bool placesWhileHidden;
    std::vector<TRect> moves;
  };
  // The screen is 800 × 600 at 0, 0 and the form 60 × 40 (the fake draws no frame).
  const std::vector<Case> cases = {
      {"centred", TPosition::poScreenCenter, false, true, {{370, 280, 0, 0}}},
      {"centred once shown", TPosition::poScreenCenter, false, false, {{370, 280, 0, 0}}},
      {"placed by its activation, each time",
       TPosition::poScreenCenter,
       true,
       true,
       {{300, 200, 0, 0}, {300, 200, 0, 0}}},
      {"designed", TPosition::poDesigned, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFormLayout l = Layout("Placed");
    l.Position = c.position;
    TTestForm form(l);
    form.placeOnActivate = c.placesItself;
    FakeOf(form).placesWhileHidden = c.placesWhileHidden;
    form.Show();
    form.Hide();
    form.Show();  // not the first showing: it stays where the player left it
    EXPECT_EQ(FakeOf(form).movedTo, c.moves);
    form.Hide();
  }
}

TEST_F(Core, AWindowThePlatformNeverShowsFailsTheShowAndSendsMessagesToTheErrorOutput) {
  FakeOf(*main_).refuse = true;
  try {
    main_->Show();
    ADD_FAILURE() << "shown";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"Main\""), std::string::npos) << e.what();
  }
  EXPECT_FALSE(main_->Visible());
  app_->SetMessageSink(nullptr);
  ::testing::internal::CaptureStderr();
  app_->ShowMessage("Filen mangler");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Valmoro: Filen mangler\n");
  EXPECT_TRUE(Fake().boxes.empty()) << "no box where no window shows";
}

TEST_F(Core, ClosingASecondFormHidesItAndClosingTheMainFormEndsTheLoop) {
  TSecondForm* second = nullptr;
  app_->CreateForm(second);
  EXPECT_EQ(app_->MainForm(), main_);
  second->Show();
  Fake().Queue(WindowEvent(TEvent::evClose, second));
  app_->ProcessMessages();
  EXPECT_FALSE(second->Visible());
  EXPECT_FALSE(FakeOf(*second).shown);
  EXPECT_FALSE(app_->Terminated());

  main_->keepOpen = true;
  main_->Close();
  EXPECT_FALSE(app_->Terminated()) << "OnClose said caNone";
  main_->keepOpen = false;

  events.clear();
  Fake().Queue(WindowEvent(TEvent::evClose, main_));
  Fake().Queue(Char('1'));  // after the close: never handled
  app_->Run();              // shows the main form, handles the close, returns
  EXPECT_TRUE(app_->Terminated());
  EXPECT_EQ(events, (std::vector<std::string>{"activate Main", "close Main"}));
  EXPECT_FALSE(main_->Visible());
}

TEST_F(Core, QuitClosesTheMainForm) {
  Fake().Queue(WindowEvent(TEvent::evQuit, nullptr));
  app_->ProcessMessages();
  EXPECT_TRUE(app_->Terminated());
  EXPECT_EQ(events, (std::vector<std::string>{"close Main"}));
}

// --- Services ------------------------------------------------------------------------------------

TEST_F(Core, MessagesGoToTheSinkOrABoxOverTheActiveFormOrTheErrorOutput) {
  app_->ShowMessage("Der opstod en fejl\rDet er");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Valmoro|Der opstod en fejl\rDet er") << "the sink gets the raw text";

  app_->SetMessageSink(nullptr);
  app_->ShowMessage("uden vindue");
  ShowMain();
  ShowMessage("linje 1\rlinje 2");
  EXPECT_EQ(Fake().boxes, (std::vector<std::string>{"Valmoro|uden vindue|none",
                                                    "Valmoro|linje 1\nlinje 2|Main"}));
  EXPECT_GE(FakeOf(*main_).flushes, 1) << "the box waits: what was painted is shown first";

  Fake().boxesShow = false;
  ::testing::internal::CaptureStderr();
  ShowMessage("der opstod en fejl\rp\xC3\xA5 linje 2");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Valmoro: der opstod en fejl\np\xC3\xA5 linje 2\n");

  Application = nullptr;
  ::testing::internal::CaptureStderr();
  ShowMessage("ingen\rapplikation");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ingen\napplikation\n");
  Application = app_.get();
}

TEST_F(Core, SleepsKeepTheirPaceAndShowWhatWasPaintedFirst) {
  ShowMain();
  const std::uint64_t start = Fake().now;
  app_->Sleep(150);
  Fake().now += 300000;  // drawing one step took 0.3 ms: the next wait runs from the deadline
  app_->Sleep(5);
  Fake().now += 50000000;  // a long pause: the next wait runs from now
  app_->Sleep(5);
  ASSERT_EQ(Fake().sleeps.size(), 3u);
  EXPECT_EQ(Fake().sleeps[0], std::make_pair(start + 150000000, 150u));
  EXPECT_EQ(Fake().sleeps[1], std::make_pair(start + 155000000, 5u));
  EXPECT_EQ(Fake().sleeps[2], std::make_pair(start + 205000000 + 5000000, 5u));
  EXPECT_GE(FakeOf(*main_).flushes, 3);
}

TEST_F(Core, WordsCommandsAndAnnouncementsReachThePlatform) {
  TFakeWindow& w = FakeOf(*main_);
  EXPECT_EQ(w.texts, (std::map<int, std::string>{{1, "button: Rul"}}))
      << "the layout's words, when the window is made";
  ASSERT_NE(w.spec.Commands, nullptr);
  ASSERT_EQ(w.spec.Commands->size(), 1u);
  EXPECT_STREQ((*w.spec.Commands)[0].Label, "Autospil (mellemrum)");

  TImage* wide = main_->FindComponent("Wide");
  wide->SetRole(TControlRole::crImage);
  wide->SetText("Kirsebær");
  wide->SetText("Kirsebær");  // the same words again: nothing new
  main_->FindComponent("Pic")->SetText("Rul (trykket)");
  EXPECT_EQ(w.texts,
            (std::map<int, std::string>{{1, "button: Rul (trykket)"}, {3, "image: Kirsebær"}}));

  main_->SetCommandOn(VK_SPACE, true);
  main_->SetCommandOn(VK_SPACE, true);
  EXPECT_TRUE(main_->CommandOn(VK_SPACE));
  main_->SetCommandOn(VK_SPACE, false);
  EXPECT_FALSE(main_->CommandOn(VK_SPACE));
  EXPECT_EQ(w.commands, (std::map<std::uint16_t, bool>{{VK_SPACE, false}}));

  app_->Announce("Kirsebær, appelsin, blomme. Gevinst 2.");
  EXPECT_EQ(Fake().announced, std::vector<std::string>{"Kirsebær, appelsin, blomme. Gevinst 2."});
  EXPECT_EQ(app_->ExeFolder(), "/game/");
}

}  // namespace
}  // namespace tk
