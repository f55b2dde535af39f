// form.cpp — forms built from stored layouts: controls, handlers bound by name, input routing.
#include <map>
#include <set>
#include <stdexcept>

#include "window.h"

namespace tk {

// Builds a window's controls from a stored layout, ties the handler names in that layout to
// functions, and turns mouse, key and close input into calls of those functions. The constructor
// makes the controls first and the window last. Publish then fills one table per handler type, and
// Loaded looks the layout's names up in them, so publishing has to come before Loaded. Controls
// stay in layout order: their index pairs them with their layout entries, and a later one lies
// above an earlier one for the mouse.
struct TForm::Handlers {
  TFormLayout layout;
  std::map<std::string, TNotifyEvent> notify;
  std::map<std::string, TMouseEvent> mouse;
  std::map<std::string, TKeyPressEvent> keyPress;
  std::map<std::string, TKeyEvent> key;
  std::map<std::string, TCloseEvent> close;
  std::set<std::uint16_t> commandsOn;
};

namespace {

// Folds only A to Z, whatever the locale, so "Reel1" equals "REEL1" while bytes outside ASCII must
// match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

template <class Handler>
Handler Bind(const std::map<std::string, Handler>& published, const char* name,
             const std::string& form, const std::string& event) {
  // A null name means the layout wants no handler, and the empty result is tested before each
  // call. A name that was not published throws, so a misspelt one stops the form in Loaded instead
  // of leaving a dead control.
  if (name == nullptr) return nullptr;
  auto it = published.find(name);
  if (it == published.end()) {
    throw std::logic_error(form + ": " + event + " names \"" + name +
                           "\", which the form does not publish");
  }
  return it->second;
}

}  // namespace

TForm::TForm(const TFormLayout& layout) : handlers_(std::make_unique<Handlers>()) {
  handlers_->layout = layout;
  for (const TControlLayout& c : layout.Controls) {
    auto control = std::make_unique<TImage>(this, c.Name ? c.Name : "", c.Bounds);
    control->SetRole(c.Role);
    if (c.Text) control->SetText(c.Text);
    control->SetTextBounds(c.TextBounds);
    if (c.Picture) {
      // Loaded before the control reports changes to a window that does not exist yet.
      auto onChange = std::move(control->Picture()->OnChange);
      control->Picture()->LoadFromStored(*c.Picture);
      control->Picture()->OnChange = std::move(onChange);
    }
    // The position here equals the position in layout.Controls; Loaded and TextChanged both count
    // on it.
    controls_.push_back(std::move(control));
  }
  impl_ = std::make_unique<Impl>(*this, layout);
}

TForm::~TForm() = default;

TImage* TForm::FindComponent(std::string_view name) const {
  for (const auto& c : controls_) {
    // With duplicate names the first in layout order wins. The form keeps ownership of what is
    // returned.
    if (SameNameIgnoringCase(c->Name(), name)) return c.get();
  }
  return nullptr;
}

const std::string& TForm::Name() const {
  return impl_->name;
}
const std::string& TForm::Caption() const {
  return impl_->caption;
}
void TForm::Show() {
  impl_->Show();
}
void TForm::Hide() {
  impl_->Hide();
}
bool TForm::Visible() const {
  return impl_->visible;
}
void TForm::SetFocus() {
  impl_->SetFocus();
}
TRect TForm::BoundsRect() const {
  return impl_->OuterRect();
}
void TForm::SetOuterPosition(int left, int top) {
  impl_->SetOuterPosition(left, top);
}
int TForm::ClientWidth() const {
  return impl_->clientWidth;
}
int TForm::ClientHeight() const {
  return impl_->clientHeight;
}
void TForm::PaintNow(TImage& control) {
  impl_->PaintNow(control);
}
void TForm::Invalidate(TImage& control) {
  impl_->Invalidate(control.BoundsRect());
}
TBitmap TForm::Snapshot() const {
  return impl_->Snapshot();
}

const std::vector<TKeyCommand>& TForm::Commands() const {
  return handlers_->layout.Commands;
}

bool TForm::CommandOn(std::uint16_t key) const {
  return handlers_->commandsOn.count(key) != 0;
}

void TForm::SetCommandOn(std::uint16_t key, bool on) {
  // The window hears only of real changes. Commands start off, since the set starts empty.
  if (CommandOn(key) == on) return;
  if (on) {
    handlers_->commandsOn.insert(key);
  } else {
    handlers_->commandsOn.erase(key);
  }
  impl_->window->CommandOn(key, on);
}

void TForm::TextChanged(TImage& control) {
  // The words a layout gives its controls reach the window when it is made.
  if (!impl_) return;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    // The window is told of a control by its index in controls_, not by its name.
    if (controls_[i].get() == &control) impl_->window->ControlText(static_cast<int>(i), control);
  }
}

