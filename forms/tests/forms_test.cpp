// forms_test.cpp — the main window and the pay table on a headless display, with virtual time.
#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Scoreboard.h"
#include "Unit_Typer.h"
#include "backend.h"
#include "main.h"
#include "resources.h"
#include "toolkit.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// Virtual time, a seeded random source, a scripted message pump and recorded message boxes.
class FakeServices : public tk::TServices {
 public:
  void Sleep(unsigned ms) override { sleeps.push_back(ms); }
  void Randomize() override { random.Seed(1); }
  int Random(int n) override { return random.Random(n); }
  void ProcessMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::string ExeFolder() override { return exeFolder; }
  std::string FilesFailure() override { return filesFailure; }
  void Announce(const std::string& text) override { said.push_back(text); }
  bool SoundOn() override { return soundOn; }
  void SetSoundOn(bool on) override {
    soundOn = on;
    soundChoices.push_back(on);
  }
  bool soundOn = true;
  std::vector<bool> soundChoices;

  int Rolls() const {
    return static_cast<int>(std::count(sleeps.begin(), sleeps.end(), kRollPressMs));
  }

  std::string exeFolder = (fs::path(VALMORO_DATA_DIR).parent_path() / "").string();
  std::string filesFailure;
  tk::TRandomGenerator random;
  std::vector<unsigned> sleeps;
  std::vector<std::string> messages;
  std::vector<std::string> said;
  int pumps = 0;
  std::function<void()> onPump;
};

// A fresh application per test, on the dummy video driver; it owns the windows it creates.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application = std::make_unique<tk::TApplication>();
    application->Initialize();
    application->Title = "Valmoro";
    application->SetMessageSink([this](const std::string& title, const std::string& text) {
      boxes.push_back(title + ": " + text);
    });
    tk::Application = application.get();
    GameServices = &services;
  }
  void TearDown() override {
    Game.reset();
    application.reset();
    tk::Application = nullptr;
    Form_Rullamo = nullptr;
    Form_Scoreboard = nullptr;
    GameServices = nullptr;
  }

  void Create() {
    application->CreateForm(Form_Rullamo);
    form = Form_Rullamo;
  }
  void CreateScoreboard() {
    application->CreateForm(Form_Scoreboard);
    scoreboard = Form_Scoreboard;
  }

  // A left click in the middle of a control, as the toolkit delivers it.
  void Click(tk::TImage* control, tk::TMouseButton button = tk::TMouseButton::mbLeft,
             bool doubleClick = false) {
    const tk::TRect r = control->BoundsRect();
    form->DoMouseDown(r.Left + r.Width / 2, r.Top + r.Height / 2, button, {}, doubleClick);
    form->DoMouseUp(r.Left + r.Width / 2, r.Top + r.Height / 2, button, {});
  }
  void Key(char key) { form->DoKeyPress(key); }

  // Rolls until a roll used no hold and paid nothing, so holds are open.
  void OpenHolds() {
    for (int n = 0; n < 100 && !Game->HoldAllowed; ++n) Key(13);
    ASSERT_TRUE(Game->HoldAllowed);
  }
  std::vector<bool> Held() const {
    return {Game->Wheels[1].Held, Game->Wheels[2].Held, Game->Wheels[3].Held};
  }

  FakeServices services;
  std::unique_ptr<tk::TApplication> application;
  std::vector<std::string> boxes;
  TForm_Rullamo* form = nullptr;
  TForm_Scoreboard* scoreboard = nullptr;
};

TEST_F(MainWindowTest, TheStoredLayoutKeepsNamesPlacesAndStackingOrder) {
  Create();
  EXPECT_EQ(form->Caption(), "Rullamo");
  EXPECT_EQ(form->ClientWidth(), 190);
  EXPECT_EQ(form->ClientHeight(), 180);
  const struct {
    const char* name;
    tk::TRect bounds;
  } expected[] = {
      {"Image7", {0, 0, 190, 180}},           {"Image1", {16, 41, 50, 70}},
      {"Image2", {71, 41, 50, 70}},           {"Image3", {126, 41, 50, 70}},
      {"Image_Roll", {16, 140, 160, 25}},     {"Image4", {16, 114, 50, 21}},
      {"Image5", {71, 114, 50, 21}},          {"Image6", {126, 114, 50, 21}},
      {"image_numbers_0", {163, 15, 12, 19}}, {"image_numbers_1", {151, 15, 12, 19}},
      {"image_numbers_2", {139, 15, 12, 19}}, {"Image_numbers_3", {127, 15, 12, 19}},
      {"Image_Numbers_4", {115, 15, 12, 19}},
  };
  ASSERT_EQ(form->Controls().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(form->Controls()[i]->Name(), expected[i].name);
    EXPECT_EQ(form->Controls()[i]->BoundsRect(), expected[i].bounds) << expected[i].name;
  }
  // Stored pictures: the frame under everything, a 0 in every digit cell, nothing elsewhere.
  EXPECT_EQ(form->Image7->Picture()->Width(), 190);
  EXPECT_EQ(form->Image7->Picture()->Height(), 180);
  EXPECT_EQ(form->Image_Numbers_4->Picture()->Width(), 12);
  EXPECT_TRUE(form->Image_Roll->Picture()->Empty());
  EXPECT_TRUE(form->Image1->Picture()->Empty());
}

