#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/child_run.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"
#include "support/x_server.hpp"

namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(MORVELLE_BINARY_DIR) / "morvelle";
const char* kMissing = "FFmpeg ontbreekt. Installeer ffmpeg met de pakketbeheerder of plaats ffmpeg in "
                       "resources/ffmpeg naast het programma.";

// Without an encoder anywhere the program opens no window, writes the log entry, echoes it on
// standard error with one more line feed, and exits with status 1.
TEST(Program, NoEncoderReportsAndExitsCleanly) {
  test::TempDir dir;
  fs::create_directories(dir / "empty");
  const auto result = test::run_child(kProgram, {},
                                      {{"PATH", (dir / "empty").string()},
                                       {"DISPLAY", std::nullopt},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                                       {"XDG_STATE_HOME", (dir / "state").string()},
                                       {"HOME", dir.path().string()}},
                                      60s, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  const std::string log = test::read_file(dir / "config" / "Morvelle" / "startup-error.log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\n)" +
                      std::regex_replace(std::string(kMissing), std::regex(R"([\\.])"), R"(\$&)") + "\n")))
      << log;
  EXPECT_EQ(result.err, log + "\n");
  // What standard error said is in the session log too, each line stamped with the time.
  const std::string session = test::read_file(dir / "state" / "morvelle" / "morvelle.log");
  EXPECT_TRUE(std::regex_search(session, std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d FFmpeg ontbreekt\. )")))
      << session;
}

// A session log that cannot be written is named on standard error and changes nothing else.
TEST(Program, AnUnwritableSessionLogStopsNothing) {
  test::TempDir dir;
  fs::create_directories(dir / "empty");
  test::write_file(dir / "state", "a file where the state folder should be");
  const auto result = test::run_child(kProgram, {},
                                      {{"PATH", (dir / "empty").string()},
                                       {"DISPLAY", std::nullopt},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                                       {"XDG_STATE_HOME", (dir / "state").string()},
                                       {"HOME", dir.path().string()}},
                                      60s, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Sessielog uitgeschakeld - kan map " + (dir / "state" / "morvelle").string() +
                                     " niet maken: "))
      << result.err;
  EXPECT_NE(result.err.find(kMissing), std::string::npos) << result.err;
  EXPECT_NE(test::read_file(dir / "config" / "Morvelle" / "startup-error.log").find(kMissing), std::string::npos);
}

