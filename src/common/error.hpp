#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace morvelle {

// An error message with the messages of its underlying causes, outermost first.
class Error {
public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Attaches `cause` (with its own causes) beneath this error.
  Error with_cause(const Error& cause) && {
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
    return std::move(*this);
  }
  Error with_cause(std::string cause) && {
    causes_.push_back(std::move(cause));
    return std::move(*this);
  }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The message followed by each cause, each preceded by ": ".
  std::string to_string() const {
    std::string text = message_;
    for (const auto& cause : causes_) {
      text += ": ";
      text += cause;
    }
    return text;
  }

  bool operator==(const Error&) const = default;

private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// Text of an errno value as the system words it.
std::string system_error_text(int errno_value);

} // namespace morvelle
