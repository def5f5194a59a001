#include "app/notice_board.hpp"

namespace morvelle {

void NoticeBoard::post(std::string text, Instant now) {
  text_ = std::move(text);
  posted_ = now;
}

std::string NoticeBoard::current(Instant now) const {
  if (text_.empty() || now - posted_ >= kNoticeDuration) return {};
  return text_;
}

} // namespace morvelle
