// scale.h — how many screen pixels one of the game's pixels becomes, from what the desktop says.
//
// Every form keeps its layout in its own pixels; on a high-density screen the toolkit paints each
// of them as an s × s block.  These functions only read values handed to them (no X11, no SDL), so
// that every odd value a desktop or a user may publish can be tried headless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tk::scale {

// Beyond this, a value is taken for a typing error rather than a screen; the fit below then
// brings it down to what the screen holds.
inline constexpr int kMaxScale = 16;
// What a window manager's frame and caption may add to a window, for the fit below.
inline constexpr int kFrameAllowanceX = 16;
inline constexpr int kFrameAllowanceY = 48;

// A number as a desktop writes it ("2", " 2 ", "1.5", "192.0"): its value rounded down to a whole
// number (at most kMaxScale * 96, so that nothing overflows); nullopt when the text is not a plain
// positive decimal number.
std::optional<int> WholeNumber(std::string_view text);

// A scale factor text (GDK_SCALE): a whole number 1 to kMaxScale, nullopt when it is no usable
// factor (empty, 0, negative, not a number).
std::optional<int> FromFactorText(std::string_view text);

// Xft.dpi from the resource database text of the root window (RESOURCE_MANAGER, "name:\tvalue"
// lines): the dpi divided by 96, rounded down; nullopt when there is no usable Xft.dpi.
std::optional<int> FromResources(std::string_view resources);

// Gdk/WindowScalingFactor from the XSETTINGS manager's _XSETTINGS_SETTINGS property: nullopt
// when the data does not hold it as a usable integer setting.  The data comes from another
// program: every length in it is checked against what is there.
std::optional<int> FromXSettings(std::span<const std::uint8_t> data);

// What a Windows monitor's dpi asks for: dpi / 96 rounded down, at least 1.
int FromDpi(int dpi);

// The desktop's scale in the order X clients are told it: the user's GDK_SCALE, then the
// XSETTINGS factor, then Xft.dpi; 1 when none of them is usable.  A desktop that enlarges X
// clients itself publishes a factor of 1 there, which then wins over any Xft.dpi.
int Choose(std::optional<int> gdkScale, std::optional<int> xsettings, std::optional<int> xftDpi);

struct TSize {
  int Width = 0;
  int Height = 0;
};

// The largest scale from 1 to `wanted` at which `windows` (client sizes in the game's own pixels,
// each with room for a frame) all lie inside `area` (screen pixels) as the game places them: the
// first centred, every other one beside it on its right with the tops level.  1 when not even
// that fits: the game is never drawn smaller than its own pixels.
int Fit(int wanted, TSize area, std::span<const TSize> windows);

// Where a page without a window manager puts the main form, the one form beside it (the pay
// table) and the row of commands that stands in for keys on a touch screen, as one group centred
// in the page.  The side form's place counts whether it is shown or not, so that the main form
// never changes size when it comes or goes.
enum class TSidePlace {
  spRight,  // its left edge on the main form's right edge, the tops level; the commands
            // under the main form, `gap` below it
  spBelow,  // centred under the main form, touching its lower edge; the commands `gap` under it
};

struct TPoint {
  int X = 0;
  int Y = 0;
};

struct TArrangement {
  int Scale = 1;  // area pixels per pixel of the forms, each way
  TSidePlace Side = TSidePlace::spRight;
  TSize Group;  // the whole group, in area pixels
  // Top-left corners in area pixels, the group centred in the area (rounded towards the top
  // left, never off it).
  TPoint Main;
  TPoint Beside;
  TPoint Commands;
};

// The largest scale, 1 to kMaxScale, at which the group fits `area`; of the two places for the
// side form the one that allows the larger scale, beside the main form when both allow the same.
// Sizes are in the forms' own pixels; an empty side or commands takes no room (and no gap).  At
// 1 the group may still overflow a tiny area: the game is never drawn smaller than its pixels.
TArrangement Arrange(TSize area, TSize main, TSize side, TSize commands, int gap);

}  // namespace tk::scale
