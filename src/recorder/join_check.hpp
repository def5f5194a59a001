#pragma once

#include <optional>

#include "recorder/mp4_video.hpp"

namespace morvelle {

// What a joined file must hold before its sources may go.
struct JoinExpectation {
  double video_seconds = 0.0;          // the source video's length, stretched as the join stretches it
  double frame_seconds = 0.0;          // one frame of that video
  std::optional<double> sound_seconds; // the sound given to the join; none without sound
};

// How a joined file compares with what went into it.
enum class JoinCheck { Complete, NoVideo, VideoShort, NoSound, SoundShort };

// The video may differ by two frames (the join times the last frame its own way), the sound by
// the encoder's priming and padding.
JoinCheck check_join(const std::optional<Mp4Video>& joined, const JoinExpectation& expected);

// The cause, for a message; empty for a complete file.
const char* join_check_text(JoinCheck check);

} // namespace morvelle
