/*
 * Draws engine progress as one text line, rewritten in place through a sink. The setters store a
 * value and call Update, which draws only when the whole percentage differs from shown_. Finish
 * blanks the line.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace sw::cli {
namespace {
constexpr int kBarWidth = 40;
}

CommandProgress::CommandProgress() {
  if (isatty(STDERR_FILENO)) {
    terminal_ = std::make_unique<TerminalProgressBar>([](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    });
  }
}

void TerminalProgressBar::SetMax(std::int32_t value) {
  max_ = value;
  Update();
}

void TerminalProgressBar::SetPosition(std::int32_t value) {
  position_ = value;
  Update();
}

void TerminalProgressBar::Update() {
  long long percent = 0;
  // A maximum of zero or less shows 0%, avoiding the division.
  if (max_ > 0) {
    const long long pos = position_ < 0 ? 0 : (position_ > max_ ? max_ : position_);
    percent = pos * 100 / max_;
  }
  if (percent == shown_) return;
  shown_ = static_cast<int>(percent);
  // Rounds down: position 7 of 16 gives 43%, which fills 17 cells.
  const int filled = static_cast<int>(percent * kBarWidth / 100);
  std::string line = "\r[";
  line.append(filled, '#');
  line.append(kBarWidth - filled, '.');
  line += "] ";
  const std::string number = std::to_string(percent);
  line.append(3 - number.size(), ' ');
  line += number;
  line += '%';
  sink_(line);
}

void TerminalProgressBar::Finish() {
  if (shown_ < 0) return;
  // Spaces rather than an escape sequence: every terminal understands them.
  sink_("\r" + std::string(kBarWidth + 7, ' ') + "\r");
  // No percentage equals -1, so the next setter call draws again.
  shown_ = -1;
}

}  // namespace sw::cli
