#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "core/audio_features.hpp"
#include "core/captured_frame.hpp"
#include "core/catalogue.hpp"
#include "core/gpu_faults.hpp"
#include "core/recording_outcome.hpp"
#include "core/trip_params.hpp"
#include "core/ui_types.hpp"

struct GLFWwindow;
struct ImDrawData;

namespace morvelle {

// What the GUI pass hands to the renderer for one frame.
struct GuiFrame {
  ImDrawData* draw_data = nullptr; // tessellated paint jobs; null when there is no GUI
  bool fonts_changed = false;      // the font atlas was rebuilt and must be uploaded again
};

// The renderer as the frame loop uses it. Event-loop thread only.
class FrameRenderer {
public:
  virtual ~FrameRenderer() = default;
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_render_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual PixelSize render_size() const = 0;
  // Draws one frame; returns an error, nothing, or the oldest finished read-back (with `capture`,
  // frames are read back in the recording format).
  virtual Result<std::optional<CapturedFrame>> render(const AudioFeatures& audio, const TripParams& trip,
                                                      const GuiFrame& gui, float pixels_per_point, bool capture) = 0;
  // The GPU errors since the last call, and whether the device is gone.
  virtual GpuFaults take_gpu_faults() = 0;
  // Shows `frame` (laid out as a recording's frames are) letterboxed in place of the visual until
  // show_visual(); the GUI stays on top.
  virtual void show_frame(const CapturedFrame& frame) = 0;
  virtual void show_visual() = 0;
};
using RendererFactory = std::function<Result<std::unique_ptr<FrameRenderer>>(GLFWwindow* window)>;

// Whether system-audio capture runs, and why not (the capture's own words).
struct AudioState {
  bool running = true;
  std::string reason;
};

// The end of a recording's sound file: writes out what is left and closes the file, waiting at
// most `deadline` for the disk; fails when the disk does not take it in time, and what reached
// the file stays. Dropped without a call, it waits for the disk without a deadline.
using TapEnd = std::move_only_function<Status(Nanos deadline)>;

// System-audio capture as the frame loop uses it.
class AudioInput {
public:
  virtual ~AudioInput() = default;
  virtual AudioFeatures sample_features() = 0;
  // The state now, and the latest change since the last call (capture lost, or back).
  virtual AudioState state() const { return {}; }
  virtual std::optional<AudioState> take_state_change() { return std::nullopt; }
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::uint16_t channels() const = 0;
  virtual Status start_tap(const std::filesystem::path& path) = 0;
  // Takes the tap out of the capture at once; what it still holds reaches the file through the
  // returned end (empty when no tap ran), which may run on another thread.
  virtual TapEnd stop_tap() = 0;
};

// One running recording.
class RecordingSession {
public:
  virtual ~RecordingSession() = default;
  virtual const std::filesystem::path& final_path() const = 0;
  virtual const std::filesystem::path& audio_path() const = 0;
  // Queues a frame for the encoder; fails once the encoder side has stopped.
  virtual Status push_frame(CapturedFrame&& frame) = 0;
  // Ends the recording and tells what it left; blocks until the final file is complete (or its
  // deadlines ran out), telling its progress on the way. Called from a thread of its own.
  virtual Result<RecordingOutcome> finish(FinishProgress progress) = 0;
};
using RecorderStarter = std::function<Result<std::unique_ptr<RecordingSession>>(
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t sample_rate, std::uint16_t channels)>;

// The immediate-mode GUI bound to the window.
class GuiLayer {
public:
  virtual ~GuiLayer() = default;
  // Creates the window-input adapter (installs its window callbacks, chaining earlier ones).
  virtual void attach(GLFWwindow* window, float pixels_per_point) = 0;
  // Whether the GUI took the keyboard event that is being delivered now.
  virtual bool wants_keyboard() const = 0;
  // Closes an open menu; false when none was open. Between passes.
  virtual bool close_menu() { return false; }
  // Runs one GUI pass and tessellates it.
  virtual GuiFrame run(const UiInputs& inputs, UiActions& actions, float pixels_per_point) = 0;
};

} // namespace morvelle
