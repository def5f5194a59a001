#include "app/notice_board.hpp"

namespace morvelle {

void NoticeBoard::post(std::string text) {
  if (text.empty()) return;
  texts_.push_back(std::move(text));
  // The one being shown keeps its place; of those waiting, the oldest go.
  while (texts_.size() > kMaxWaitingNotices + 1)
    texts_.erase(texts_.begin() + 1);
}

std::string NoticeBoard::show(Instant now) {
  while (!texts_.empty()) {
    if (!shown_since_) shown_since_ = now;
    if (now - *shown_since_ < kNoticeDuration || frames_shown_ < kNoticeMinFrames) {
      ++frames_shown_;
      return texts_.front();
    }
    texts_.pop_front();
    shown_since_.reset();
    frames_shown_ = 0;
  }
  return {};
}

} // namespace morvelle
