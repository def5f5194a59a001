#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace morvelle::test {

// Drops files on an X window the way a file manager does, through the drag-and-drop protocol of
// X (XDND) on a connection of its own: offers them as a URI list, moves over the window's middle,
// drops once the window accepts, and hands over the list when the window asks for it. The
// window's side runs in its own event loop; step() does this side's part between its turns.
class XdndDrop {
public:
  XdndDrop(unsigned long target_window, const std::vector<std::filesystem::path>& files);
  ~XdndDrop();
  XdndDrop(const XdndDrop&) = delete;
  XdndDrop& operator=(const XdndDrop&) = delete;

  bool ok() const;
  // Handles what the window sent; true once it said it has taken the drop.
  bool step();
  // Whether the window accepted the offer (it takes files).
  bool accepted() const;

  // "file:///a%20b.wav\r\n" for each file: the list as a drop carries it.
  static std::string uri_list(const std::vector<std::filesystem::path>& files);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace morvelle::test