// The error box gets the three-part text; a dialog program on the search path stands in for the
// desktop's one and records what it was handed.
TEST(Program, ErrorBoxTextNamesTheLog) {
  test::TempDir dir;
  test::write_file(dir / "bin" / "zenity",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$BOX_OUT\"\n", true);
  const auto result = test::run_child(kProgram, {},
                                      {{"PATH", (dir / "bin").string()},
                                       {"DISPLAY", ":4242"},
                                       {"BOX_OUT", (dir / "box").string()},
                                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                                       {"XDG_STATE_HOME", (dir / "state").string()},
                                       {"HOME", dir.path().string()}},
                                      60s, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  const std::string args = test::read_file(dir / "box");
  const std::string log_path = (dir / "config" / "Morvelle" / "startup-error.log").string();
  EXPECT_NE(args.find(std::string("--text=Morvelle kon niet starten.\n\n") + kMissing + "\n\nLog: " + log_path),
            std::string::npos)
      << args;
  EXPECT_NE(args.find("--title=Morvelle"), std::string::npos);
}

// Without a log folder the box text has no "Log: " part and no file is written.
TEST(Program, NoLogFolderMeansNoLogPart) {
  test::TempDir dir;
  test::write_file(dir / "bin" / "zenity",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$BOX_OUT\"\n", true);
  const auto result = test::run_child(kProgram, {},
                                      {{"PATH", (dir / "bin").string()},
                                       {"DISPLAY", ":4242"},
                                       {"BOX_OUT", (dir / "box").string()},
                                       {"XDG_CONFIG_HOME", std::nullopt},
                                       {"XDG_STATE_HOME", std::nullopt},
                                       {"HOME", std::nullopt}},
                                      60s, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  const std::string args = test::read_file(dir / "box");
  EXPECT_NE(args.find(std::string("--text=Morvelle kon niet starten.\n\n") + kMissing + std::string(1, '\0')),
            std::string::npos)
      << args;
  EXPECT_EQ(args.find("Log: "), std::string::npos);
}

// Runs xdotool/xprop against the private server and returns standard output.
std::string x_tool(const std::string& program, const std::vector<std::string>& args);

// The program's visible window, waited for up to a minute; empty when it never showed.
std::string program_window() {
  std::string ids;
  test::eventually(
      [&] {
        ids = x_tool("xdotool", {"search", "--onlyvisible", "--name", "^Morvelle$"});
        return !ids.empty();
      },
      60s);
  return ids.substr(0, ids.find('\n'));
}

// The exit status tells a launcher or a script whether the program ran: 1 when the start failed
// and was reported, 0 after a normal end.
TEST(Program, ExitStatusSaysWhetherTheStartFailed) {
  const struct {
    const char* name;
    bool encoder;
    bool display;
    int exit_code;
    const char* told; // on standard error
  } rows[] = {
      {"no encoder", false, true, 1, kMissing},
      {"no display", true, false, 1, "DISPLAY"},
      {"Esc", true, true, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<test::XServer> x;
    if (row.display) {
      x.emplace(1280, 800);
      ASSERT_TRUE(x->ok());
    }
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    // The encoder is only looked for at start-up; no recording is made.
    if (row.encoder) test::write_file(dir / "bin" / "ffmpeg", "#!/bin/sh\nexit 0\n", true);
    test::EnvChanges env{{"PATH", (dir / "bin").string()},
                         {"HOME", dir.path().string()},
                         {"XDG_CONFIG_HOME", (dir / "config").string()},
                         {"XDG_STATE_HOME", (dir / "state").string()},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"PULSE_SERVER", "unix:" + (dir / "no-pulse").string()}};
    if (!row.display) env["DISPLAY"] = std::nullopt;
    test::BackgroundChild program(kProgram, {}, env, dir.path());
    if (row.exit_code == 0) {
      const std::string id = program_window();
      ASSERT_FALSE(id.empty()) << program.out() << program.err();
      x_tool("xdotool", {"key", "--window", id, "Escape"});
    }
    EXPECT_EQ(program.wait_for(120s), row.exit_code) << program.err();
    EXPECT_NE(program.err().find(row.told), std::string::npos) << program.err();
  }
}

std::string x_tool(const std::string& program, const std::vector<std::string>& args) {
  return test::run_child(program, args, {}, 30s).out;
}

struct Geometry {
  int width = 0, height = 0;
};
Geometry window_geometry(const std::string& id) {
  const std::string out = x_tool("xdotool", {"getwindowgeometry", "--shell", id});
  Geometry g;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(WIDTH=(\d+))"))) g.width = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex(R"(HEIGHT=(\d+))"))) g.height = std::stoi(m[1]);
  return g;
}

// The real window under a real X server: title, minimum size, full screen on F and back, Esc ends.
TEST(Program, WindowFullScreenAndEscape) {
  test::XServer x(1600, 900);
  ASSERT_TRUE(x.ok());
  test::TempDir dir;
  test::BackgroundChild program(kProgram, {},
                                {{"HOME", dir.path().string()},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                                 {"XDG_STATE_HOME", (dir / "state").string()},
                                 {"PULSE_SERVER", "unix:" + (dir / "no-pulse").string()}},
                                dir.path());
  const std::string id = program_window();
  ASSERT_FALSE(id.empty()) << program.out() << program.err();
  EXPECT_TRUE(program.out().starts_with("Morvelle start\nFFmpeg: "));
  // No sound server answers: the program says why it runs without sound, and no audio line.
  EXPECT_TRUE(std::regex_search(program.err(), std::regex("(^|\n)Audio uitgeschakeld - [^\n]+\n"))) << program.err();
  EXPECT_EQ(program.out().find("Audio: "), std::string::npos) << program.out();
  // Which adapter and back end draw, so a user's session log tells support.
  EXPECT_TRUE(std::regex_search(program.out(), std::regex("(^|\n)GPU: llvmpipe[^\n]* via Vulkan \\(CPU\\)\n")))
      << program.out();

  const std::string hints = x_tool("xprop", {"-id", id, "WM_NORMAL_HINTS", "WM_NAME"});
  EXPECT_NE(hints.find("program specified minimum size: 640 by 360"), std::string::npos) << hints;
  EXPECT_NE(hints.find("WM_NAME(STRING) = \"Morvelle\""), std::string::npos) << hints;
  EXPECT_EQ(window_geometry(id).width, 1280);

  const auto key = [&](const char* name) { x_tool("xdotool", {"key", "--window", id, name}); };
  key("f");
  EXPECT_TRUE(test::eventually([&] { return window_geometry(id).width == 1600; }, 60s));
  key("f");
  EXPECT_TRUE(test::eventually([&] { return window_geometry(id).width == 1280; }, 60s));
  key("Escape");
  EXPECT_EQ(program.wait_for(120s), 0) << program.err();

  // Every line it printed, standard output and its standard error line, is in the session log
  // after the time (libraries that write to standard error themselves are not ours to copy).
  const std::string session = test::read_file(dir / "state" / "morvelle" / "morvelle.log");
  const std::string unstamped =
      "\n" + std::regex_replace(session, std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"), "$1");
  const std::string err = program.err();
  std::smatch audio_off;
  ASSERT_TRUE(std::regex_search(err, audio_off, std::regex("Audio uitgeschakeld - [^\n]+\n")));
  std::istringstream printed(program.out() + audio_off.str());
  for (std::string line; std::getline(printed, line);)
    EXPECT_NE(unstamped.find("\n" + line + "\n"), std::string::npos) << line << "\n" << session;
}

// On a desktop with a screen saver on its session bus, the screen saver is held off while the
// window is in view and let go when it is minimised and when the program ends.
TEST(Program, HoldsTheScreenSaverOffWhileInView) {
  test::XServer x(1600, 900);
  ASSERT_TRUE(x.ok());
  test::TempDir dir;
  test::WindowManager manager(dir.path());
  ASSERT_TRUE(manager.ok());
  test::SessionBus bus;
  ASSERT_TRUE(bus.ok());
  test::FakeScreenSaver saver(bus);
  ASSERT_TRUE(saver.ok());
  test::BackgroundChild program(kProgram, {},
                                {{"HOME", dir.path().string()},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                                 {"XDG_STATE_HOME", (dir / "state").string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                 {"PULSE_SERVER", "unix:" + (dir / "no-pulse").string()}},
                                dir.path());
  const std::string id = program_window();
  ASSERT_FALSE(id.empty()) << program.out() << program.err();

  const std::string inhibit = "Inhibit Morvelle (Muziekvisuals in beeld) -> ";
  std::vector<std::string> expected{inhibit + "1"};
  ASSERT_TRUE(saver.wait_for_calls(expected, 60s)) << testing::PrintToString(saver.calls());
  x_tool("xdotool", {"windowminimize", id});
  expected.push_back("UnInhibit 1");
  ASSERT_TRUE(saver.wait_for_calls(expected, 60s)) << testing::PrintToString(saver.calls());
  x_tool("xdotool", {"windowactivate", id});
  expected.push_back(inhibit + "2");
  ASSERT_TRUE(saver.wait_for_calls(expected, 60s)) << testing::PrintToString(saver.calls());
  x_tool("xdotool", {"key", "--window", id, "Escape"});
  EXPECT_EQ(program.wait_for(120s), 0) << program.err();
  expected.push_back("UnInhibit 2");
  EXPECT_EQ(saver.calls(), expected);
}

} // namespace
} // namespace morvelle
