// backend.cpp — the web page as a platform: each form a canvas, the page's events and waits.
// The waits suspend the program (Asyncify) and let the page run meanwhile (see page.h).
#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backend.h"
#include "page.h"

namespace tk {
const char PathDelim = '/';
}

namespace tk::web {
namespace {

class TCanvas;

// The page's canvases by their number; the first made is the main form's.
std::map<int, TCanvas*>& Canvases() {
  static std::map<int, TCanvas*> canvases;
  return canvases;
}

// The page is the desktop.  Positions are in the forms' own pixels on a plane whose origin is
// where the main form stands, centred in the page; the page lays every canvas out on it at the
// scale it chooses for the browser's window, so that a form moved beside the main form stays
// beside it when the window or the zoom changes.
class TCanvas final : public backend::TWindow {
 public:
  explicit TCanvas(const backend::TWindowSpec& spec)
      : id_(nextId_++),
        width_(spec.ClientWidth),
        height_(spec.ClientHeight),
        rgba_(static_cast<std::size_t>(spec.ClientWidth) * spec.ClientHeight * 4, 0xFF) {
    valmoro_form_create(id_, spec.Name.c_str(), width_, height_, spec.StayOnTop ? 1 : 0);
    Canvases()[id_] = this;
    // The keys a player without a keyboard needs, as buttons of the page.
    if (spec.Commands) {
      for (const TKeyCommand& c : *spec.Commands) {
        valmoro_form_command(id_, c.Key, c.Label ? c.Label : "", c.Toggle ? 1 : 0);
      }
    }
    // A form that takes its own keys is told so before its controls' words come.
    if (!spec.Keys.empty()) valmoro_form_keys(id_, spec.Keys.c_str());
  }
  ~TCanvas() override {
    Canvases().erase(id_);
    valmoro_form_destroy(id_);
  }
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  bool Show() override {
    valmoro_form_show(id_, 1);
    return true;
  }
  void Hide() override { valmoro_form_show(id_, 0); }

  // A form is centred on the main form, which stands in the middle of the page.
  TRect Screen() override {
    const TCanvas* main = Canvases().empty() ? this : Canvases().begin()->second;
    return {0, 0, main->width_, main->height_};
  }
  // A page draws no frame round a form.
  TRect OuterRect() override { return {left_, top_, width_, height_}; }
  void MoveOuter(int left, int top) override {
    left_ = left;
    top_ = top;
    valmoro_form_move(id_, left_, top_);
  }

  void Present(const TBitmap& composed, const TRect& r) override {
    // The canvas takes four bytes a pixel.
    for (int y = r.Top; y < r.Bottom(); ++y) {
      const std::uint8_t* s = composed.Row(y) + std::size_t(r.Left) * 3;
      std::uint8_t* d = rgba_.data() + (std::size_t(y) * width_ + r.Left) * 4;
      for (int x = 0; x < r.Width; ++x, s += 3, d += 4) std::memcpy(d, s, 3);
    }
    valmoro_form_paint(id_, rgba_.data(), r.Left, r.Top, r.Width, r.Height);
  }

  void CommandOn(std::uint16_t key, bool on) override {
    valmoro_form_command_on(id_, key, on ? 1 : 0);
  }

  // For the page's screen reader (access.js): a control with nothing to say is not told.
  void ControlText(int index, const TImage& control) override {
    if (control.Role() == TControlRole::crNone) return;
    const TRect& b = control.TextBounds();
    valmoro_control_text(id_, index, static_cast<int>(control.Role()), b.Left, b.Top, b.Width,
                         b.Height, control.Text().c_str());
  }

  int Id() const { return id_; }

 private:
  static inline int nextId_ = 0;
  int id_;
  int width_;
  int height_;
  int left_ = 0;  // on the plane, see above
  int top_ = 0;
  std::vector<std::uint8_t> rgba_;  // the client area as the canvas takes it
};

TCanvas* CanvasWithId(int id) {
  const auto it = Canvases().find(id);
  return it == Canvases().end() ? nullptr : it->second;
}

TMouseButton ButtonOf(int page) {
  switch (page) {
    case 1:
      return TMouseButton::mbMiddle;
    case 2:
      return TMouseButton::mbRight;
    default:
      return TMouseButton::mbLeft;
  }
}

class TPage final : public backend::TPlatform {
 public:
  void Start() override {}
  std::unique_ptr<backend::TWindow> MakeWindow(const backend::TWindowSpec& spec) override {
    return std::make_unique<TCanvas>(spec);
  }
  // A page tells of no focus change.
  bool ReportsFocus() const override { return false; }

