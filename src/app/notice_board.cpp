#include "app/notice_board.hpp"

namespace morvelle {

void NoticeBoard::post(std::string text) {
  text_ = std::move(text);
  shown_since_.reset();
}

std::string NoticeBoard::show(Instant now) {
  if (text_.empty()) return {};
  if (!shown_since_) shown_since_ = now;
  if (now - *shown_since_ >= kNoticeDuration) {
    text_.clear();
    return {};
  }
  return text_;
}

} // namespace morvelle