TEST_F(MainWindowTest, CreationHandsTheControlsToTheEngine) {
  Create();
  ASSERT_NE(Game, nullptr);
  EXPECT_THAT(services.messages, ::testing::IsEmpty());
  EXPECT_EQ(Game->WheelImages[1], form->Image1);
  EXPECT_EQ(Game->WheelImages[2], form->Image2);
  EXPECT_EQ(Game->WheelImages[3], form->Image3);
  EXPECT_EQ(Game->HoldButtons[1], form->Image4);
  EXPECT_EQ(Game->HoldButtons[2], form->Image5);
  EXPECT_EQ(Game->HoldButtons[3], form->Image6);
  EXPECT_THAT(Game->DigitImages,
              ElementsAre(form->image_numbers_0, form->image_numbers_1, form->image_numbers_2,
                          form->Image_numbers_3, form->Image_Numbers_4));
  EXPECT_EQ(Game->RollImage, form->Image_Roll);
  EXPECT_EQ(Game->Credits, 50);
  EXPECT_TRUE(form->Image1->Picture()->Empty()) << "nothing is drawn before activation";

  form->DoActivate();
  EXPECT_EQ(form->Image1->Picture()->Graphic(),
            Game->WheelPictures[Game->SymbolAt(1)]->Picture()->Graphic());
  EXPECT_EQ(form->image_numbers_1->Picture()->Graphic(),
            Game->NumberPictures[5]->Picture()->Graphic());
  EXPECT_EQ(form->Image4->Picture()->Graphic(), Game->NoHoldPicture->Picture()->Graphic());
  EXPECT_EQ(form->Image_Roll->Picture()->Graphic(), Game->RollUpPicture->Picture()->Graphic());
}

TEST_F(MainWindowTest, OnlyTheCharactersEnterSpaceAndOneToThreeDoAnything) {
  Create();
  OpenHolds();
  const int rolls = services.Rolls();
  for (char key : {'!', '0', '4', '9', 'a', '\x1b', '\t'}) Key(key);
  EXPECT_EQ(services.Rolls(), rolls);
  EXPECT_THAT(Held(), ElementsAre(false, false, false));

  Key('2');
  EXPECT_THAT(Held(), ElementsAre(false, true, false));
  Key('1');
  Key('3');  // a third hold is refused
  EXPECT_THAT(Held(), ElementsAre(true, true, false));

  Key(13);
  EXPECT_EQ(services.Rolls(), rolls + 1);
  EXPECT_THAT(Held(), ElementsAre(false, false, false));
}

// Keys as the desktop's window system delivers them (the key going down, then the text it types
// for it, if any), the character each must give the game, and what that does.  X11 types text
// for a key with Ctrl or Alt held ("1" for Ctrl+1) where Windows types none; both must give the
// same.  The layouts are US but where a case says otherwise.
enum class TKeyAction { None, Roll, Hold2, Autoplay };
struct TKeyCase {
  const char* what;
  SDL_Keycode sym;
  Uint16 mod;
  const char* x11Text;      // what X11 types for it; null for nothing
  const char* windowsText;  // what Windows types for it
  int typed;                // the character the game gets; -1 for none
  TKeyAction action;
};

void PrintTo(const TKeyCase& c, std::ostream* os) {
  *os << c.what;
}

class KeyTable : public MainWindowTest, public ::testing::WithParamInterface<TKeyCase> {
 protected:
  void Press(const TKeyCase& c, bool x11) {
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.keysym.sym = c.sym;
    down.key.keysym.mod = c.mod;
    ASSERT_EQ(SDL_PushEvent(&down), 1) << SDL_GetError();
    if (const char* text = x11 ? c.x11Text : c.windowsText) {
      SDL_Event typed{};
      typed.type = SDL_TEXTINPUT;
      SDL_strlcpy(typed.text.text, text, sizeof typed.text.text);
      ASSERT_EQ(SDL_PushEvent(&typed), 1) << SDL_GetError();
    }
  }
};

