#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "audio/audio_shared.hpp"
#include "audio/capture_stream.hpp"
#include "core/ports.hpp"

namespace morvelle {

// Loopback capture of the default output device: the running stream plus the state it shares
// with the frame loop. Created once at start-up; event-loop thread only.
class LoopbackCapture final : public AudioInput {
public:
  static Result<std::unique_ptr<LoopbackCapture>> open();
  // As open(), with the analysis reading `now` instead of the monotonic clock.
  static Result<std::unique_ptr<LoopbackCapture>> open(const NowFn& now);

  ~LoopbackCapture() override;

  AudioFeatures sample_features() override;
  // 0 until a stream has opened.
  std::uint32_t sample_rate() const override;
  std::uint16_t channels() const override;
  AudioState state() const override;
  std::optional<AudioState> take_state_change() override;
  Status start_tap(const std::filesystem::path& path) override;
  TapEnd stop_tap() override;
  // When the latest beat triggered (see AudioShared::last_beat_at).
  std::optional<Instant> last_beat_at() { return shared_->last_beat_at(); }

private:
  explicit LoopbackCapture(OpenedStream opened);

  std::shared_ptr<AudioShared> shared_;
  std::unique_ptr<CaptureStream> stream_;
};

} // namespace morvelle
