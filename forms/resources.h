// resources.h — the pictures stored inside the program with the window layouts.
#pragma once

#include <cstdint>
#include <span>

namespace resources {

extern const std::span<const std::uint8_t> frame_rgb;       // the machine frame, 190 × 180
extern const std::span<const std::uint8_t> digit_cell_bmp;  // a counter cell showing 0, 12 × 19
extern const std::span<const std::uint8_t> icon_bmp;        // cherries, 32 × 32, 16 colours
extern const std::span<const std::uint8_t> scoreboard_jpg;  // the pay table, 159 × 250

}  // namespace resources

// The program's version, as its desktop entry and package carry it.
inline constexpr const char* kProductName = "Valmoro";
inline constexpr const char* kFileVersion = "0.1.0.1";
