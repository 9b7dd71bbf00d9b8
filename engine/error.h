// The one exception type of the program: it carries the user-visible message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace sw {

class Error : public std::runtime_error {
 public:
  explicit Error(std::string_view message) : std::runtime_error(std::string(message)) {}
};

}  // namespace sw
