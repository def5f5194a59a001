/*
 * Checks, item by item, the exact ffmpeg argument lists that encoder_arguments, probe_arguments
 * and mux_arguments build, against lists written out here. The expected encoder lines come from
 * nvenc_line and fragmented_output. The same case table also checks which bitrate tier each frame
 * size gets, including sizes whose pixel count overflows 32 bits. The mux tests fix where each
 * optional input option goes (the audio seek and cut, the video time scale), and the last test
 * fixes the six-decimal form of durations.
 */
#include <gtest/gtest.h>

#include <limits>

#include "recorder/encoder_command.hpp"
#include "recorder/mux_command.hpp"

namespace morvelle {
namespace {

using Args = std::vector<std::string>;

// The output side of both encoders: a keyframe every two seconds, each starting a fragment that
// is written out at once behind an empty moov.
Args fragmented_output(const std::string& keyframe_interval, const std::string& out) {
  // The keyframe interval comes from the caller as text. The cases use "120" for 60 fps and "60"
  // for 30 fps, and "2" for fps 0, which the case table's comment says is paced as 1.
  return {"-g", keyframe_interval, "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets", "1",
          out};
}

// The expected hardware line is 50 fixed items, with the size, fps and the tier's three rates
// filled in, followed by the 7 output items, 57 in all.
Args nvenc_line(const std::string& size, const std::string& fps, const BitrateTier& tier,
                const std::string& keyframe_interval, const std::string& out) {
  Args args{"-hide_banner",
            "-loglevel",
            "warning",
            "-nostdin",
            "-y",
            "-thread_queue_size",
            "16",
            "-f",
            "rawvideo",
            "-pix_fmt",
            "yuv420p",
            "-s",
            size,
            "-framerate",
            fps,
            "-colorspace",
            "bt709",
            "-color_primaries",
            "bt709",
            "-color_trc",
            "bt709",
            "-color_range",
            "tv",
            "-i",
            "-",
            "-an",
            "-c:v",
            "h264_nvenc",
            "-preset",
            "p7",
            "-tune",
            "hq",
            "-rc",
            "vbr",
            "-cq",
            "16",
            "-b:v",
            tier.bitrate,
            "-maxrate",
            tier.maxrate,
            "-bufsize",
            tier.bufsize,
            "-spatial-aq",
            "1",
            "-temporal-aq",
            "1",
            "-aq-strength",
            "10",
            "-pix_fmt",
            "yuv420p"};
  const Args output = fragmented_output(keyframe_interval, out);
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

// size_arg and fps_arg are the texts expected on the line, which can differ from how the numbers
// would print, as in the 32-bit cases.
struct EncoderCase {
  std::uint32_t width, height, fps;
  std::string size_arg, fps_arg;
  BitrateTier tier;
  std::string keyframe_interval = "120";
};

// The cases sit on both sides of each tier boundary. 1080x1920 gets the same tier as 1920x1080,
// and one column or row short drops a tier. The two 32-bit cases need the size product formed
// without wrapping: 65536*65536 = 4294967296, which is 0 modulo 2^32, yet UHD is expected.
TEST(EncoderCommandLine, MatchesTheFixedLineForEverySizeClass) {
  const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  const EncoderCase cases[] = {
      {1920, 1080, 60, "1920x1080", "60", kFullHdTier},
      {3840, 2160, 60, "3840x2160", "60", kUhdTier},
      {1280, 720, 60, "1280x720", "60", kSmallTier},
      {1080, 1920, 60, "1080x1920", "60", kFullHdTier},
      {1919, 1080, 30, "1919x1080", "30", kSmallTier, "60"},    // one pixel column short of FullHD
      {3840, 2159, 60, "3840x2159", "60", kFullHdTier},         // one row short of 4K
      {big, 2, 60, std::to_string(big) + "x2", "60", kUhdTier}, // pixel count beyond 32 bits
      {65536, 65536, 60, "65536x65536", "60", kUhdTier},        // wraps to 0 in 32 bits
      {1920, 1080, 0, "1920x1080", "0", kFullHdTier, "2"},      // fps 0 is passed on as given, paced as 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size_arg + "@" + c.fps_arg);
    // The output path contains a space and is expected as a single item, with no added quoting.
    const Args args = encoder_arguments(c.width, c.height, c.fps, "/rec/a b.video.mp4", VideoEncoder::Nvenc);
    // 57 = the 50 items of nvenc_line plus the 7 of fragmented_output.
    EXPECT_EQ(args.size(), 57u);
    EXPECT_EQ(args, nvenc_line(c.size_arg, c.fps_arg, c.tier, c.keyframe_interval, "/rec/a b.video.mp4"));
    EXPECT_EQ(bitrate_tier(c.width, c.height), c.tier);
  }
}

// The software line uses the same input side and output tail; only the encoder part changes, to
// libx264 ultrafast with crf 16 and the tier's maxrate and bufsize but no -b:v, 45 items in all.
TEST(EncoderCommandLine, SoftwareFallbackSwapsOnlyTheEncoderSettings) {
  const Args args = encoder_arguments(1920, 1080, 60, "/rec/x.video.mp4", VideoEncoder::Software);
  const Args expected{"-hide_banner",
                      "-loglevel",
                      "warning",
                      "-nostdin",
                      "-y",
                      "-thread_queue_size",
                      "16",
                      "-f",
                      "rawvideo",
                      "-pix_fmt",
                      "yuv420p",
                      "-s",
                      "1920x1080",
                      "-framerate",
                      "60",
                      "-colorspace",
                      "bt709",
                      "-color_primaries",
                      "bt709",
                      "-color_trc",
                      "bt709",
                      "-color_range",
                      "tv",
                      "-i",
                      "-",
                      "-an",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "ultrafast",
                      "-crf",
                      "16",
                      "-maxrate",
                      "80M",
                      "-bufsize",
                      "160M",
                      "-pix_fmt",
                      "yuv420p",
                      "-g",
                      "120",
                      "-movflags",
                      "+frag_keyframe+empty_moov+default_base_moof",
                      "-flush_packets",
                      "1",
                      "/rec/x.video.mp4"};
  EXPECT_EQ(args, expected);
  // The caps follow the tier of the size, as with the hardware encoder.
  const Args uhd = encoder_arguments(3840, 2160, 60, "v.mp4", VideoEncoder::Software);
  // Zero-based items 33 and 35 are the maxrate and bufsize values, 80M and 160M for FullHD in the
  // list above.
  EXPECT_EQ(uhd[33], "180M");
  EXPECT_EQ(uhd[35], "360M");
}

TEST(EncoderCommandLine, ProbeEncodesOneFrameFromStdinAndDiscardsIt) {
  // The probe shares the encoder line's layout: item 12 is the size, item 24 is "-" for standard
  // input and item 27 is the encoder name. It ends by encoding one frame into the null muxer.
  const Args args = probe_arguments(VideoEncoder::Nvenc);
  ASSERT_GE(args.size(), 6u);
  EXPECT_EQ(Args(args.end() - 5, args.end()), (Args{"-frames:v", "1", "-f", "null", "-"}));
  EXPECT_EQ(args[12], "256x256");
  EXPECT_EQ(args[24], "-");
  EXPECT_EQ(args[27], "h264_nvenc");
}

TEST(MuxCommandLine, FixedLineWithoutAndWithAudioSkip) {
  // Fields by position: video file, audio file, sample rate, channels, output file, audio skip.
  // std::nullopt means no skip.
  MuxInputs in{"/rec/m.video.mp4", "/rec/m.audio.f32le", 48000, 2, "/rec/m.mp4", std::nullopt};
  const Args plain{"-hide_banner",       "-loglevel", "warning", "-nostdin", "-progress", "pipe:2", "-y",   "-i",
                   "/rec/m.video.mp4",   "-f",        "f32le",   "-ar",      "48000",     "-ac",    "2",    "-i",
                   "/rec/m.audio.f32le", "-c:v",      "copy",    "-c:a",     "aac",       "-b:a",   "256k", "-movflags",
                   "+faststart",         "/rec/m.mp4"};
  EXPECT_EQ(mux_arguments(in), plain);
  EXPECT_EQ(plain.size(), 26u);

  // A zero skip must give the same line as no skip at all.
  in.audio_skip = Nanos(0); // nothing to skip: the plain line
  EXPECT_EQ(mux_arguments(in), plain);

  in.sample_rate = 44100;
  in.channels = 1;
  // 412 ms + 345 µs + 999 ns = 0.412345999 s, expected as "0.412345", so the part below a
  // microsecond is dropped rather than rounded up to 0.412346.
  in.audio_skip = std::chrono::milliseconds(412) + std::chrono::microseconds(345) + Nanos(999);
  Args skipped = plain;
  // Items 12 and 14 are the -ar and -ac values of the audio input.
  skipped[12] = "44100";
  skipped[14] = "1";
  // The seek goes before the audio input's options, so it applies to that input.
  skipped.insert(skipped.begin() + 9, {"-ss", "0.412345"});
  EXPECT_EQ(mux_arguments(in), skipped);
}

TEST(MuxCommandLine, SoundIsCutToThePictureAndALateWritersVideoStretched) {
  // The 7th field, 1.25, becomes -itsscale before the video input. The 8th, 2500 ms, becomes "-t
  // 2.500000" beside the 400 ms seek, before the audio input.
  MuxInputs in{"/rec/m.video.mp4", "/rec/m.audio.f32le",           48000, 2,
               "/rec/m.mp4",       std::chrono::milliseconds(400), 1.25,  std::chrono::milliseconds(2500)};
  // Each option comes right before the input it belongs to.
  const Args both{"-hide_banner",
                  "-loglevel",
                  "warning",
                  "-nostdin",
                  "-progress",
                  "pipe:2",
                  "-y",
                  "-itsscale",
                  "1.250000",
                  "-i",
                  "/rec/m.video.mp4",
                  "-ss",
                  "0.400000",
                  "-t",
                  "2.500000",
                  "-f",
                  "f32le",
                  "-ar",
                  "48000",
                  "-ac",
                  "2",
                  "-i",
                  "/rec/m.audio.f32le",
                  "-c:v",
                  "copy",
                  "-c:a",
                  "aac",
                  "-b:a",
                  "256k",
                  "-movflags",
                  "+faststart",
                  "/rec/m.mp4"};
  EXPECT_EQ(mux_arguments(in), both);
}

TEST(MuxCommandLine, VideoAloneIsRewrittenAsAFastStartFileAndStretchedWhenLate) {
  // The empty audio path gives a video-only line with no audio input or -c:a, even though a skip
  // and a cut are set.
  MuxInputs in{"/rec/m.video.mp4",
               {},
               48000,
               2,
               "/rec/m.partial.mp4",
               std::chrono::milliseconds(400),
               std::nullopt,
               std::chrono::milliseconds(2500)};
  const Args plain{"-hide_banner", "-loglevel", "warning",    "-nostdin",          "-progress",
                   "pipe:2",       "-y",        "-i",         "/rec/m.video.mp4",  "-c:v",
                   "copy",         "-movflags", "+faststart", "/rec/m.partial.mp4"};
  // Without sound there is nothing to skip or cut.
  EXPECT_EQ(mux_arguments(in), plain);
  in.video_time_scale = 2.5;
  Args stretched = plain;
  // Item 7 is the video's -i, so the scale goes right before it, as in the line with sound.
  stretched.insert(stretched.begin() + 7, {"-itsscale", "2.500000"});
  EXPECT_EQ(mux_arguments(in), stretched);
}

TEST(MuxCommandLine, SecondsAreWrittenWithSixDecimals) {
  // Each case reads as whole seconds, then a point, then exactly six digits of microseconds, e.g.
  // 12 s + 5 µs gives "12.000005".
  const std::pair<Nanos, std::string> cases[] = {
      {Nanos(0), "0.000000"},
      {std::chrono::microseconds(17), "0.000017"},
      {std::chrono::milliseconds(350), "0.350000"},
      {std::chrono::seconds(12) + std::chrono::microseconds(5), "12.000005"},
  };
  for (const auto& [duration, text] : cases)
    EXPECT_EQ(seconds_argument(duration), text);
}

} // namespace
} // namespace morvelle