void TForm::Close() {
  TCloseAction action = TCloseAction::caHide;
  // The handler may change the action: caNone keeps the form open, any other value hides it.
  // Without a handler the form hides.
  if (onClose_) onClose_(this, action);
  if (action == TCloseAction::caNone) return;
  // Closing the main form also ends the application; any other form is merely hidden and can be
  // shown again.
  if (Application && Application->MainForm() == this) {
    Hide();
    Application->Terminate();
  } else {
    Hide();
  }
}

void TForm::DoClose() {
  Close();
}

void TForm::DoActivate() {
  if (onActivate_) onActivate_(this);
}

void TForm::DoKeyPress(char key) {
  if (onKeyPress_) onKeyPress_(this, key);
}

void TForm::DoKeyUp(std::uint16_t virtualKey, TShiftState shift) {
  if (onKeyUp_) onKeyUp_(this, virtualKey, shift);
}

TImage* TForm::ControlAt(int x, int y) const {
  // Searches from the last control back, so the topmost wins: where controls 0 and 3 both cover
  // the point, 3 is returned.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if ((*it)->BoundsRect().Contains(x, y)) return it->get();
  }
  return nullptr;
}

void TForm::DoMouseDown(int x, int y, TMouseButton button, TShiftState shift, bool doubleClick) {
  TImage* control = ControlAt(x, y);
  // Remembers what a left press hit, for DoMouseUp to compare. A double click's second press
  // stores null, so its release gives no second OnClick; OnMouseDown still runs for it. Other
  // buttons leave a pending left press alone.
  if (button == TMouseButton::mbLeft) pressed_ = doubleClick ? nullptr : control;
  if (control && control->OnMouseDown) {
    const TRect& r = control->BoundsRect();
    // Handlers get coordinates from the control's own corner: a press at 130, 70 on a control at
    // 100, 50 arrives as 30, 20.
    control->OnMouseDown(control, button, shift, x - r.Left, y - r.Top);
  }
}

void TForm::DoMouseUp(int x, int y, TMouseButton button, TShiftState) {
  if (button != TMouseButton::mbLeft) return;
  TImage* pressed = pressed_;
  // Cleared before the handler runs, so one press yields at most one click.
  pressed_ = nullptr;
  TImage* control = ControlAt(x, y);
  // A click needs press and release on the same topmost control; dragging off before letting go
  // cancels it.
  if (pressed && control == pressed && control->OnClick) control->OnClick(control);
}

// The handler's type selects the overload and its table, so one name may stand in several tables.
// Publishing a name again replaces the earlier entry, but Loaded copies handlers out, so controls
// already bound keep the old one.
void TForm::Publish(const std::string& name, TNotifyEvent handler) {
  handlers_->notify[name] = std::move(handler);
}
void TForm::Publish(const std::string& name, TMouseEvent handler) {
  handlers_->mouse[name] = std::move(handler);
}
void TForm::Publish(const std::string& name, TKeyPressEvent handler) {
  handlers_->keyPress[name] = std::move(handler);
}
void TForm::Publish(const std::string& name, TKeyEvent handler) {
  handlers_->key[name] = std::move(handler);
}
void TForm::Publish(const std::string& name, TCloseEvent handler) {
  handlers_->close[name] = std::move(handler);
}

void TForm::Loaded() {
  const TFormLayout& l = handlers_->layout;
  const std::string form = l.Name ? l.Name : "form";
  for (std::size_t i = 0; i < l.Controls.size() && i < controls_.size(); ++i) {
    const TControlLayout& c = l.Controls[i];
    // Used in Bind's error text, for example: Main.Spin: OnClick names "SpinClick", which the form
    // does not publish.
    const std::string control = form + "." + (c.Name ? c.Name : "");
    controls_[i]->OnClick = Bind(handlers_->notify, c.OnClick, control, "OnClick");
    controls_[i]->OnMouseDown = Bind(handlers_->mouse, c.OnMouseDown, control, "OnMouseDown");
  }
  onCreate_ = Bind(handlers_->notify, l.OnCreate, form, "OnCreate");
  onActivate_ = Bind(handlers_->notify, l.OnActivate, form, "OnActivate");
  onClose_ = Bind(handlers_->close, l.OnClose, form, "OnClose");
  onKeyPress_ = Bind(handlers_->keyPress, l.OnKeyPress, form, "OnKeyPress");
  onKeyUp_ = Bind(handlers_->key, l.OnKeyUp, form, "OnKeyUp");
  // Runs last, so the creation handler finds the other handlers bound. If a Bind above throws, it
  // does not run at all.
  if (onCreate_) onCreate_(this);
}

}  // namespace tk
