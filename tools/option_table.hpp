#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace morvelle {

// A developer tool's options: each name takes one value, which its setter checks and keeps.
using OptionSetter = std::function<bool(const std::string&)>;
using OptionTable = std::map<std::string_view, OptionSetter>;

// Applies "--name value" pairs from the command line; false with the reason in `problem` at the
// first unknown name, missing value or value its setter refuses.
inline bool apply_options(int argc, char** argv, const OptionTable& table, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const auto setter = table.find(name);
    if (setter == table.end()) {
      problem = "onbekende optie: " + name;
      return false;
    }
    if (i + 1 >= argc) {
      problem = "waarde ontbreekt bij " + name;
      return false;
    }
    const std::string value = argv[++i];
    if (!setter->second(value)) {
      problem = "ongeldige waarde voor " + name + ": " + value;
      return false;
    }
  }
  return true;
}

} // namespace morvelle
