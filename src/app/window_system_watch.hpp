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
// Windows: when the session is to end (logoff, shutdown) and `busy` holds, the system shows the
// reason "Opname afronden"; nothing stops yet, since another program may still cancel the end.
// Once the end is certain, `on_session_end` runs inside the window's message handling and returns
// only when everything is saved: the process may be ended as soon as it has returned. A cancelled
// end drops the reason and the program goes on.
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