  backend::TEvent WaitEvent() override {
    backend::TEvent e;
    // Idle: the program sleeps until the page has an event for it.
    while (!NextEvent(e)) valmoro_wait_event();
    return e;
  }
  bool NextEvent(backend::TEvent& out) override {
    using backend::TEvent;
    int e[page::kEventInts];
    while (valmoro_next_event(e)) {
      out = TEvent{};
      out.Window = CanvasWithId(e[1]);
      switch (e[0]) {
        case page::evKeyPress:
          out.Kind = TEvent::evKeyPress;
          out.Char = static_cast<char>(e[2]);
          return true;
        case page::evKeyUp:
          out.Kind = TEvent::evKeyUp;
          out.Key = static_cast<std::uint16_t>(e[2]);
          out.Shift = {e[3] != 0, e[4] != 0, e[5] != 0};
          return true;
        case page::evMouseDown:
        case page::evMouseUp:
          if (!out.Window) break;
          out.Kind = e[0] == page::evMouseDown ? TEvent::evMouseDown : TEvent::evMouseUp;
          out.X = e[2];
          out.Y = e[3];
          out.Button = ButtonOf(e[4]);
          if (out.Kind == TEvent::evMouseDown) {
            // The press's own time in the page: presses queue up during a roll.
            out.Time = static_cast<std::uint32_t>(e[5]);
            out.RawTime = true;
            out.Shift = {e[6] != 0, e[7] != 0, e[8] != 0};
          }
          return true;
        case page::evActivate:
          if (!out.Window) break;
          out.Kind = TEvent::evFocus;
          return true;
        default:
          break;
      }
    }
    return false;
  }
  void FlushKeys() override { valmoro_flush_keys(); }

  std::uint64_t NowNs() override { return static_cast<std::uint64_t>(emscripten_get_now() * 1e6); }
  void SleepUntil(std::uint64_t deadline, unsigned ms) override {
    valmoro_sleep_until(static_cast<double>(deadline) / 1e6, ms);
  }
  // A browser's timers wake a millisecond or more late, and a busy page later still; what the
  // reels show reaches the screen only once a display frame (16.7 ms at 60 Hz) anyway, so a
  // wait keeps its pace while it follows the last deadline within one frame.
  std::uint64_t PaceWindowNs() const override { return 16 * 1000000; }

  bool MessageBox(const std::string& title, const std::string& text, backend::TWindow*) override {
    valmoro_message(title.c_str(), text.c_str());
    return true;
  }
  void SetTitle(const std::string& title) override { valmoro_set_title(title.c_str()); }

  // The page's sound starts with the player's first tap or key, as browsers allow it; until
  // then, and wherever the browser has none, the game plays silent.
  void PrepareSound() override { valmoro_sound_prepare(); }
  void PlayClip(int clip, float level, float pitch) override {
    valmoro_sound_play(clip, level, pitch);
  }
  void LoopClip(int clip, float level) override { valmoro_sound_loop(clip, level); }
  void Silence() override { valmoro_sound_silence(); }
  bool ReadSetting(const std::string& name, std::string& value) override {
    char stored[32];
    const int length = valmoro_setting_read(name.c_str(), stored, sizeof stored);
    if (length < 0) return false;
    value.assign(stored, static_cast<std::size_t>(length));
    return true;
  }
  void WriteSetting(const std::string& name, const std::string& value) override {
    valmoro_setting_write(name.c_str(), value.c_str());
  }
  void Announce(const std::string& text) override { valmoro_announce(text.c_str()); }

  // The program's files are named from the page's root: /Datamappe/..., from the data's pack.
  std::string ExeFolder() override { return std::string(1, PathDelim); }
  std::string FilesFailure() override {
    char words[512];
    const int length = valmoro_files_failure(words, sizeof words);
    return length < 0 ? std::string() : std::string(words, static_cast<std::size_t>(length));
  }
  bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                std::string& reason) override {
    const int size = valmoro_file_size(path.c_str());
    if (size < 0) {
      reason = size == page::kFolder ? "is a folder" : std::strerror(ENOENT);
      return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    valmoro_file_read(path.c_str(), bytes.data());
    return true;
  }
};

}  // namespace
}  // namespace tk::web

namespace tk::backend {

TPlatform& Platform() {
  static web::TPage page;
  return page;
}

}  // namespace tk::backend
