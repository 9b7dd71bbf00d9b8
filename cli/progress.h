// The progress bar of seamwright-cli: the engine's progress contract drawn as
// a line on a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/composition.h"

namespace sw::cli {

// Keeps the bar's values like PlainProgressBar and redraws the line only when
// the shown percentage changes, so a tall picture does not flood the
// terminal with thousands of writes.
class TerminalProgressBar : public ProgressBar {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit TerminalProgressBar(Sink sink) : sink_(std::move(sink)) {}

  std::int32_t Max() const override { return max_; }
  void SetMax(std::int32_t value) override;
  std::int32_t Position() const override { return position_; }
  void SetPosition(std::int32_t value) override;
  std::int32_t StepSize() const override { return step_; }
  void SetStepSize(std::int32_t value) override { step_ = value; }

  // Wipes the line if one was drawn, so what follows starts on a clean line.
  void Finish();

  // The percentage now shown; -1 before the first draw.
  int Shown() const { return shown_; }

 private:
  void Update();

  Sink sink_;
  std::int32_t max_ = 100;
  std::int32_t position_ = 0;
  std::int32_t step_ = 10;
  int shown_ = -1;
};

// A command's progress: drawn on stderr when stderr is a terminal, else kept
// silently.
class CommandProgress {
 public:
  CommandProgress();
  ProgressBar& Bar() { return terminal_ ? static_cast<ProgressBar&>(*terminal_) : quiet_; }
  void Finish() {
    if (terminal_) terminal_->Finish();
  }

 private:
  std::unique_ptr<TerminalProgressBar> terminal_;
  PlainProgressBar quiet_;
};

}  // namespace sw::cli