TEST_P(KeyTable, EachKeyGivesTheCharacterWindowsTypesForIt) {
  const TKeyCase& c = GetParam();
  Create();
  form->Show();
  tk::Application->ProcessMessages();
  OpenHolds();
  for (const bool x11 : {true, false}) {
    SCOPED_TRACE(x11 ? "as X11 types it" : "as Windows types it");
    Press(c, x11);
    std::vector<int> typed;
    tk::backend::TPlatform& platform = tk::backend::Platform();
    platform.PumpEvents();
    for (tk::backend::TEvent e; platform.NextEvent(e);) {
      if (e.Kind == tk::backend::TEvent::evKeyPress)
        typed.push_back(static_cast<unsigned char>(e.Char));
    }
    EXPECT_EQ(typed, c.typed < 0 ? std::vector<int>{} : std::vector<int>{c.typed});
  }

  // And what the character does: the same press through the message loop.
  const int rolls = services.Rolls();
  bool autoplayed = false;
  services.onPump = [&] {
    autoplayed = true;
    Game->StopAutoPlay();
  };
  Press(c, true);
  tk::Application->ProcessMessages();
  EXPECT_EQ(services.Rolls() - rolls, c.action == TKeyAction::Roll       ? 1
                                      : c.action == TKeyAction::Autoplay ? 1
                                                                         : 0);
  EXPECT_EQ(autoplayed, c.action == TKeyAction::Autoplay);
  EXPECT_EQ(Held()[1], c.action == TKeyAction::Hold2);
}

constexpr Uint16 kShift = KMOD_LSHIFT, kCtrl = KMOD_LCTRL, kAlt = KMOD_LALT;
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        TKeyCase{"Enter", SDLK_RETURN, 0, nullptr, nullptr, 13, TKeyAction::Roll},
        TKeyCase{"Shift+Enter", SDLK_RETURN, kShift, nullptr, nullptr, 13, TKeyAction::Roll},
        TKeyCase{"Ctrl+Enter", SDLK_RETURN, kCtrl, nullptr, nullptr, 10, TKeyAction::None},
        TKeyCase{"Ctrl+Shift+Enter", SDLK_RETURN, kCtrl | kShift, nullptr, nullptr, -1,
                 TKeyAction::None},
        TKeyCase{"Alt+Enter", SDLK_RETURN, kAlt, nullptr, nullptr, -1, TKeyAction::None},
        TKeyCase{"Ctrl+Alt+Enter", SDLK_RETURN, kCtrl | kAlt, nullptr, nullptr, -1,
                 TKeyAction::None},
        TKeyCase{"Enter on the keypad", SDLK_KP_ENTER, 0, nullptr, nullptr, 13, TKeyAction::Roll},
        TKeyCase{"Ctrl+Enter on the keypad", SDLK_KP_ENTER, KMOD_RCTRL, nullptr, nullptr, 10,
                 TKeyAction::None},
        TKeyCase{"Ctrl+M", SDLK_m, kCtrl, nullptr, nullptr, 13, TKeyAction::Roll},
        TKeyCase{"Ctrl+Shift+M", SDLK_m, kCtrl | kShift, nullptr, nullptr, 13, TKeyAction::Roll},
        TKeyCase{"Ctrl+J", SDLK_j, kCtrl, nullptr, nullptr, 10, TKeyAction::None},
        TKeyCase{"Alt+M", SDLK_m, kAlt, "m", nullptr, -1, TKeyAction::None},
        TKeyCase{"M", SDLK_m, 0, "m", "m", 'm', TKeyAction::None},
        TKeyCase{"Space", SDLK_SPACE, 0, " ", " ", 32, TKeyAction::Autoplay},
        TKeyCase{"Shift+Space", SDLK_SPACE, kShift, " ", " ", 32, TKeyAction::Autoplay},
        TKeyCase{"Ctrl+Space", SDLK_SPACE, kCtrl, nullptr, " ", 32, TKeyAction::Autoplay},
        TKeyCase{"Ctrl+Shift+Space", SDLK_SPACE, kCtrl | kShift, nullptr, nullptr, -1,
                 TKeyAction::None},
        TKeyCase{"Alt+Space", SDLK_SPACE, kAlt, " ", nullptr, -1, TKeyAction::None},
        TKeyCase{"2", SDLK_2, 0, "2", "2", '2', TKeyAction::Hold2},
        TKeyCase{"2 on the keypad", SDLK_KP_2, 0, "2", "2", '2', TKeyAction::Hold2},
        TKeyCase{"Shift+2", SDLK_2, kShift, "@", "@", '@', TKeyAction::None},
        TKeyCase{"Ctrl+2", SDLK_2, kCtrl, "2", nullptr, -1, TKeyAction::None},
        TKeyCase{"Ctrl+Shift+2", SDLK_2, kCtrl | kShift, "@", nullptr, -1, TKeyAction::None},
        TKeyCase{"Alt+2", SDLK_2, kAlt, "2", nullptr, -1, TKeyAction::None},
        TKeyCase{"Shift+2 on a French layout, its 2 shifted", 0xE9, kShift, "2", "2", '2',
                 TKeyAction::Hold2},
        TKeyCase{"AltGr+2 on a Danish layout under X11", SDLK_2, KMOD_MODE, "@", "@", '@',
                 TKeyAction::None}));

