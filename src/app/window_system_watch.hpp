#pragma once

#include <functional>
#include <string_view>

struct GLFWwindow;

namespace morvelle {

inline constexpr std::string_view kDisplayLostText = "Verbinding met het scherm verloren";

// What the window system tells about the end of the display or of the session, beyond the window
// library's callbacks. Event-loop thread only; one watched window per process.
//
// X11: a lost connection to the X server (the server gone, the window killed, a remote session
// dropped) is noted instead of ending the process, which the X library does by default; every later
// call of the library on that connection fails quietly.
// Windows: the session's end (logoff, shutdown) calls `on_session_end` inside the window's message
// handling; the process may be ended once it returns, so it saves what it has to first. While
// `busy` holds, the end shows the reason "Opname afronden".
class WindowSystemWatch {
public:
  struct Handlers {
    std::function<void()> on_session_end;
    std::function<bool()> busy;
  };

  void watch(GLFWwindow* window, Handlers handlers);
  // Whether the connection to the display is gone; from then on nothing may touch the window.
  bool display_lost() const;
};

} // namespace morvelle
