// File dialogs answered from a script: each call takes the next answer
// (nothing left = cancel) and counts itself.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/filedialogs.h"

namespace swtest {

class ScriptedFileDialogs : public sw::FileDialogs {
 public:
  std::optional<std::string> RunOpen(QWidget*) override { return Next(openAnswers, openCalls); }
  std::optional<std::string> RunSave(QWidget*) override { return Next(saveAnswers, saveCalls); }

  std::deque<std::optional<std::string>> openAnswers;
  std::deque<std::optional<std::string>> saveAnswers;
  int openCalls = 0;
  int saveCalls = 0;

 private:
  static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers,
                                         int& calls) {
    ++calls;
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace swtest
