// Prints where the program's own analysis finds beats in a sound file: the file is decoded by
// ffmpeg at its own sample rate and fed, 10 ms at a time, to the same code the capture thread runs.
// A developer tool: for checking the beat decision against real music.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_shared.hpp"
#include "common/console.hpp"
#include "common/path_text.hpp"
#include "option_table.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_discovery.hpp"

namespace {

using namespace morvelle;

// Exit codes: 2 when the command line is wrong (main then prints the usage too), 1 when anything
// fails after parsing or an exception escapes.
constexpr int kUsageExit = 2;
constexpr int kFailureExit = 1;
// Each buffer holds 10 ms of sound: at 44100 Hz that is lround(441.0) = 441 frames, at 48000 Hz
// 480 frames.
constexpr double kBufferSeconds = 0.01;
// How many random folder names create() tries before it gives up.
constexpr int kScratchAttempts = 16;

constexpr const char* kUsage = "gebruik: morvelle-beats GELUIDSBESTAND [--volume FACTOR] [--detector spec|music]\n"
                               "standaard: --volume 1 --detector music";

// The defaults match the usage text: volume 1 and the "music" detector, which is
// BeatDecision::Onset.
struct Options {
  std::filesystem::path file;
  float volume = 1.0f;
  BeatDecision decision = BeatDecision::Onset;
};

// The sound file must be argv[1] and must not look like an option, so "morvelle-beats --volume 2
// song.mp3" fails with the missing-file message.
std::optional<Options> parse(int argc, char** argv, std::string& problem) {
  if (argc < 2 || std::string_view(argv[1]).starts_with("--")) {
    problem = "geluidsbestand ontbreekt";
    return std::nullopt;
  }
  Options options;
  options.file = path_from_utf8(argv[1]);
  // Each setter returns false to refuse its value; apply_options then reports the name and the
  // refused value in `problem`.
  const OptionTable setters{
      {"--volume",
       [&](const std::string& text) {
         const auto value = parse_decimal<float>(text);
         // parse_decimal already refuses trailing text and non-finite values; this also refuses
         // negatives, while 0 is accepted and silences the input.
         if (!value || *value < 0.0f) return false;
         options.volume = *value;
         return true;
       }},
      {"--detector",
       [&](const std::string& text) {
         if (text == "spec")
           options.decision = BeatDecision::Loudness;
         else if (text == "music")
           options.decision = BeatDecision::Onset;
         else
           return false;
         return true;
       }},
  };
  // The file takes the place of the program's name, so the options start after it.
  if (!apply_options(argc - 1, argv + 1, setters, problem)) return std::nullopt;
  return options;
}

// A folder of our own under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
  // create_directory returns false when the name is taken, so another random name is tried; after
  // all attempts fail, the cause reported is the error code from the last attempt.
  static Result<ScratchFolder> create() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(Error("geen map voor tijdelijke bestanden").with_cause(ec.message()));
    std::random_device random;
    for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
      auto path = base / ("morvelle-beats-" + std::to_string(random()));
      if (std::filesystem::create_directory(path, ec)) return ScratchFolder(std::move(path));
    }
    return fail(Error("kan geen tijdelijke map maken in " + path_utf8(base)).with_cause(ec.message()));
  }
  // The moved-from folder is left with an empty path, so only one destructor removes the folder.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  // Uses the error_code overload so a failed removal is ignored rather than thrown from a
  // destructor; an empty path marks a moved-from object.
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The last line ffmpeg wrote that says something: its reason.
std::string last_line(const std::filesystem::path& log) {
  // Trailing carriage returns and spaces are trimmed so Windows line endings and blank lines are
  // skipped; a missing or empty log gives an empty string.
  std::ifstream in(log, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (!line.empty()) last = line;
  }
  return last;
}

