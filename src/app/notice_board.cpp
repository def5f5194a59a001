#include "app/notice_board.hpp"

namespace morvelle {

void NoticeBoard::post(std::string text) {
  text_ = std::move(text);
  shown_since_.reset();
  frames_shown_ = 0;
}

std::string NoticeBoard::show(Instant now) {
  if (text_.empty()) return {};
  if (!shown_since_) shown_since_ = now;
  if (now - *shown_since_ >= kNoticeDuration && frames_shown_ >= kNoticeMinFrames) {
    text_.clear();
    return {};
  }
  ++frames_shown_;
  return text_;
}

} // namespace morvelle
