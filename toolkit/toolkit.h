// toolkit.h — the small window toolkit the game is written against; no SDL beyond this line.
//
// The game was designed around a classic desktop class library: forms built from stored
// layouts, image controls that show one picture, pictures loaded by file extension, a modal
// message box and an application object with a message loop.  This header is that library's
// shape, cut down to what Valmoro uses.  Everything platform-specific (SDL2, libjpeg, X11 or
// Win32 details) lives in the toolkit's .cpp files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

// The platform's own path separator; the game builds its data paths with it.
extern const char PathDelim;

struct TRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;

  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool Contains(int x, int y) const { return x >= Left && x < Right() && y >= Top && y < Bottom(); }
  bool operator==(const TRect&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Pictures

// Raised by picture loading: the message says which file and what is wrong with it.
class EPictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A decoded 24-bit picture, rows from the top, three bytes per pixel in R, G, B order.
class TBitmap {
 public:
  TBitmap(int width, int height);
  // Pixels in that order kept elsewhere for as long as the bitmap is used (stored inside the
  // program): read where they are, and copied only if the bitmap is written to.
  static TBitmap Over(int width, int height, const std::uint8_t* pixels);

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::uint8_t* Row(int y) {
    if (over_) Own();
    return pixels_.data() + static_cast<std::size_t>(y) * width_ * 3;
  }
  const std::uint8_t* Row(int y) const {
    return (over_ ? over_ : pixels_.data()) + static_cast<std::size_t>(y) * width_ * 3;
  }
  // 0xRRGGBB of one pixel.
  std::uint32_t Pixel(int x, int y) const;

 private:
  void Own();

  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
  const std::uint8_t* over_ = nullptr;
};

// A loaded image of some format.  Its size is known as soon as it is loaded; the pixels may be
// decoded later, on first use (the pay-table JPEG is decoded when first painted).
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The decoded pixels.  Throws EPictureError when the data cannot be decoded.
  virtual const TBitmap& Bitmap() const = 0;
};

// A picture file's bytes as a reader gets them.  `Keep` keeps them alive for a reader that
// decodes later or reads them in place; it is empty for bytes stored inside the program, which
// live as long as the program does.
struct TPictureBytes {
  std::span<const std::uint8_t> Bytes;
  std::shared_ptr<const void> Keep;
};

// Reads one format from a file's bytes; `what` names the source (a path) for error messages.
using TGraphicReader = std::function<std::shared_ptr<const TGraphic>(const TPictureBytes& bytes,
                                                                     const std::string& what)>;

struct TStoredPicture;

// Holds one graphic.  Assigning shares it: a picture holder can be shown again and again.
class TPicture {
 public:
  // Picks the format by the file's extension (ignoring case) and loads the whole file.
  // Throws EPictureError naming the file when it is missing, unreadable or not a valid picture.
  void LoadFromFile(const std::string& path);
  // Loads a picture from bytes the caller keeps only for the call (they are copied where the
  // format decodes later); `ext` selects the format as a file name would.
  void LoadFromMemory(std::span<const std::uint8_t> bytes, std::string_view ext,
                      const std::string& what);
  // Loads a picture stored inside the program, read where it is stored.
  void LoadFromStored(const TStoredPicture& stored);
  void Assign(const TPicture& source);
  void Clear();

  bool Empty() const { return graphic_ == nullptr; }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  // Identity of the shared graphic: two pictures showing the same loaded file compare equal.
  const TGraphic* Graphic() const { return graphic_.get(); }

  // Called after every change of the picture; the owning image control uses it.
  std::function<void()> OnChange;

  // Registers the reader for files whose extension (without dot, lower case) is `ext`.
  // "bmp", "jpg", "jpeg" and "rgb" are registered by the toolkit itself.
  static void RegisterFileFormat(std::string ext, TGraphicReader reader);

 private:
  void Changed();
  std::shared_ptr<const TGraphic> graphic_;
};

// A picture stored inside the program (embedded at build time).  Besides the file formats, a
// bitmap may be stored already decoded, as "rgb": its width and height as 32-bit little-endian
// numbers, then its rows as a TBitmap holds them, so that it is shown from where it is stored
// with no copy of its pixels on the heap.
struct TStoredPicture {
  std::span<const std::uint8_t> Bytes;
  const char* Ext;   // "bmp", "jpg", "rgb"
  const char* Name;  // for error messages
};

