// Test main for widget tests: one QApplication on Qt's offscreen platform,
// with remembered settings in a scratch file of the run's own, so no test
// reads what the user or an earlier run left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "engine/parallel.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  sw::StartThreads();  // as the program does, before any test limits memory
  QTemporaryDir settingsDir;
  sw::UseSettingsFile(settingsDir.filePath(QStringLiteral("seamwright.conf")));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
