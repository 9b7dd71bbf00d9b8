// The one exception type of the program: it carries the user-visible message
// and, where the failing code knows it, a plain English reason for whoever
// wants the details ("PNG: CRC error in chunk IDAT"). what() is the message
// alone, so every place that shows it shows the same text as before.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace sw {

class Error : public std::runtime_error {
 public:
  explicit Error(std::string_view message) : std::runtime_error(std::string(message)) {}
  Error(std::string_view message, std::string_view reason)
      : std::runtime_error(std::string(message)), reason_(reason) {}

  // Empty when no reason was given.
  const std::string& Reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

}  // namespace sw
