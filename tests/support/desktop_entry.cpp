/*
 * Reads the [Desktop Entry] group of a .desktop file into a key-to-value map, and splits an Exec
 * value into argv-style words the way a desktop would start it. Both parsers walk their input
 * once, character by character. Each returns nullopt at the first thing it cannot read rather than
 * guessing.
 */
#include "support/desktop_entry.hpp"

#include <fstream>
#include <string_view>

namespace morvelle::test {

namespace {

// Every backslash must be followed by one of s, n, t, r or another backslash. For example, `a\sb`
// becomes "a b", while a trailing backslash or `\;` gives nullopt.
std::optional<std::string> unescape_value(std::string_view raw) {
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      value += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
    case 's': value += ' '; break;
    case 'n': value += '\n'; break;
    case 't': value += '\t'; break;
    case 'r': value += '\r'; break;
    case '\\': value += '\\'; break;
    default: return std::nullopt;
    }
  }
  return value;
}

// Characters that need quotes in an Exec argument.
bool reserved(char c) { return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos; }

} // namespace

std::optional<std::map<std::string, std::string>> read_desktop_entry(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool in_group = false, seen_group = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    // Any bracket line ends the current group, and only the exact header text opens it, so keys of
    // other groups are skipped. A later [Desktop Entry] block merges into the same map, and a
    // repeated key keeps its last value.
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    // A non-blank, non-comment line without '=' inside the group fails the whole file. Keys are
    // kept exactly as written, including any spaces before the '='.
    if (eq == std::string::npos) return std::nullopt;
    auto value = unescape_value(std::string_view(line).substr(eq + 1));
    if (!value) return std::nullopt;
    keys[line.substr(0, eq)] = *value;
  }
  if (!seen_group) return std::nullopt;
  return keys;
}

// '%' is checked before the quote state, so "%%" works both inside and outside quotes. Trace:
// `prog "a b" %%x` gives "prog", then "a b" (the quoted space is kept), then "%x".
std::optional<std::vector<std::string>> exec_arguments(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  bool have_arg = false, quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    const bool has_next = i + 1 < exec.size();
    if (c == '%') {
      if (!has_next || exec[i + 1] != '%') return std::nullopt;
      current += '%';
      have_arg = true;
      ++i;
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        if (!has_next || std::string_view("\"`$\\").find(exec[i + 1]) == std::string_view::npos) return std::nullopt;
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (have_arg) args.push_back(current);
      current.clear();
      have_arg = false;
    } else if (c == '"') {
      quoted = true;
      // have_arg is set at the opening quote, so `""` yields one empty argument rather than none.
      have_arg = true;
    } else if (reserved(c)) {
      return std::nullopt;
    } else {
      current += c;
      have_arg = true;
    }
  }
  if (quoted) return std::nullopt;
  if (have_arg) args.push_back(current);
  // An empty value, or one made only of spaces, produces no words and fails.
  if (args.empty()) return std::nullopt;
  return args;
}

} // namespace morvelle::test
