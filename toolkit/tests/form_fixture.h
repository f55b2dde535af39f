// form_fixture.h — a small form for the toolkit's tests: a background picture and three controls
// over it, and the log that the forms' handlers write.
#pragma once

#include <string>
#include <vector>

#include "bmp_builder.h"
#include "toolkit.h"

namespace tk::test {

inline constexpr std::uint32_t kBack = 0x102030;

inline const TStoredPicture& BackPicture() {
  static const auto bytes = SolidBmp(60, 40, kBack);
  static const TStoredPicture picture{bytes, "bmp", "back.bmp"};
  return picture;
}

// A picture whose every pixel tells where it lies.
inline std::uint32_t Pattern(int x, int y) {
  return 0x800000u | std::uint32_t(x * 16) << 8 | (y * 40);
}

inline std::vector<std::uint8_t> PatternBmp(int w, int h) {
  TBmpSpec s;
  s.width = w;
  s.height = h;
  return MakeBmp(s, Pattern);
}

// 60 × 40 by its controls: "Back" under all, "Pic" a button with words, "Empty", and "Wide".
inline TFormLayout Layout(const char* name) {
  TFormLayout l;
  l.Name = name;
  l.Caption = name;
  l.AutoSize = true;
  l.KeyPreview = true;
  l.OnCreate = "Create";
  l.OnActivate = "Activate";
  l.OnClose = "Close";
  l.OnKeyPress = "KeyPress";
  l.OnKeyUp = "KeyUp";
  l.Controls = {
      {"Back", {0, 0, 60, 40}, &BackPicture()},
      {"Pic", {5, 5, 10, 8}, nullptr, "Click", "Down", TControlRole::crButton, "Rul"},
      {"Empty", {20, 5, 10, 8}, nullptr, "Click"},
      {"Wide", {5, 20, 30, 10}, nullptr, "Click", "Down"},
  };
  l.Commands = {{VK_SPACE, "Autospil (mellemrum)", true}};
  return l;
}

// What the handlers saw, in order.
inline std::vector<std::string> events;

inline std::string NameOf(TObject* sender) {
  if (auto* image = dynamic_cast<TImage*>(sender)) return image->Name();
  if (auto* form = dynamic_cast<TForm*>(sender)) return form->Name();
  return "?";
}

inline const char* ButtonName(TMouseButton b) {
  return b == TMouseButton::mbLeft ? "left" : b == TMouseButton::mbRight ? "right" : "middle";
}

}  // namespace tk::test
