/*
 * Tests check_join, which compares what was probed from a joined file, or its absence, with the
 * expected video length, frame length and optional sound length. It returns Complete or the kind
 * of shortfall found.
 */
#include <gtest/gtest.h>

#include "recorder/join_check.hpp"

namespace morvelle {
namespace {

TEST(JoinCheck, SourcesGoOnlyWhenTheJoinedFileHoldsThem) {
  constexpr double kFrame = 1.0 / 60;
  const JoinExpectation with_sound{600.0, kFrame, 600.0};
  // Expecting no sound (nullopt) turns a file without a sound stream from NoSound into Complete.
  const JoinExpectation silent{600.0, kFrame, std::nullopt};
  const struct {
    const char* name;
    std::optional<Mp4Video> joined;
    JoinExpectation expected;
    JoinCheck check;
  } cases[] = {
      {"whole video and sound", Mp4Video{600.0, false, 600.02}, with_sound, JoinCheck::Complete},
      {"the last frame timed otherwise", Mp4Video{600.0 - 1.5 * kFrame, false, 599.98}, with_sound,
       JoinCheck::Complete},
      {"a join ended early (a key on its input)", Mp4Video{18.6, false, 18.6}, with_sound, JoinCheck::VideoShort},
      {"three frames short", Mp4Video{600.0 - 3 * kFrame, false, 600.0}, with_sound, JoinCheck::VideoShort},
      {"no file at all", std::nullopt, with_sound, JoinCheck::NoVideo},
      {"no video in it", Mp4Video{0.0, false, 600.0}, with_sound, JoinCheck::NoVideo},
      {"exit 0 without a sound stream", Mp4Video{600.0, false, std::nullopt}, with_sound, JoinCheck::NoSound},
      {"sound cut short (a full disk)", Mp4Video{600.0, false, 412.0}, with_sound, JoinCheck::SoundShort},
      {"video alone, as asked", Mp4Video{600.0, false, std::nullopt}, silent, JoinCheck::Complete},
      {"stretched video", Mp4Video{630.0, false, 630.0}, JoinExpectation{630.0, 1.05 * kFrame, 630.0},
       JoinCheck::Complete},
  };
  // The cases bound the tolerance: 1.5 frames short still counts as whole while 3 frames short
  // does not, and sound 0.02 s off either way passes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_join(c.joined, c.expected), c.check);
  }
}

} // namespace
} // namespace morvelle