TEST_F(MainWindowTest, ReelsAndHoldButtonsToggleOnALeftClickOnly) {
  Create();
  OpenHolds();
  Click(form->Image2, tk::TMouseButton::mbRight);
  Click(form->Image5, tk::TMouseButton::mbMiddle);
  EXPECT_THAT(Held(), ElementsAre(false, false, false));

  Click(form->Image2);
  EXPECT_THAT(Held(), ElementsAre(false, true, false));
  Click(form->Image5);  // hold button 2: the same reel
  EXPECT_THAT(Held(), ElementsAre(false, false, false));

  // A double click toggles once: its second press raises no click.
  Click(form->Image4);
  Click(form->Image4, tk::TMouseButton::mbLeft, true);
  EXPECT_THAT(Held(), ElementsAre(true, false, false));

  // Pressed on one control, released on another: no click.
  const tk::TRect r3 = form->Image3->BoundsRect(), r6 = form->Image6->BoundsRect();
  form->DoMouseDown(r3.Left + 5, r3.Top + 5, tk::TMouseButton::mbLeft, {}, false);
  form->DoMouseUp(r6.Left + 5, r6.Top + 5, tk::TMouseButton::mbLeft, {});
  EXPECT_THAT(Held(), ElementsAre(true, false, false));
}

TEST_F(MainWindowTest, AnyButtonPressedOnTheRollButtonRollsOnThePress) {
  Create();
  const tk::TRect r = form->Image_Roll->BoundsRect();
  for (auto button :
       {tk::TMouseButton::mbLeft, tk::TMouseButton::mbRight, tk::TMouseButton::mbMiddle}) {
    const int rolls = services.Rolls();
    form->DoMouseDown(r.Left + 1, r.Top + 1, button, {}, false);
    EXPECT_EQ(services.Rolls(), rolls + 1);
    form->DoMouseUp(r.Left + 1, r.Top + 1, button, {});
    EXPECT_EQ(services.Rolls(), rolls + 1);
  }
  // Both presses of a double click roll.
  const int rolls = services.Rolls();
  form->DoMouseDown(r.Left + 1, r.Top + 1, tk::TMouseButton::mbLeft, {}, false);
  form->DoMouseDown(r.Left + 1, r.Top + 1, tk::TMouseButton::mbLeft, {}, true);
  EXPECT_EQ(services.Rolls(), rolls + 2);
}

TEST_F(MainWindowTest, SpaceStartsAutoplayAndTheNextSpaceInItsPumpStopsIt) {
  Create();
  services.onPump = [&] {
    if (services.pumps == 3) Key(' ');
  };
  Key(' ');
  EXPECT_EQ(services.pumps, 3);
  EXPECT_EQ(services.Rolls(), 3);
  EXPECT_FALSE(Game->AutoPlaying);
}

TEST_F(MainWindowTest, TwoSpacesInOnePumpNestAnAutoplayThatEndsBothLoops) {
  Create();
  services.onPump = [&] {
    if (services.pumps == 2) {
      Key(' ');
      Key(' ');
    } else if (services.pumps == 4) {
      Key(' ');
    }
  };
  Key(' ');
  EXPECT_EQ(services.pumps, 4);
  EXPECT_FALSE(Game->AutoPlaying);
  EXPECT_EQ(Game->AutoPlayDepth(), 0);
}

