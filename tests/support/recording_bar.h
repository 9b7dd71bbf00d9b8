// A progress bar that records every position written, in order.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/composition.h"

namespace swtest {

class RecordingBar : public sw::PlainProgressBar {
 public:
  void SetPosition(std::int32_t value) override {
    PlainProgressBar::SetPosition(value);
    positions.push_back(value);
  }
  std::vector<std::int32_t> positions;
};

}  // namespace swtest
