// A desktop's screen saver on the session bus (DBUS_SESSION_BUS_ADDRESS), as far as inhibiting
// goes: owns org.freedesktop.ScreenSaver, answers Inhibit with cookies 1, 2, ... and UnInhibit,
// and appends one line per call to the file named by its argument ("ready" once it owns the name).
#include <dbus/dbus.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.ScreenSaver";

// Opens the file in append mode and closes it on each call, so every line is on disk, in call
// order, by the time the call returns. If the file cannot be opened, the line is dropped silently.
void record(const char* file, const std::string& line) {
  std::FILE* out = std::fopen(file, "a");
  if (out == nullptr) return;
  std::fputs((line + "\n").c_str(), out);
  std::fclose(out);
}

} // namespace

int main(int argc, char** argv) {
  // The only argument is the log file path; any other count ends with status 2 before the bus is
  // touched.
  if (argc != 2) return 2;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no bus: %s\n", error.message);
    return 1;
  }
  // With exit-on-disconnect off, a lost bus makes dbus_connection_read_write return false, so the
  // loop ends and main returns 0 instead of the library ending the process.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // DO_NOT_QUEUE makes the request fail at once when another owner holds the name, so the program
  // exits 1 instead of waiting in the queue.
  if (dbus_bus_request_name(bus, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "name taken\n");
    return 1;
  }
  // "ready" is written only after the name is owned, so a reader that sees it knows calls to the
  // name now reach this process.
  record(argv[1], "ready");
  std::uint32_t next_cookie = 1;
  while (dbus_connection_read_write(bus, -1)) {
    // Handles every queued message before blocking again.
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      DBusMessage* reply = nullptr;
      if (dbus_message_is_method_call(message, kName, "Inhibit")) {
        const char* application = "";
        const char* reason = "";
        if (dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                                  DBUS_TYPE_INVALID)) {
          // Cookies count up only on well-formed Inhibit calls: the first gets 1, the second 2.
          const dbus_uint32_t cookie = next_cookie++;
          record(argv[1], "Inhibit " + std::string(application) + " (" + reason + ") -> " + std::to_string(cookie));
          reply = dbus_message_new_method_return(message);
          dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        }
      } else if (dbus_message_is_method_call(message, kName, "UnInhibit")) {
        dbus_uint32_t cookie = 0;
        if (dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
          record(argv[1], "UnInhibit " + std::to_string(cookie));
          reply = dbus_message_new_method_return(message);
        }
      }
      // The error is cleared so the next dbus_message_get_args starts with an unset error.
      if (dbus_error_is_set(&error)) dbus_error_free(&error);
      // Any method call left unanswered gets an UnknownMethod error: an unknown method or badly
      // typed arguments. Signals and other non-calls get no reply.
      if (reply == nullptr && dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL)
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "not here");
      if (reply != nullptr) {
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(message);
    }
  }
  return 0;
}
