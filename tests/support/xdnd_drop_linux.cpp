/*
 * Plays the source side of an XDND drag on a display connection of its own. The constructor opens
 * the connection and interns the protocol atoms. It creates a 1×1 window that owns XdndSelection,
 * finds the target's middle in root coordinates and sends XdndEnter, then XdndPosition. Each
 * step() call then drains the events queued on that connection. An XdndStatus updates the accepted
 * flag and, at the first acceptance, sends XdndDrop once; a SelectionRequest is answered with the
 * URI list; an XdndFinished sets the flag step() returns. State carries the connection, the
 * windows, the atoms and these flags from the constructor through every step() to the destructor.
 */
#include "support/xdnd_drop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace morvelle::test {

namespace {

constexpr long kXdndVersion = 5;
// The version goes in the top byte of XdndEnter's flags word: 5 << 24.
constexpr int kVersionShift = 24;
// XdndPosition packs the root x into the high 16 bits and y into the low bits, so x = 960, y = 540
// gives (960 << 16) | 540.
constexpr int kCoordinateShift = 16;
// Bit 0 of XdndStatus's flags word is set when the target will take the drop.
constexpr long kAccepted = 1;

// Bytes kept as they are in the file URI; every other byte, such as a space or each byte of a
// multibyte UTF-8 character, is written as %XX.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

} // namespace

struct XdndDrop::State {
  Display* display = nullptr;
  Window target = 0;
  Window source = 0;
  std::string list;
  Atom aware = 0, selection = 0, enter = 0, position = 0, status = 0, drop = 0, finished = 0, copy = 0, uri_list = 0;
  bool accepted = false;
  bool dropped = false;
  bool finished_seen = false;

  // Every message carries the source window in word 0 so the target knows whom to answer; the
  // flush sends it without waiting for the next request on the connection.
  void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  }

  // Only a request for text/uri-list that names a property gets the list, written as 8-bit data
  // into the requestor's property; any other request is answered with property None, which tells
  // the requestor the conversion was refused.
  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == uri_list && request.property != None) {
      XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.xselection.property = request.property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  }
};

XdndDrop::XdndDrop(unsigned long target_window, const std::vector<std::filesystem::path>& files)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  // With no connection, source stays 0, so ok() is false and step() does nothing.
  s.display = XOpenDisplay(nullptr);
  if (!s.display) return;
  s.target = target_window;
  s.list = uri_list(files);
  const auto atom = [&](const char* name) { return XInternAtom(s.display, name, False); };
  s.aware = atom("XdndAware");
  s.selection = atom("XdndSelection");
  s.enter = atom("XdndEnter");
  s.position = atom("XdndPosition");
  s.status = atom("XdndStatus");
  s.drop = atom("XdndDrop");
  s.finished = atom("XdndFinished");
  s.copy = atom("XdndActionCopy");
  s.uri_list = atom("text/uri-list");
  // The unmapped 1×1 window is the drag's source and the selection's owner, which the target asks
  // for the data.
  s.source = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(s.display, s.selection, s.source, CurrentTime);

  // Over the middle of the window, in root coordinates.
  XWindowAttributes attributes{};
  // XdndPosition takes root coordinates, so the target's centre is translated out of its own
  // space; for example, an 800×600 window at root (100, 50) gives (500, 350).
  XGetWindowAttributes(s.display, s.target, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(s.display, s.target, DefaultRootWindow(s.display), attributes.width / 2, attributes.height / 2,
                        &x, &y, &child);
  // The one offered type goes directly in data word 2; the flag saying more than three types exist
  // stays clear.
  s.send(s.enter, kXdndVersion << kVersionShift, static_cast<long>(s.uri_list), None, None);
  // The position names the copy action, which is the action offered for the files.
  s.send(s.position, 0, (static_cast<long>(x) << kCoordinateShift) | y, CurrentTime, static_cast<long>(s.copy));
}

// Without a connection there is no window to destroy and nothing to close.
XdndDrop::~XdndDrop() {
  if (!state_->display) return;
  if (state_->source) XDestroyWindow(state_->display, state_->source);
  XCloseDisplay(state_->display);
}

bool XdndDrop::ok() const { return state_->display != nullptr && state_->source != 0; }
bool XdndDrop::accepted() const { return state_->accepted; }

bool XdndDrop::step() {
  State& s = *state_;
  if (!ok()) return false;
  while (XPending(s.display) > 0) {
    XEvent event{};
    XNextEvent(s.display, &event);
    if (event.type == SelectionRequest) {
      s.answer(event.xselectionrequest);
    } else if (event.type == ClientMessage && event.xclient.message_type == s.status) {
      // Each status overwrites the flag, so a later refusal clears an earlier acceptance.
      s.accepted = (event.xclient.data.l[1] & kAccepted) != 0;
      // Guards against a second XdndDrop when the target sends several accepting statuses.
      if (s.accepted && !s.dropped) {
        s.dropped = true;
        s.send(s.drop, 0, CurrentTime, 0, 0);
      }
    } else if (event.type == ClientMessage && event.xclient.message_type == s.finished) {
      s.finished_seen = true;
    }
  }
  // True once XdndFinished has arrived in this call or any earlier one.
  return s.finished_seen;
}

std::string XdndDrop::uri_list(const std::vector<std::filesystem::path>& files) {
  std::string list;
  for (const auto& file : files) {
    list += "file://";
    for (const unsigned char c : file.string()) {
      if (unreserved(c)) {
        list += static_cast<char>(c);
      } else {
        // Room for '%', two hex digits and the terminator.
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        list += escaped;
      }
    }
    list += "\r\n";
  }
  return list;
}

} // namespace morvelle::test