TEST_F(MainWindowTest,
       TheAutoplayCommandShowsWhetherAutoplayRunsAndThePayTableAndSoundHaveOnesToo) {
  Create();
  ASSERT_EQ(form->Commands().size(), 3u);
  EXPECT_EQ(form->Commands()[0].Key, tk::VK_SPACE);
  EXPECT_STREQ(form->Commands()[0].Label, "Autospil (Mellemrum)");
  EXPECT_TRUE(form->Commands()[0].Toggle);
  EXPECT_EQ(form->Commands()[1].Key, tk::VK_F1);
  EXPECT_STREQ(form->Commands()[1].Label, "Gevinsttabel (F1)");
  EXPECT_FALSE(form->Commands()[1].Toggle);
  EXPECT_EQ(form->Commands()[2].Key, 'L');
  EXPECT_STREQ(form->Commands()[2].Label, "Lyd (L)");
  EXPECT_TRUE(form->Commands()[2].Toggle);
  EXPECT_FALSE(form->CommandOn(tk::VK_SPACE));
  // Space in pump 2 stops it and at once starts a nested autoplay, which the Space in pump 3
  // stops.
  std::vector<bool> seen;
  services.onPump = [&] {
    seen.push_back(form->CommandOn(tk::VK_SPACE));
    if (services.pumps == 2) {
      Key(' ');
      seen.push_back(form->CommandOn(tk::VK_SPACE));
      Key(' ');
    } else if (services.pumps == 3) {
      Key(' ');
    }
  };
  Key(' ');
  EXPECT_THAT(seen, ElementsAre(true, true, false, true));
  EXPECT_EQ(Game->AutoPlayDepth(), 0);
  EXPECT_FALSE(form->CommandOn(tk::VK_SPACE));
  // Out of credits, autoplay ends by itself, and so does the command.
  Game->Credits = 0;
  seen.clear();
  services.onPump = [&] { seen.push_back(form->CommandOn(tk::VK_SPACE)); };
  Key(' ');
  EXPECT_FALSE(Game->AutoPlaying);
  EXPECT_THAT(seen, ElementsAre(true));
  EXPECT_FALSE(form->CommandOn(tk::VK_SPACE));
}

TEST_F(MainWindowTest, ClosingDuringAutoplayReleasesTheEngineOnlyAfterTheLoopsReturn) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested autoplay" : "autoplay");
    Create();
    services.pumps = 0;
    services.sleeps.clear();
    services.onPump = [&] {
      if (nested && services.pumps == 1) {
        Key(' ');
        Key(' ');
      } else if (services.pumps == (nested ? 2 : 1)) {
        form->DoClose();
        EXPECT_NE(Game, nullptr) << "a loop still holds the engine";
        // Whatever else waits in the same pump finds the window closed.
        Key(13);
        Click(form->Image_Roll, tk::TMouseButton::mbRight);
        form->DoActivate();
      }
    };
    Key(' ');
    EXPECT_EQ(Game, nullptr);
    EXPECT_EQ(services.Rolls(), nested ? 2 : 1);
    TearDown();  // a fresh application for the next round
    SetUp();
  }
}

TEST_F(MainWindowTest, ClosingWhileIdleReleasesTheEngineAtOnce) {
  Create();
  form->DoClose();
  EXPECT_EQ(Game, nullptr);
  Key(13);  // nothing left to reach
}

// A data folder that is not there, and files that never came at all (a page whose data did not
// download): the first message names what failed, the window's own follows, and the machine
// answers nothing.
TEST_F(MainWindowTest, AFailedStartShowsBothMessagesAndLeavesAnInertWindow) {
  const fs::path exe = fs::temp_directory_path() / "valmoro-forms-test";
  const std::string lost =
      "Valmoro kunne ikke starte: filen Datamappe.pack kunne ikke hentes (HTTP 404).";
  for (const bool filesLost : {false, true}) {
    SCOPED_TRACE(filesLost ? "files lost" : "no data folder");
    fs::remove_all(exe);
    fs::create_directories(exe);
    services.exeFolder = (exe / "").string();  // no Datamappe here at all
    services.filesFailure = filesLost ? lost : "";
    Create();
    ASSERT_EQ(services.messages.size(), 2u);
    EXPECT_EQ(services.messages[0],
              filesLost
                  ? lost
                  : "Der opstod en fejl\rDet er m\u00e5ske noget galt med filen:" +
                        services.exeFolder + "Datamappe" + tk::PathDelim + "WheelPicture_1.bmp");
    EXPECT_EQ(services.messages[1], "der opstod en fejl");

    form->DoActivate();
    Key(13);
    Key('1');
    Click(form->Image_Roll);
    Click(form->Image1);
    EXPECT_EQ(services.Rolls(), 0);
    for (tk::TImage* c : {form->Image1, form->Image4, form->Image_Roll})
      EXPECT_TRUE(c->Picture()->Empty()) << c->Name();
    EXPECT_EQ(form->image_numbers_0->Picture()->Width(), 12) << "the stored zeros stay";
    Key(' ');
    EXPECT_EQ(services.pumps, 1);
    form->DoClose();
    fs::remove_all(exe);
    TearDown();  // a fresh application and services for the next
    services = FakeServices();
    SetUp();
  }
}

