#include "platform/screensaver_inhibit.hpp"

#include <dbus/dbus.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/env.hpp"

namespace morvelle::platform {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kObject = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
constexpr const char* kApplication = "Morvelle";
constexpr const char* kReason = "Muziekvisuals in beeld";
// A bus that does not answer within this holds up nothing but the bus thread (and the exit).
constexpr int kCallTimeoutMs = 2000;

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A D-Bus error that frees itself.
class BusError {
public:
  BusError() { dbus_error_init(&error_); }
  ~BusError() { dbus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  DBusError* get() { return &error_; }

private:
  DBusError error_;
};

// The session bus's address: the one the session names, else the usual socket of the user's
// runtime folder. Never the library's own search, which may start a bus for the display.
std::optional<std::string> session_bus_address() {
  if (auto named = get_env("DBUS_SESSION_BUS_ADDRESS"); named && !named->empty()) return named;
  const auto runtime = get_env("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return std::nullopt;
  const std::filesystem::path socket = std::filesystem::path(*runtime) / "bus";
  std::error_code ec;
  if (!std::filesystem::is_socket(socket, ec)) return std::nullopt;
  return "unix:path=" + socket.native();
}

// A private connection (never the library's shared one, which other code could close) that
// leaves the process alone when the bus goes away; none without a bus.
Connection connect(const std::optional<std::string>& address) {
  if (!address) return nullptr;
  BusError error;
  Connection connection(dbus_connection_open_private(address->c_str(), error.get()));
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  if (!dbus_bus_register(connection.get(), error.get())) return nullptr;
  return connection;
}

// Calls a method of the screen saver and waits for its answer; none when it failed.
Message call(DBusConnection* connection, const char* method, int first_type, ...) {
  Message message(dbus_message_new_method_call(kService, kObject, kInterface, method));
  if (!message) return nullptr;
  va_list args;
  va_start(args, first_type);
  const bool appended = dbus_message_append_args_valist(message.get(), first_type, args);
  va_end(args);
  if (!appended) return nullptr;
  BusError error;
  return Message(dbus_connection_send_with_reply_and_block(connection, message.get(), kCallTimeoutMs, error.get()));
}

class ScreenSaverInhibit final : public WakeRequester {
public:
  explicit ScreenSaverInhibit(std::optional<std::string> address)
      : address_(std::move(address)), thread_([this] { run(); }) {}

  ~ScreenSaverInhibit() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  Status request(WakeLevel level) override {
    {
      std::lock_guard lock(mutex_);
      wanted_ = level == WakeLevel::Display || level == WakeLevel::DisplayAndSystem;
    }
    changed_.notify_one();
    return {};
  }

private:
  // Acts on each change of wish: inhibits when the display is wanted and lets go when not, or at
  // the end. Without a bus or the service a wish is taken as acted on.
  void run() {
    const Connection connection = connect(address_);
    std::optional<std::uint32_t> cookie;
    bool acted_on = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || wanted_ != acted_on; });
      const bool stop = stopping_;
      acted_on = wanted_ && !stop;
      lock.unlock();
      if (connection && acted_on && !cookie) cookie = inhibit(connection.get());
      if (connection && !acted_on && cookie) uninhibit(connection.get(), *std::exchange(cookie, std::nullopt));
      if (stop) return;
      lock.lock();
    }
  }

  std::optional<std::uint32_t> inhibit(DBusConnection* connection) {
    const char* application = kApplication;
    const char* reason = kReason;
    const Message reply =
        call(connection, "Inhibit", DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID);
    dbus_uint32_t cookie = 0;
    BusError error;
    if (!reply || !dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID))
      return std::nullopt;
    return cookie;
  }

  void uninhibit(DBusConnection* connection, std::uint32_t cookie) {
    const dbus_uint32_t value = cookie;
    (void)call(connection, "UnInhibit", DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
  }

  const std::optional<std::string> address_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace

std::unique_ptr<WakeRequester> open_screensaver_inhibit(std::optional<std::string> bus_address) {
  return std::make_unique<ScreenSaverInhibit>(std::move(bus_address));
}

std::unique_ptr<WakeRequester> open_wake_requester() { return open_screensaver_inhibit(session_bus_address()); }

} // namespace morvelle::platform
