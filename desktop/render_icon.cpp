// Writes the program icon as DIR/N/seamwright.png for each size N given:
//   seamwright-render-icon DIR N...
// Runs at build time on Qt's offscreen platform, so the installed icons are
// the very picture the window shows in its title bar.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>

#include "ui/toolpictures.h"

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const QStringList arguments = QGuiApplication::arguments();
  if (arguments.size() < 3) {
    std::fprintf(stderr, "usage: seamwright-render-icon DIR SIZE...\n");
    return 2;
  }
  const QDir root(arguments.at(1));
  for (qsizetype i = 2; i < arguments.size(); ++i) {
    bool ok = false;
    const int size = arguments.at(i).toInt(&ok);
    if (!ok || size < 16 || size > 1024) {
      std::fprintf(stderr, "not an icon size: %s\n", qPrintable(arguments.at(i)));
      return 2;
    }
    const QString folder = root.filePath(QString::number(size));
    const QString file = QDir(folder).filePath(QStringLiteral("seamwright.png"));
    if (!QDir().mkpath(folder) || !sw::ProgramIconPicture(size).save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