TEST_F(MainWindowTest, F1OnReleaseShowsAndHidesThePayTable) {
  Create();
  CreateScoreboard();
  EXPECT_FALSE(scoreboard->Visible());
  EXPECT_EQ(scoreboard->Caption(), "Form_Scoreboard");
  EXPECT_EQ(scoreboard->ClientWidth(), 159);
  EXPECT_EQ(scoreboard->ClientHeight(), 250);

  std::uint16_t f1 = tk::VK_F1, other = 0x71;
  form->DoKeyUp(other, {});
  EXPECT_FALSE(scoreboard->Visible());
  form->DoKeyUp(f1, {});
  EXPECT_TRUE(scoreboard->Visible());
  form->DoKeyUp(f1, {.Shift = true});
  EXPECT_FALSE(scoreboard->Visible());
  form->DoKeyUp(f1, {.Ctrl = true});
  EXPECT_TRUE(scoreboard->Visible());
  // Its own close box only hides it.
  scoreboard->DoClose();
  EXPECT_FALSE(scoreboard->Visible());
  form->DoKeyUp(f1, {});
  EXPECT_TRUE(scoreboard->Visible());
}

TEST_F(MainWindowTest, TheSoundCommandStartsOffWhenThePlayerLeftSoundOff) {
  services.soundOn = false;
  Create();
  EXPECT_FALSE(form->CommandOn('L'));
  EXPECT_TRUE(services.soundChoices.empty()) << "showing the choice is no choice";
}

