// Colour tags in display texts: "[yellow]" sets the foreground of what follows,
// "[fg:bg:attrs]" sets foreground, background and attributes (b bold, u underline,
// r reverse), and "-" in a position resets it to the line's own style, so
// "[-:-:-]" returns to the default. Colours are web colour names or "#rrggbb".
// A bracketed text that is no valid tag is shown as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/screen.h"

namespace quarn::gui {

// A web colour by name ("darkslategray"), or "#rrggbb".
std::optional<Color> ColorByName(std::string_view name);

struct StyledText {
  std::string text;
  Style style;
};

// Splits `markup` into runs, starting from `base`.
std::vector<StyledText> ParseTags(std::string_view markup, const Style& base);
// The text without its tags.
std::string StripTags(std::string_view markup);

// Named colours used by the editor.
namespace colors {
inline const Color Black = Color::RGB(0x000000);
inline const Color White = Color::RGB(0xFFFFFF);
inline const Color Green = Color::RGB(0x008000);
inline const Color Yellow = Color::RGB(0xFFFF00);
inline const Color Red = Color::RGB(0xFF0000);
inline const Color DarkBlue = Color::RGB(0x00008B);
inline const Color DarkGray = Color::RGB(0xA9A9A9);
inline const Color DarkSlateGray = Color::RGB(0x2F4F4F);
}  // namespace colors

}  // namespace quarn::gui
