#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue.hpp"

namespace morvelle {

// A developer tool's options: each name takes one value, which its setter checks and keeps.
using OptionSetter = std::function<bool(const std::string&)>;
using OptionTable = std::map<std::string_view, OptionSetter>;

// Applies "--name value" pairs; false with the reason in `problem` at the first unknown name,
// missing value or value its setter refuses.
inline bool apply_options(const std::vector<std::string>& args, const OptionTable& table, std::string& problem) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    const auto setter = table.find(name);
    if (setter == table.end()) {
      problem = "onbekende optie: " + name;
      return false;
    }
    if (i + 1 >= args.size()) {
      problem = "waarde ontbreekt bij " + name;
      return false;
    }
    const std::string& value = args[++i];
    if (!setter->second(value)) {
      problem = "ongeldige waarde voor " + name + ": " + value;
      return false;
    }
  }
  return true;
}

// The same for the pairs on the command line.
inline bool apply_options(int argc, char** argv, const OptionTable& table, std::string& problem) {
  const std::vector<std::string> args =
      argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  return apply_options(args, table, problem);
}

// A decimal number that is all of `text` and finite as a T. Read the same way on every system and
// in every locale (strtod follows the locale, and Windows' old C runtime reads less than C99's).
template <typename T> std::optional<T> parse_decimal(const std::string& text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const T narrowed = static_cast<T>(value);
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

// Up to nine decimal digits and nothing else.
inline std::optional<std::uint32_t> parse_count(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text));
}

// "WxH" with both sides from 1 to `max_side`.
inline std::optional<PixelSize> parse_size(const std::string& text, std::uint32_t max_side) {
  const auto x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const auto width = parse_count(text.substr(0, x));
  const auto height = parse_count(text.substr(x + 1));
  if (!width || !height || *width == 0 || *height == 0 || *width > max_side || *height > max_side) return std::nullopt;
  return PixelSize{*width, *height};
}

} // namespace morvelle