TEST_F(MainWindowTest, LOnReleaseTurnsSoundOffAndOnAndTheCommandShowsIt) {
  Create();
  const std::uint16_t l = 'L';
  EXPECT_TRUE(form->CommandOn(l)) << "sound on at start shows on";
  const struct {
    const char* press;
    std::uint16_t key;
    tk::TShiftState shift;
    std::vector<bool> choices;
  } cases[] = {
      {"L", l, {}, {false}},
      {"L again", l, {}, {false, true}},
      {"Shift+L, a capital", l, {.Shift = true}, {false, true, false}},
      {"Ctrl+L: another program's", l, {.Ctrl = true}, {false, true, false}},
      {"Alt+L", l, {.Alt = true}, {false, true, false}},
      {"K", 'K', {}, {false, true, false}},
      {"F2", 0x71, {}, {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    std::uint16_t key = c.key;
    form->DoKeyUp(key, c.shift);
    EXPECT_EQ(services.soundChoices, c.choices);
    EXPECT_EQ(form->CommandOn(l), services.soundOn);
  }
  // The character L does nothing of its own, on its press.
  const int rolls = services.Rolls();
  Key('l');
  Key('L');
  EXPECT_EQ(services.Rolls(), rolls);
  EXPECT_EQ(services.soundChoices.size(), 3u);
}

// Whether a region of what the window shows equals a picture, pixel for pixel.
bool ShowsAt(const tk::TBitmap& screen, const tk::TRect& at, const tk::TPicture& picture) {
  const tk::TBitmap& expected = picture.Graphic()->Bitmap();
  for (int y = 0; y < at.Height; ++y)
    for (int x = 0; x < at.Width; ++x)
      if (screen.Pixel(at.Left + x, at.Top + y) != expected.Pixel(x, y)) return false;
  return true;
}

// The whole machine as the first activation paints it, read back from the window's surface.
TEST_F(MainWindowTest, TheFirstActivationPaintsTheWholeMachine) {
  Create();
  form->Show();
  EXPECT_TRUE(
      ShowsAt(form->Snapshot(), form->Image_Roll->BoundsRect(), *Game->RollUpPicture->Picture()))
      << "showing ends with the ordinary paint of what its activation marked";
  // The roll button is only marked by the redraw; the window's next ordinary paint shows it.
  // Press it first, so that the mark alone can be seen.
  Game->SetRollButton(true);
  form->Image_Roll->Refresh();
  form->DoActivate();
  EXPECT_TRUE(
      ShowsAt(form->Snapshot(), form->Image_Roll->BoundsRect(), *Game->RollDownPicture->Picture()));
  tk::Application->ProcessMessages();
  const tk::TBitmap screen = form->Snapshot();
  tk::SavePng(screen, (fs::path(VALMORO_BUILD_DIR) / "machine.png").string());

  for (int i = 1; i <= kReels; ++i) {
    EXPECT_TRUE(ShowsAt(screen, Game->WheelImages[i]->BoundsRect(),
                        *Game->WheelPictures[Game->SymbolAt(i)]->Picture()))
        << "reel " << i;
    EXPECT_TRUE(
        ShowsAt(screen, Game->HoldButtons[i]->BoundsRect(), *Game->NoHoldPicture->Picture()))
        << "hold button " << i;
  }
  const int credits[] = {0, 5, 0, 0, 0};
  for (int d = 0; d < kDigits; ++d)
    EXPECT_TRUE(ShowsAt(screen, Game->DigitImages[d]->BoundsRect(),
                        *Game->NumberPictures[credits[d]]->Picture()))
        << "digit " << d;
  EXPECT_TRUE(ShowsAt(screen, form->Image_Roll->BoundsRect(), *Game->RollUpPicture->Picture()));
  // Between the controls the frame shows: its bars are light grey on dark blue.
  const tk::TBitmap& frame = form->Image7->Picture()->Graphic()->Bitmap();
  for (const auto& [x, y] : {std::pair{11, 60}, {40, 36}, {66, 80}, {121, 120}, {100, 166}, {5, 5}})
    EXPECT_EQ(screen.Pixel(x, y), frame.Pixel(x, y)) << x << "," << y;
}

TEST_F(MainWindowTest, TheFrameIsStoredDecodedAsItsBitmapPixelForPixel) {
  Create();
  const tk::TBitmap& stored = form->Image7->Picture()->Graphic()->Bitmap();
  EXPECT_EQ(stored.Row(0), resources::frame_rgb.data() + 8) << "shown from where it is stored";
  tk::TPicture file;
  file.LoadFromFile(
      (fs::path(VALMORO_DATA_DIR).parent_path() / "resources" / "frame.bmp").string());
  const tk::TBitmap& bitmap = file.Graphic()->Bitmap();
  ASSERT_EQ(stored.Width(), bitmap.Width());
  ASSERT_EQ(stored.Height(), bitmap.Height());
  for (int y = 0; y < bitmap.Height(); ++y)
    ASSERT_EQ(std::memcmp(stored.Row(y), bitmap.Row(y), std::size_t(bitmap.Width()) * 3), 0)
        << "row " << y;
}

TEST_F(MainWindowTest, ThePayTableIsItsStoredPicture) {
  CreateScoreboard();
  ASSERT_FALSE(scoreboard->Image1->Picture()->Empty());
  EXPECT_EQ(scoreboard->Image1->Picture()->Width(), 159);
  EXPECT_EQ(scoreboard->Image1->Picture()->Height(), 250);
  EXPECT_EQ(scoreboard->Image1->Picture()->Graphic()->Bitmap().Width(), 159);
}

// What a player who hears the screen is told of each control before the engine tells more.
TEST_F(MainWindowTest, TheLayoutsGiveEachControlItsRoleAndWords) {
  Create();
  CreateScoreboard();
  using tk::TControlRole::crButton, tk::TControlRole::crImage, tk::TControlRole::crNone;
  const struct {
    tk::TImage* control;
    tk::TControlRole role;
    const char* text;
  } expected[] = {
      {form->Image7, crImage, "Spilleautomaten Valmoro"},
      {form->Image1, crImage, "Hjul 1"},
      {form->Image2, crImage, "Hjul 2"},
      {form->Image3, crImage, "Hjul 3"},
      {form->Image_Roll, crButton, "Spil"},
      {form->Image4, crButton, "Hold hjul 1"},
      {form->Image5, crButton, "Hold hjul 2"},
      {form->Image6, crButton, "Hold hjul 3"},
      // One cell reads the whole display; the others say nothing of their own.
      {form->image_numbers_0, crNone, ""},
      {form->image_numbers_1, crNone, ""},
      {form->image_numbers_2, crNone, ""},
      {form->Image_numbers_3, crNone, ""},
      {form->Image_Numbers_4, crImage, "Kreditter: 0"},
      {scoreboard->Image1, crImage, kPayTableText},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(e.control->Role(), e.role) << e.control->Name();
    EXPECT_EQ(e.control->Text(), e.text) << e.control->Name();
  }
}

// The counter's words speak for the whole counter: a screen reader asking what lies under any of
// its cells finds them; every other control's words speak for its own place.
TEST_F(MainWindowTest, TheCreditsWordsCoverEveryCellOfTheCounter) {
  Create();
  tk::TRect counter = Game->DigitImages[0]->BoundsRect();
  for (const tk::TImage* cell : Game->DigitImages) {
    const tk::TRect& b = cell->BoundsRect();
    const int left = std::min(counter.Left, b.Left), top = std::min(counter.Top, b.Top);
    counter = {left, top, std::max(counter.Right(), b.Right()) - left,
               std::max(counter.Bottom(), b.Bottom()) - top};
  }
  EXPECT_EQ(counter, (tk::TRect{115, 15, 60, 19}));
  EXPECT_EQ(form->Image_Numbers_4->TextBounds(), counter);
  for (const auto& c : form->Controls()) {
    if (c.get() != form->Image_Numbers_4) {
      EXPECT_EQ(c->TextBounds(), c->BoundsRect()) << c->Name();
    }
  }
}

// The pay table's words: its name, then the picture's ten rows, the points as the game pays them.
TEST_F(MainWindowTest, ThePayTableReadsRowByRowAsTheGamePays) {
  std::vector<std::string> lines;
  std::string text = kPayTableText;
  for (std::size_t at = 0, next; at <= text.size(); at = next + 1) {
    next = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Gevinsttabel");
  EXPECT_EQ(lines[1], "Et kirseb\u00e6r: 2 point");
  EXPECT_EQ(lines[2], "To kirseb\u00e6r: 6 point");
  const char* three[] = {"kirseb\u00e6r", "appelsiner", "blommer", "meloner",
                         "vindruer",      "klokker",    "barer"};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(lines[3 + k], std::string("Tre ") + three[k] + ": " +
                                std::to_string(kThreeOfAKindPays[k]) + " point");
  }
  EXPECT_EQ(lines[10].rfind("Joker, kun p\u00e5 hjul 2", 0), 0u) << lines[10];
}

// Through the real window: what the controls say after start, after a roll, with holds open and
// held, and what is said after each roll and around autoplay.
TEST_F(MainWindowTest, TheWindowsControlsFollowThePlay) {
  Create();
  form->DoActivate();
  const auto words = [&] {
    return std::vector<std::string>{form->Image_Numbers_4->Text(), form->Image1->Text(),
                                    form->Image2->Text(),          form->Image3->Text(),
                                    form->Image4->Text(),          form->Image5->Text(),
                                    form->Image6->Text(),          form->Image_Roll->Text()};
  };
  const auto reels = [&](std::int32_t credits, const char* h1, const char* h2, const char* h3) {
    std::vector<std::string> w = {"Kreditter: " + std::to_string(credits)};
    for (std::uint8_t i = 1; i <= kReels; ++i)
      w.push_back("Hjul " + std::to_string(i) + ": " + kSymbolNames[Game->SymbolAt(i)]);
    for (const char* h : {h1, h2, h3}) w.push_back(h);
    w.push_back("Spil");
    return w;
  };
  EXPECT_EQ(words(),
            reels(50, "Hold hjul 1, lukket", "Hold hjul 2, lukket", "Hold hjul 3, lukket"));
  EXPECT_THAT(services.said, ::testing::IsEmpty()) << "nothing is said before a roll";

  Key(13);
  EXPECT_EQ(words()[0], "Kreditter: " + std::to_string(Game->Credits));
  EXPECT_THAT(services.said, ElementsAre(Game->Report()));

  OpenHolds();
  EXPECT_EQ(words(), reels(Game->Credits, "Hold hjul 1, ikke holdt", "Hold hjul 2, ikke holdt",
                           "Hold hjul 3, ikke holdt"));
  Click(form->Image6);
  Key('1');
  EXPECT_EQ(words(), reels(Game->Credits, "Hold hjul 1, holdt", "Hold hjul 2, ikke holdt",
                           "Hold hjul 3, holdt"));
  const std::size_t rolls = services.said.size();
  Key(13);
  EXPECT_EQ(words(), reels(Game->Credits, "Hold hjul 1, lukket", "Hold hjul 2, lukket",
                           "Hold hjul 3, lukket"));
  ASSERT_EQ(services.said.size(), rolls + 1);
  EXPECT_EQ(services.said.back(), Game->Report());

  // Autoplay: said when it starts, then only its wins, then all when it stops.
  services.said.clear();
  services.onPump = [&] {
    if (services.pumps == 5) form->DoKeyPress(' ');
  };
  Key(' ');
  ASSERT_GE(services.said.size(), 2u);
  EXPECT_EQ(services.said.front(), "Autospil k\u00f8rer.");
  EXPECT_EQ(services.said.back(), "Autospil stoppet. " + Game->Report());
  EXPECT_LE(services.said.size(), 2u + 5u);
}

}  // namespace
