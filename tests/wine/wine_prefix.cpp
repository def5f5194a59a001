#include "wine_prefix.hpp"

#include <cstdlib>

namespace morvelle::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPrefixSetup = 600s;
constexpr auto kServerCommand = 60s;
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

} // namespace

fs::path windows_build_dir() {
  if (const char* dir = std::getenv("MORVELLE_WINDOWS_BUILD"); dir != nullptr && *dir != '\0') return dir;
  return fs::path(MORVELLE_SOURCE_DIR) / "build-windows";
}

std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

WinePrefix::WinePrefix() : path_(windows_build_dir() / "wine-test-prefix") {
  try {
    prepare();
  } catch (const std::exception& e) {
    failure_ = e.what();
  }
}

WinePrefix::~WinePrefix() {
  run_child("wineserver", {"-k"}, env(), kServerCommand);
  wait_until_idle(kServerCommand);
}

EnvChanges WinePrefix::env() const {
  return {{"WINEPREFIX", path_.string()},
          {"WINEDEBUG", "-all"},
          // No Mono or Gecko installer prompts; no Direct3D 12; no menu entries on the Linux
          // desktop for the installer's shortcuts. Microsoft's C++ runtime only as the program
          // brings it, as on a PC that never had it installed: Wine's own copies stay unused.
          {"WINEDLLOVERRIDES", "mscoree,mshtml,d3d12,d3d12core=;winemenubuilder.exe=d;"
                               "vcruntime140,vcruntime140_1,msvcp140,msvcp140_1,msvcp140_2,msvcp140_atomic_wait,"
                               "msvcp140_codecvt_ids,concrt140,vcomp140=n"}};
}

bool WinePrefix::wait_until_idle(std::chrono::seconds timeout) const {
  const ChildResult waited = run_child("wineserver", {"-w"}, env(), timeout);
  return !waited.timed_out;
}

void WinePrefix::prepare() {
  if (!fs::exists(path_ / "system.reg")) {
    EnvChanges setup = env();
    setup["DISPLAY"] = std::nullopt;
    const ChildResult booted = run_child("wineboot", {"--init"}, setup, kPrefixSetup);
    if (booted.exit_code != 0) {
      failure_ = "wineboot --init failed: " + booted.err;
      return;
    }
    wait_until_idle(kPrefixSetup);
  }
  for (const auto& entry : fs::directory_iterator(path_ / "drive_c" / "users"))
    if (entry.path().filename() != "Public") profile_ = entry.path();
  if (profile_.empty()) {
    failure_ = "the prefix has no user profile";
    return;
  }
  // Wine links Documents to the Linux home; the tests' recordings stay in the prefix.
  const fs::path documents = profile_ / "Documents";
  if (fs::is_symlink(documents)) fs::remove(documents);
  fs::create_directories(documents);

  const fs::path fonts = path_ / "drive_c" / "windows" / "Fonts";
  fs::create_directories(fonts);
  const std::pair<const char*, const char*> stand_ins[] = {{"DejaVuSans.ttf", "segoeui.ttf"},
                                                           {"DejaVuSans-Bold.ttf", "segoeuib.ttf"},
                                                           {"DejaVuSans-Oblique.ttf", "segoeuii.ttf"}};
  for (const auto& [from, to] : stand_ins)
    fs::copy_file(kDejaVu / from, fonts / to, fs::copy_options::overwrite_existing);
}

} // namespace morvelle::test
