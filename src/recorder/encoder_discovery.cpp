/*
 * Finds the encoder program and the recordings folder. find_encoder_from first checks the
 * executable path and derives its folder. It then takes the first of three candidate paths that
 * exists. When none exists, it starts "ffmpeg -version" from the search path with its output
 * discarded, and it returns the bare name if that process starts. find_encoder passes in the
 * running process's own path and working directory.
 */
#include "recorder/encoder_discovery.hpp"

#include <array>
#include <system_error>

#include "platform/env.hpp"
#include "platform/exe_path.hpp"
#include "platform/process.hpp"

namespace morvelle {

namespace {

Result<std::filesystem::path> current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return dir;
}

// A path counts as present when the file system can tell anything about it (files and folders).
bool present(const std::filesystem::path& p) {
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);
  // An error, or a dangling link, counts as absent. A folder with the encoder's name counts as
  // present.
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

} // namespace

Result<std::filesystem::path> find_encoder_from(const Result<std::filesystem::path>& exe_path,
                                                const Result<std::filesystem::path>& working_dir) {
  if (!exe_path) return fail(Error("kan huidig exe-pad niet bepalen").with_cause(exe_path.error()));
  // A bare file name has an empty parent, and a root is its own parent. Either way there is no
  // folder to search.
  if (!exe_path->has_parent_path() || exe_path->parent_path() == *exe_path) return fail("kan exe-map niet bepalen");
  const auto exe_dir = exe_path->parent_path();
  // A failing working directory is reported only after the executable checks pass.
  if (!working_dir) return fail(working_dir.error());

  const std::string name = platform::encoder_file_name();
  const std::array candidates{
      exe_dir / "resources" / "ffmpeg" / name,
      exe_dir / "ffmpeg" / name,
      *working_dir / "resources" / "ffmpeg" / name,
  };
  for (const auto& candidate : candidates)
    if (present(candidate)) return candidate;

  platform::SpawnOptions options;
  options.stdout_target = platform::OutputTarget::null();
  options.stderr_target = platform::OutputTarget::null();
  // Only the start is tested. The exit status is ignored, and the wait only reaps the process.
  auto probe = platform::spawn("ffmpeg", {"-version"}, options);
  if (!probe) return fail(kEncoderMissing);
  (void)probe->process.wait();
  // The bare name is returned, so the search path resolves it again each time it is started.
  return std::filesystem::path("ffmpeg");
}

Result<std::filesystem::path> find_encoder() { return find_encoder_from(platform::current_exe_path(), current_dir()); }

Result<std::filesystem::path> recordings_dir() {
  const auto profile = platform::user_profile_dir();
  if (!profile) return fail("kan Documents-map niet vinden");
  auto folder = *profile / "Documents" / "Morvelle";
  std::error_code ec;
  // An existing folder is no error, so each call passes here.
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return fail(
        Error("kan opname-map niet maken").with_cause(ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
  return folder;
}

} // namespace morvelle
