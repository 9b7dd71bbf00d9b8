// The message an operation fails with, for comparing with the program's texts.
#pragma once

#include <functional>
#include <string>

#include "engine/error.h"

namespace swtest {

// The text of the sw::Error that `f` throws, or "(no error)".
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const sw::Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace swtest
