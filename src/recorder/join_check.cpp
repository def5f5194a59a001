#include "recorder/join_check.hpp"

#include <cmath>

#include "recorder/recorder_messages.hpp"

namespace morvelle {

namespace {

constexpr double kVideoFramesSlack = 2.0;
// The sound encoder adds up to two blocks of 1024 samples of priming and padding at the lowest
// rate we record at, and its timestamps round to a block.
constexpr double kSoundSlackSeconds = 0.1;
// Lengths below this are rounding, not a picture.
constexpr double kNothing = 1e-6;

} // namespace

JoinCheck check_join(const std::optional<Mp4Video>& joined, const JoinExpectation& expected) {
  if (!joined || joined->seconds <= kNothing) return JoinCheck::NoVideo;
  const double video_slack = kVideoFramesSlack * expected.frame_seconds + kNothing;
  if (joined->seconds < expected.video_seconds - video_slack) return JoinCheck::VideoShort;
  if (!expected.sound_seconds) return JoinCheck::Complete;
  if (!joined->sound_seconds) return JoinCheck::NoSound;
  if (*joined->sound_seconds < *expected.sound_seconds - kSoundSlackSeconds) return JoinCheck::SoundShort;
  return JoinCheck::Complete;
}

const char* join_check_text(JoinCheck check) {
  namespace text = recorder_text;
  switch (check) {
  case JoinCheck::Complete: return "";
  case JoinCheck::NoVideo: return text::kMuxNoVideo;
  case JoinCheck::VideoShort: return text::kMuxVideoShort;
  case JoinCheck::NoSound: return text::kMuxNoSound;
  case JoinCheck::SoundShort: return text::kMuxSoundShort;
  }
  return text::kMuxNoVideo;
}

} // namespace morvelle