// Decodes the first sound stream of `file` to 32-bit float WAV at its own rate and channels.
Status decode(const std::filesystem::path& ffmpeg, const std::filesystem::path& file, const std::filesystem::path& wav,
              const std::filesystem::path& log) {
  // ffmpeg's errors go to the log file so last_line can read its reason once the process has
  // ended.
  platform::SpawnOptions spawn_options;
  spawn_options.stderr_target = platform::OutputTarget::to_file(log);
  // Without -ar or -ac ffmpeg keeps the stream's own rate and channel count; -map 0:a:0 takes the
  // first audio stream, -y overwrites an existing WAV.
  auto spawned = platform::spawn(ffmpeg,
                                 {"-v", "error", "-nostdin", "-i", path_utf8(file), "-map", "0:a:0", "-c:a",
                                  "pcm_f32le", "-f", "wav", "-y", path_utf8(wav)},
                                 spawn_options);
  if (!spawned) return fail(Error("kan ffmpeg niet starten").with_cause(spawned.error()));
  auto status = spawned->process.wait();
  if (!status) return fail(status.error());
  // A non-zero exit reports ffmpeg's last non-empty log line, or the exit status when the log says
  // nothing.
  if (!status->success()) {
    std::string reason = last_line(log);
    if (reason.empty()) reason = "ffmpeg " + status->describe();
    return fail(reason);
  }
  return {};
}

// The sound of a 32-bit float WAV file, read a buffer at a time.
class FloatWav {
public:
  // Walks the RIFF chunks until "data", leaving the stream at its first sample; "fmt " must come
  // before it, and every chunk's size is padded to an even byte count.
  static Result<FloatWav> open(const std::filesystem::path& path) {
    FloatWav wav;
    wav.in_.open(path, std::ios::binary);
    if (!wav.in_) return fail("het gedecodeerde geluid is niet te openen");
    std::array<char, 12> riff{};
    if (!wav.in_.read(riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
      return fail("het gedecodeerde geluid is geen WAV");
    bool have_format = false;
    for (;;) {
      std::array<char, 8> header{};
      if (!wav.in_.read(header.data(), header.size())) return fail("het gedecodeerde geluid heeft geen data");
      const std::uint32_t size = little_u32(header.data() + 4);
      if (std::memcmp(header.data(), "fmt ", 4) == 0) {
        std::array<char, 16> format{};
        // Only the first 16 bytes of the format are read: channels at offset 2, rate at 4, bits
        // per sample at 14.
        if (size < format.size() || !wav.in_.read(format.data(), format.size()))
          return fail("het gedecodeerde geluid heeft een ongeldig formaat");
        wav.channels_ = static_cast<std::uint16_t>(little_u16(format.data() + 2));
        wav.sample_rate_ = little_u32(format.data() + 4);
        const std::uint16_t bits = little_u16(format.data() + 14);
        if (wav.channels_ == 0 || wav.sample_rate_ == 0 || bits != 32)
          return fail("het gedecodeerde geluid is geen 32-bit float");
        // Skips the rest of a longer format chunk plus its pad byte: a 40-byte format skips 24
        // bytes, an 18-byte one skips 2.
        wav.in_.seekg(size - format.size() + (size & 1), std::ios::cur);
        have_format = true;
      } else if (std::memcmp(header.data(), "data", 4) == 0) {
        if (!have_format) return fail("het gedecodeerde geluid heeft geen formaat");
        // The data chunk's size is not kept, so read() goes on to the end of the file.
        return wav;
      } else {
        // Any other chunk is skipped whole with its padding: a 5-byte chunk skips 6 bytes.
        wav.in_.seekg(size + (size & 1), std::ios::cur);
      }
    }
  }

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

  // Up to `frames` frames into `out` (resized); false at the end.
  bool read(std::size_t frames, std::vector<float>& out) {
    out.resize(frames * channels_);
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    // Rounds down to whole frames: in stereo, 10 bytes read give 2 floats, which is 1 frame of 2
    // floats; a lone trailing sample is dropped.
    const auto got = static_cast<std::size_t>(in_.gcount()) / sizeof(float) / channels_ * channels_;
    out.resize(got);
    return got > 0;
  }

private:
  // Each char is made unsigned first so a byte of 0x80 or more does not sign-extend into the high
  // bits.
  static std::uint32_t little_u16(const char* p) {
    return static_cast<std::uint8_t>(p[0]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[1])) << 8);
  }
  static std::uint32_t little_u32(const char* p) { return little_u16(p) | (little_u16(p + 2) << 16); }

