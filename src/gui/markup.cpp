/*
 * Parses colour tags: ParseTags scans for bracketed text and hands each candidate to ApplyTag,
 * which works on a copy of the style and commits it only when every part is valid. ColorByName
 * resolves each colour part against a fixed table of web names or a #rrggbb literal. StripTags
 * reuses the parser, so what counts as a tag is decided in one place.
 */
#include "gui/markup.h"

#include <cctype>
#include <map>

namespace quarn::gui {
namespace {

const std::map<std::string, uint32_t>& WebColors() {
  // Built on first use and shared by every lookup; keys are lower case because ColorByName lowers
  // its input.
  static const std::map<std::string, uint32_t> table = {
      {"black", 0x000000},         {"white", 0xFFFFFF},      {"red", 0xFF0000},
      {"green", 0x008000},         {"lime", 0x00FF00},       {"blue", 0x0000FF},
      {"yellow", 0xFFFF00},        {"orange", 0xFFA500},     {"gray", 0x808080},
      {"grey", 0x808080},          {"silver", 0xC0C0C0},     {"maroon", 0x800000},
      {"navy", 0x000080},          {"purple", 0x800080},     {"teal", 0x008080},
      {"olive", 0x808000},         {"aqua", 0x00FFFF},       {"cyan", 0x00FFFF},
      {"fuchsia", 0xFF00FF},       {"magenta", 0xFF00FF},    {"darkblue", 0x00008B},
      {"darkgray", 0xA9A9A9},      {"darkgrey", 0xA9A9A9},   {"darkgreen", 0x006400},
      {"darkred", 0x8B0000},       {"darkcyan", 0x008B8B},   {"darkslategray", 0x2F4F4F},
      {"darkslategrey", 0x2F4F4F}, {"lightgray", 0xD3D3D3},  {"lightgrey", 0xD3D3D3},
      {"lightblue", 0xADD8E6},     {"lightgreen", 0x90EE90}, {"lightyellow", 0xFFFFE0},
      {"orangered", 0xFF4500},     {"gold", 0xFFD700},       {"skyblue", 0x87CEEB},
  };
  return table;
}

bool ApplyTag(std::string_view tag, const Style& base, Style& cur) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : tag) {
    if (c == ':') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  // More than three parts, or an empty first part as in "[]" or "[:red]", is no tag, so the
  // brackets stay as text.
  if (parts.size() > 3 || parts[0].empty()) return false;
  Style next = cur;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (i < 2) {
      // An empty position keeps the current value: "[red::b]" sets foreground and attributes and
      // leaves the background as it was.
      if (p.empty()) continue;
      if (p == "-") {
        (i == 0 ? next.fg : next.bg) = i == 0 ? base.fg : base.bg;
        continue;
      }
      std::optional<Color> c = ColorByName(p);
      if (!c) return false;
      (i == 0 ? next.fg : next.bg) = *c;
    } else {
      if (p == "-") {
        next.bold = base.bold;
        next.underline = base.underline;
        next.reverse = base.reverse;
        continue;
      }
      // Attribute letters replace rather than add: "[red::u]" turns bold off, and an empty third
      // part as in "[red::]" clears all three.
      next.bold = next.underline = next.reverse = false;
      for (char c : p) {
        if (c == 'b') {
          next.bold = true;
        } else if (c == 'u') {
          next.underline = true;
        } else if (c == 'r') {
          next.reverse = true;
        } else {
          return false;
        }
      }
    }
  }
  // Reached only when every part parsed, so a bad tag leaves `cur` as it was.
  cur = next;
  return true;
}

}  // namespace

std::optional<Color> ColorByName(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only the full seven-character form is taken; "#fff" falls through to the name table and fails.
  // Example: "#FFA500" lowers to "#ffa500" and accumulates digit by digit to 0xFFA500.
  if (lower.size() == 7 && lower[0] == '#') {
    uint32_t v = 0;
    for (size_t i = 1; i < 7; ++i) {
      char c = lower[i];
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                          : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return Color::RGB(v);
  }
  auto it = WebColors().find(lower);
  if (it == WebColors().end()) return std::nullopt;
  return Color::RGB(it->second);
}

std::vector<StyledText> ParseTags(std::string_view markup, const Style& base) {
  std::vector<StyledText> runs;
  Style cur = base;
  std::string text;
  size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] == '[') {
      size_t close = markup.find(']', i + 1);
      // A '[' with no later ']' is plain text.
      if (close != std::string_view::npos) {
        Style next = cur;
        if (ApplyTag(markup.substr(i + 1, close - i - 1), base, next)) {
          // A run is closed only when text was collected under the old style, so adjacent tags
          // yield no empty runs.
          if (!text.empty()) runs.push_back({text, cur});
          text.clear();
          cur = next;
          i = close + 1;
          continue;
        }
      }
    }
    // When the tag is invalid only the '[' is taken, so scanning resumes inside it: in "[x[red]ok"
    // the text "[x" stays and "[red]" still applies to "ok".
    text += markup[i++];
  }
  if (!text.empty()) runs.push_back({text, cur});
  return runs;
}

std::string StripTags(std::string_view markup) {
  std::string out;
  // Whether a tag is valid does not depend on the base style, so a default Style strips the same
  // tags as any other.
  for (const StyledText& run : ParseTags(markup, Style{})) out += run.text;
  return out;
}

}  // namespace quarn::gui
