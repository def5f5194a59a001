#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "host_server.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "wine_prefix.hpp"

// Runs the Windows WASAPI tests (tests/wasapi) under Wine against a private PulseAudio server
// whose default input is the monitor of its default sink, and does for them what a Windows
// program cannot (tests/wine/host_server.hpp).
namespace morvelle {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSinkRate = 44100; // as tests/wasapi expects
constexpr auto kRunTimeout = 600s;

TEST(WasapiUnderWine, CaptureLoopTestsPass) {
  const auto program = test::windows_build_dir() / "tests_wasapi.exe";
  ASSERT_TRUE(std::filesystem::exists(program)) << program << ": run tools/build-windows.sh first";
  test::WinePrefix prefix;
  ASSERT_TRUE(prefix.ok()) << prefix.failure();
  auto pulse = std::make_unique<test::PulseServer>(test::PulseServer::Options{kSinkRate, 2, true});
  ASSERT_TRUE(pulse->ok()) << pulse->failure();
  ASSERT_TRUE(pulse->pactl({"set-default-source", pulse->sink_name() + ".monitor"}));

  test::TempDir exchange;
  test::EnvChanges env = prefix.env();
  for (const auto& [name, value] : pulse->env())
    env[name] = value;
  env["MORVELLE_HOST_DIR"] = test::windows_path(exchange.path());
  env["MORVELLE_SINK"] = pulse->sink_name();
  env["DISPLAY"] = std::nullopt;
  test::HostServer host(exchange.path(), pulse);

  test::BackgroundChild wine("wine", {program.string()}, env);
  const auto end = std::chrono::steady_clock::now() + kRunTimeout;
  while (wine.running() && std::chrono::steady_clock::now() < end) {
    host.serve();
    std::this_thread::sleep_for(20ms);
  }
  const auto code = wine.wait_for(0ms);
  std::cout << wine.out() << "--- requests ---\n" << host.log();
  ASSERT_TRUE(code.has_value()) << "still running after " << kRunTimeout.count() << " s";
  EXPECT_EQ(*code, 0) << wine.err();
}

} // namespace
} // namespace morvelle
