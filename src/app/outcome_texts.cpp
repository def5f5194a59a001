/*
 * Builds the texts that tell how a recording, a finish, a start, a GPU error or the start-up
 * recovery ended: each OutcomeTexts pairs a console line, which names the full path, with a
 * shorter window notice that names only the file. The to_stderr flag is set for every outcome an
 * error shaped. recovery_notice joins its parts into one notice instead.
 */
#include "app/outcome_texts.hpp"

#include <algorithm>
#include <filesystem>

#include "common/number_text.hpp"
#include "common/path_text.hpp"

namespace morvelle {

namespace {

// A file's name as UTF-8, which is what the window's text takes.
std::string file_name(const std::filesystem::path& path) { return path_utf8(path.filename()); }

// One decimal place from fixed_text, then the unit, as in "12.3 s".
std::string seconds(double value) { return fixed_text(value, 1) + " s"; }

// What a recording cut short still holds: its video length and whether it has sound ("met") or not
// ("zonder").
std::string kept(const RecordingOutcome& outcome) {
  return seconds(outcome.video_seconds) + " video " + (outcome.with_sound ? "met" : "zonder") + " geluid";
}

// Joins with ", " and puts no separator before the first item, so {"a", "b"} gives "a, b" and an
// empty list gives an empty string.
std::string names(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items)
    joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

} // namespace

OutcomeTexts recording_outcome_texts(const RecordingOutcome& outcome) {
  // Checked first, so a recording too short to keep is told this way even when a fault or a join
  // failure is also set; it goes to standard output.
  if (outcome.too_short) return {kTooShort, false, kTooShort};
  // Saved, but the sound could not be joined into the video: the sound file stays beside it, and
  // the outcome goes to standard error.
  if (!outcome.fault && outcome.join_failure)
    return {"Opname opgeslagen zonder geluid (samenvoegen mislukt: " + *outcome.join_failure +
                "): " + path_utf8(outcome.final_path) + ". Het geluid staat er los naast.",
            true,
            "Opname opgeslagen zonder geluid (samenvoegen mislukt: " + *outcome.join_failure +
                "): " + file_name(outcome.final_path) + ", geluid los ernaast"};
  // A clean finish: the only saved outcome that goes to standard output.
  if (!outcome.fault)
    return {"Opname opgeslagen: " + path_utf8(outcome.final_path), false,
            "Opname opgeslagen: " + file_name(outcome.final_path)};
  // Reached only with a fault set, so dereferencing it is valid. A fault that also has a join
  // failure is told here, and the join failure is not named.
  return {"Opname afgebroken (" + *outcome.fault + "). Bewaard: " + path_utf8(outcome.final_path) + " (" +
              kept(outcome) + ").",
          true, "Opname afgebroken (" + *outcome.fault + "): " + file_name(outcome.final_path) + ", " + kept(outcome)};
}

OutcomeTexts finish_failure_texts(const Error& error) {
  const std::string text = "Opname afsluiten mislukt: " + error.to_string();
  return {text, true, text};
}

OutcomeTexts start_failure_texts(const Error& error) {
  const std::string text = "Kan opname niet starten: " + error.to_string();
  return {text, true, text};
}

// Outside a recording the notice is empty, and NoticeBoard::post ignores empty text, so only the
// console line appears.
OutcomeTexts gpu_error_texts(const std::string& error, bool recording) {
  if (!recording) return {"GPU-fout: " + error, true, {}};
  const std::string text = "GPU-fout tijdens opname: " + error;
  return {text, true, text};
}

OutcomeTexts gpu_loss_texts(const std::string& reason) {
  const std::string text = std::string(kGpuLostCause) + ", Morvelle stopt: " + reason;
  return {text, true, text};
}

// Parts in order: the recovered recordings, then those that could not be recovered. With 3
// recovered (1 without sound) and 1 left, the notice reads "3 opnames hersteld: a, b, c · 1
// daarvan zonder geluid ... · Opname niet hersteld: x". A report with nothing in it gives an empty
// notice.
std::string recovery_notice(const RecoveryReport& report) {
  std::vector<std::string> parts;
  if (report.recovered.size() == 1 && report.recovered.front().join_failure) {
    // As a finish tells it.
    const auto& one = report.recovered.front();
    parts.push_back("Opname hersteld zonder geluid (samenvoegen mislukt: " + *one.join_failure +
                    "): " + file_name(one.final_path) + ", geluid los ernaast");
  } else if (report.recovered.size() == 1) {
    const auto& one = report.recovered.front();
    // A single recording also gets its length; the several-recordings case names files only.
    parts.push_back("Opname hersteld: " + file_name(one.final_path) + " (" + seconds(one.seconds) + ")");
  } else if (!report.recovered.empty()) {
    std::vector<std::string> recovered;
    for (const auto& one : report.recovered)
      recovered.push_back(file_name(one.final_path));
    parts.push_back(std::to_string(report.recovered.size()) + " opnames hersteld: " + names(recovered));
    const auto without_sound =
        std::count_if(report.recovered.begin(), report.recovered.end(),
                      [](const RecoveredRecording& one) { return one.join_failure.has_value(); });
    if (without_sound > 0)
      parts.push_back(std::to_string(without_sound) +
                      " daarvan zonder geluid (samenvoegen mislukt), geluid los ernaast");
  }
  if (!report.left.empty()) {
    std::vector<std::string> left;
    for (const auto& sidecar : report.left)
      left.push_back(file_name(sidecar));
    // The singular wording has no count; the plural starts with the count.
    parts.push_back((report.left.size() == 1 ? std::string("Opname niet hersteld: ")
                                             : std::to_string(report.left.size()) + " opnames niet hersteld: ") +
                    names(left));
  }
  // Parts are separated by " · ", with none before the first.
  std::string notice;
  for (const auto& part : parts)
    notice += (notice.empty() ? "" : " · ") + part;
  return notice;
}

} // namespace morvelle