// ---------------------------------------------------------------------------------------------
// Controls

class TObject {
 public:
  virtual ~TObject() = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

struct TShiftState {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TKeyEvent = std::function<void(TObject* Sender, std::uint16_t& Key, TShiftState Shift)>;

enum class TCloseAction { caNone, caHide, caFree };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TImage;

// Whatever an image control is laid into.  The form implements it on a real window; tests
// implement it to watch what the game paints.
class TControlHost {
 public:
  virtual ~TControlHost() = default;
  // Paint the control's rectangle now and push it to the screen, handling no queued event.
  virtual void PaintNow(TImage& control) = 0;
  // Mark the control's rectangle for the window's next ordinary paint.
  virtual void Invalidate(TImage& control) = 0;
  // The control's words (see TImage::Text) have changed.
  virtual void TextChanged(TImage& /*control*/) {}
};

// What a control is to a player who hears the screen instead of seeing it.
enum class TControlRole {
  crNone,    // not told: a part of a picture that another control's words already cover
  crImage,   // a picture whose words say what it shows
  crButton,  // something to press; a screen reader's activation clicks it
};

// Shows one picture unscaled at its top-left corner, clipped to its rectangle.  Created with a
// host it is a control of a window; created without one it is a hidden picture holder.
class TImage : public TObject {
 public:
  TImage();  // a picture holder: no owner, no parent, never shown
  TImage(TControlHost* parent, std::string name, TRect bounds);
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;

  TPicture* Picture() { return &picture_; }
  const TPicture* Picture() const { return &picture_; }
  const std::string& Name() const { return name_; }
  const TRect& BoundsRect() const { return bounds_; }
  TControlHost* Parent() const { return parent_; }

  // Paints the control now (see TControlHost::PaintNow).  A holder has nothing to paint.
  void Refresh();

  // The control's words for a screen reader: what it shows now, as the player should hear it.
  // UTF-8.  A platform without a screen reader's view of its windows keeps them unused.
  const std::string& Text() const { return text_; }
  void SetText(std::string text);
  TControlRole Role() const { return role_; }
  void SetRole(TControlRole role) { role_ = role; }
  // The part of the window its words speak for: its own rectangle, unless it reads for a row
  // of controls (the first cell of a counter reads the whole counter).
  const TRect& TextBounds() const { return textBounds_.Width > 0 ? textBounds_ : bounds_; }
  void SetTextBounds(TRect bounds) { textBounds_ = bounds; }

  TNotifyEvent OnClick;
  TMouseEvent OnMouseDown;

 private:
  TControlHost* parent_ = nullptr;
  std::string name_;
  TRect bounds_;
  TPicture picture_;
  std::string text_;
  TControlRole role_ = TControlRole::crNone;
  TRect textBounds_{0, 0, 0, 0};  // none: its own
};

// ---------------------------------------------------------------------------------------------
// Forms

enum class TBorderStyle { bsSingle, bsSizeToolWin };
enum class TPosition { poDesigned, poScreenCenter, poDesktopCenter };

// One control of a stored layout, in stacking order from the bottom up.  Events name the
// handler that the form publishes under that name; nullptr means none.
struct TControlLayout {
  const char* Name = nullptr;
  TRect Bounds;
  const TStoredPicture* Picture = nullptr;
  const char* OnClick = nullptr;
  const char* OnMouseDown = nullptr;
  TControlRole Role = TControlRole::crNone;
  const char* Text = nullptr;    // its words until the program gives others
  TRect TextBounds{0, 0, 0, 0};  // where its words speak for, when wider than itself
};

// A key of the form that a platform may also offer as a button beside the form, for a player
// without a keyboard; the button acts exactly as the key's release.  A toggle shows whether it is
// on (see TForm::SetCommandOn).
struct TKeyCommand {
  std::uint16_t Key = 0;        // its virtual-key code
  const char* Label = nullptr;  // UTF-8, naming the key too
  bool Toggle = false;
};

struct TFormLayout {
  const char* Name = nullptr;
  const char* Caption = nullptr;
  TBorderStyle BorderStyle = TBorderStyle::bsSingle;
  bool MinimizeBox = false;
  bool MaximizeBox = false;
  int ClientWidth = 0;
  int ClientHeight = 0;
  bool AutoSize = false;  // the client area takes the extent of the controls
  TPosition Position = TPosition::poDesigned;
  bool KeyPreview = false;
  bool Visible = false;
  bool StayOnTop = false;
  const char* OnCreate = nullptr;
  const char* OnActivate = nullptr;
  const char* OnClose = nullptr;
  const char* OnKeyPress = nullptr;
  const char* OnKeyUp = nullptr;
  std::vector<TControlLayout> Controls;
  std::vector<TKeyCommand> Commands;
  // What the form's keys do, in the player's words (UTF-8): where a platform lets the form take
  // every key as a region of its own, a screen reader tells this as the region's description.
  const char* Keys = nullptr;
};

// A top-level window built from a stored layout.  A form class publishes its handlers by name
// in its constructor, then calls Loaded(), which binds the layout's events and runs OnCreate.
class TForm : public TObject, public TControlHost {
 public:
  explicit TForm(const TFormLayout& layout);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // The control with this name, ignoring letter case; nullptr if there is none.
  TImage* FindComponent(std::string_view name) const;
  // The topmost control at a point of the client area; nullptr if there is none.
  TImage* ControlAt(int x, int y) const;
  const std::vector<std::unique_ptr<TImage>>& Controls() const { return controls_; }

