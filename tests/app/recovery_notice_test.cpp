#include <gtest/gtest.h>

#include "app/outcome_texts.hpp"
#include "recorder/recovery.hpp"

namespace morvelle {
namespace {

// The window's one line about what the start-up recovery did: a join that failed again is told
// as a finish tells it, never as a recording recovered with its sound.
TEST(RecoveryNotice, TellsWhatWasRecoveredWithoutSoundAsAFinishDoes) {
  const RecoveredRecording joined{"/rec/a.mp4", 8.0, std::nullopt};
  const RecoveredRecording without_sound{"/rec/b.mp4", 5.4, "exit status: 3"};
  const struct {
    const char* name;
    RecoveryReport report;
    std::string notice;
  } cases[] = {
      {"joined", {{joined}, {}, {}}, "Opname hersteld: a.mp4 (8.0 s)"},
      {"join failed again",
       {{without_sound}, {}, {}},
       "Opname hersteld zonder geluid (samenvoegen mislukt: exit status: 3): b.mp4, geluid los ernaast"},
      {"both",
       {{joined, without_sound}, {}, {}},
       "2 opnames hersteld: a.mp4, b.mp4 \u00b7 1 daarvan zonder geluid (samenvoegen mislukt), geluid los ernaast"},
      {"one left", {{}, {"/rec/c.recording"}, {}}, "Opname niet hersteld: c.recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recovery_notice(c.report), c.notice);
  }
}

} // namespace
} // namespace morvelle