  std::ifstream in_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
};

std::string seconds_text(double seconds) {
  std::array<char, 32> text{};
  // Three decimals, so times are shown to the millisecond: 1.23456 s prints as "1.235".
  std::snprintf(text.data(), text.size(), "%.3f", seconds);
  return text.data();
}

// Feeds the sound to the analysis on a clock that reads the end of the latest buffer, as if each
// buffer arrived the moment its last sample was played; prints each beat's time.
void find_beats(FloatWav& wav, const Options& options) {
  const Instant start{};
  std::uint64_t frames_fed = 0;
  // The clock is the number of frames fed so far over the sample rate: after three 441-frame
  // buffers at 44100 Hz it reads 1323 / 44100 = 0.03 s.
  const auto now = [&] {
    return start + std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(
                       static_cast<double>(frames_fed) / static_cast<double>(wav.sample_rate())));
  };
  AudioShared shared(now, options.decision);
  shared.set_shape(wav.sample_rate(), wav.channels());
  // At least one frame, so a rate below 50 Hz, where lround gives 0, still makes progress.
  const auto buffer_frames =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(wav.sample_rate() * kBufferSeconds)));
  std::vector<float> buffer;
  std::optional<Instant> last_beat;
  while (wav.read(buffer_frames, buffer)) {
    for (float& x : buffer)
      x *= options.volume;
    // Counted before on_buffer, so during that call the clock already reads the end of this
    // buffer, shorter last buffer included.
    frames_fed += buffer.size() / wav.channels();
    shared.on_buffer(std::span<const float>(buffer));
    const auto beat = shared.last_beat_at();
    // last_beat_at is read after every buffer; printing only when it changes prints each beat
    // once.
    if (beat && beat != last_beat) {
      last_beat = beat;
      print_line(seconds_text(std::chrono::duration<double>(*beat - start).count()));
    }
  }
}

int run(const Options& options) {
  const auto ffmpeg = find_encoder();
  if (!ffmpeg) {
    print_error_line(ffmpeg.error().to_string());
    return kFailureExit;
  }
  // The scratch folder outlives the analysis; wav is declared after it and so is closed before the
  // folder and its files are removed.
  auto scratch = ScratchFolder::create();
  if (!scratch) {
    print_error_line(scratch.error().to_string());
    return kFailureExit;
  }
  const auto wav_path = scratch->path() / "sound.wav";
  if (auto decoded = decode(*ffmpeg, options.file, wav_path, scratch->path() / "ffmpeg.log"); !decoded) {
    // The file's name leads the message, with ffmpeg's reason as the cause.
    print_error_line(Error(path_utf8(options.file) + " is niet te lezen").with_cause(decoded.error()).to_string());
    return kFailureExit;
  }
  auto wav = FloatWav::open(wav_path);
  if (!wav) {
    print_error_line(Error(path_utf8(options.file) + " is niet te lezen").with_cause(wav.error()).to_string());
    return kFailureExit;
  }
  find_beats(*wav, options);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    std::string problem;
    const auto options = parse(argc, argv, problem);
    if (!options) {
      print_error_line(problem);
      print_error_line(kUsage);
      return kUsageExit;
    }
    return run(*options);
  } catch (const std::exception& e) {
    print_error_line(e.what());
    return kFailureExit;
  }
}