  const std::string& Name() const;
  const std::string& Caption() const;
  void Show();
  void Hide();
  // Asks the form to close: runs OnClose, then hides it (or ends the program for the main form).
  void Close();
  bool Visible() const;
  // Makes this form the active window of the program.
  void SetFocus();

  // Outer rectangle (frame and caption included) in screen coordinates.
  TRect BoundsRect() const;
  void SetOuterPosition(int left, int top);
  int ClientWidth() const;
  int ClientHeight() const;

  // What the window shows now: the client area's pixels.
  TBitmap Snapshot() const;

  // The key commands of the layout, and whether each toggle is on.
  const std::vector<TKeyCommand>& Commands() const;
  bool CommandOn(std::uint16_t key) const;
  void SetCommandOn(std::uint16_t key, bool on);

  // TControlHost
  void PaintNow(TImage& control) override;
  void Invalidate(TImage& control) override;
  void TextChanged(TImage& control) override;

  // Input as the toolkit delivers it; public so that tests can script events.
  void DoActivate();
  void DoKeyPress(char key);
  void DoKeyUp(std::uint16_t virtualKey, TShiftState shift);
  void DoMouseDown(int x, int y, TMouseButton button, TShiftState shift, bool doubleClick);
  void DoMouseUp(int x, int y, TMouseButton button, TShiftState shift);
  void DoClose();

  struct Impl;  // the platform window
  Impl& Platform() const { return *impl_; }

 protected:
  void Publish(const std::string& name, TNotifyEvent handler);
  void Publish(const std::string& name, TMouseEvent handler);
  void Publish(const std::string& name, TKeyPressEvent handler);
  void Publish(const std::string& name, TKeyEvent handler);
  void Publish(const std::string& name, TCloseEvent handler);
  // Binds the layout's event names to the published handlers and runs OnCreate.  Throws
  // std::logic_error when the layout names a handler that was not published.
  void Loaded();

 private:
  struct Handlers;
  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<TImage>> controls_;
  TNotifyEvent onCreate_, onActivate_;
  TKeyPressEvent onKeyPress_;
  TKeyEvent onKeyUp_;
  TCloseEvent onClose_;
  TImage* pressed_ = nullptr;  // control under a left press that may become a click
};

// Virtual-key codes the game reads, as the old desktop numbered them.
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_SPACE = 0x20;
inline constexpr std::uint16_t VK_F1 = 0x70;

// ---------------------------------------------------------------------------------------------
// Sounds

// A program's sounds are clips numbered from 0.  It hands the application how many it has and
// how to make each one's samples: mono, from -1 to 1, at the rate asked for, made once when the
// platform gets its sound ready, never on the game's way.
using TClipMaker = std::vector<float> (*)(int clip, int rate);
struct TSoundBank {
  int count = 0;
  TClipMaker make = nullptr;
};

// ---------------------------------------------------------------------------------------------
// What the game engine needs of the platform: time, chance, the message pump, message boxes
// and where the program lives.  The application implements it; tests pass fakes.

class TServices {
 public:
  virtual ~TServices() = default;
  // Blocks the calling (only) thread for `ms` milliseconds, handling no message.
  virtual void Sleep(unsigned ms) = 0;
  // Seeds the random source from the clock.
  virtual void Randomize() = 0;
  // A uniform integer from 0 to n - 1 (n > 0).
  virtual int Random(int n) = 0;
  // Handles every message that is waiting, then returns.
  virtual void ProcessMessages() = 0;
  // Modal message box with one OK button, captioned with the application title.  UTF-8; a
  // carriage return breaks the line.
  virtual void ShowMessage(const std::string& text) = 0;
  // The folder of the running executable, ending in PathDelim.
  virtual std::string ExeFolder() = 0;
  // Where the program's files could not be had at all (a page whose data did not download
  // whole), what failed, in the platform's words, for a player; empty where they are there.
  virtual std::string FilesFailure() { return {}; }
  // Tells a player who hears the screen what has just happened, politely: after what is being
  // said now, never breaking into it.  UTF-8.  Where no screen reader listens it says nothing.
  virtual void Announce(const std::string& /*text*/) {}
  // Plays clip `clip` of the program's sounds at once, never waiting for it: a sound delays no
  // picture, wait or input.  `level` scales it (1 as made) and `pitch` plays it faster and
  // higher (1 as made; 1.03 three percent higher, and shorter by as much).  Where the player
  // turned sound off, or there is nothing to play it on, nothing is heard.
  virtual void PlayClip(int /*clip*/, float /*level*/, float /*pitch*/) {}
  // Loops clip `clip` at `level` from now on, moving there within 5 ms so that nothing clicks;
  // a level of 0 ends the loop.
  virtual void LoopClip(int /*clip*/, float /*level*/) {}
  // Whether sound is on: the player's choice, kept from one start to the next.
  virtual bool SoundOn() { return false; }
  virtual void SetSoundOn(bool /*on*/) {}
};

// A seedable pseudo-random source; the same seed gives the same numbers on every platform.
class TRandomGenerator {
 public:
  void Seed(std::uint64_t seed);
  void Randomize();  // from the clock
  int Random(int n);

 private:
  std::uint64_t state_ = 0x853c49e6748fea9bULL;
};

// Converts the game's message text for the platform's message box: a lone carriage return
// becomes a line break, CR LF stays one line break.
std::string MessageBoxText(std::string_view text);

// Where message boxes go.  The default shows a real modal box; tests and headless runs
// replace it.
using TMessageSink = std::function<void(const std::string& title, const std::string& text)>;

class TApplication : public TServices {
 public:
  TApplication();
  ~TApplication() override;

  // Starts the platform (video, events).  Throws std::runtime_error with the platform's reason.
  void Initialize();
  std::string Title;

  // Creates a form; the first one created is the main form, whose closing ends Run().
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    AddForm(std::move(form));
  }
  TForm* MainForm() const;

  // Shows the main form and handles messages until it has been closed.  Blocks while idle.
  void Run();
  void Terminate();
  bool Terminated() const;

  // Removes every waiting keyboard message (key down, key up, characters) without handling it.
  void FlushKeyboard();

  void SetMessageSink(TMessageSink sink);
  // The icon of every window of the program, those created later included.
  void SetIcon(const TPicture& icon);
  // The program's sounds, handed over before Run: until then, and without them, it is silent.
  void SetSounds(const TSoundBank& bank);

  // TServices
  void Sleep(unsigned ms) override;
  void Randomize() override;
  int Random(int n) override;
  void ProcessMessages() override;
  void ShowMessage(const std::string& text) override;
  std::string ExeFolder() override;
  std::string FilesFailure() override;
  void Announce(const std::string& text) override;
  void PlayClip(int clip, float level, float pitch) override;
  void LoopClip(int clip, float level) override;
  bool SoundOn() override;
  void SetSoundOn(bool on) override;

  struct Impl;

 private:
  void AddForm(std::unique_ptr<TForm> form);
  std::unique_ptr<Impl> impl_;
};

// The one application object, created by the program entry.
extern TApplication* Application;

// The old library's free function: a message box through the application.
void ShowMessage(const std::string& text);

// Writes a bitmap as a PNG file (tests keep what a window showed).  Throws std::runtime_error.
void SavePng(const TBitmap& bitmap, const std::string& path);

}  // namespace tk
