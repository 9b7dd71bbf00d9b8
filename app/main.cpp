// Start-up: the application object, its title, the main window (whose
// creation resets the results), the hidden about box, the message loop. A
// file named on the command line (`seamwright FILE`, as a file manager runs
// it) opens once the window shows; several (`seamwright MAP...`) open as one
// material, as Open opens several.
#include <signal.h>

#include <QString>
#include <QStyleFactory>
#include <QTimer>

#include "engine/parallel.h"
#include "platform/errorbox.h"
#include "system/sysmemory.h"
#include "ui/fileintake.h"
#include "ui/swabout.h"
#include "ui/swmain.h"
#include "ui/toolpictures.h"

int main(int argc, char** argv) {
  // A save past the file size limit then fails with EFBIG and the write
  // error, instead of the signal ending the window with its work unsaved.
  signal(SIGXFSZ, SIG_IGN);
  sw::InstallSystemMemoryProvider();
  sw::Application application(argc, argv);
  sw::StartThreads();
  // The classic look the window was designed in: group captions sit on the
  // frame line, fields and buttons have the sunken and raised edges.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) application.setStyle(style);
  application.setWindowIcon(sw::ProgramIcon());
  sw::SetApplicationTitle(QStringLiteral("Seamwright"));

  sw::TSwMainForm SwMainForm;
  sw::TSwAboutBox SwAboutBox(&SwMainForm);
  SwMainForm.SetAboutBox(&SwAboutBox);

  SwMainForm.show();
  QTimer::singleShot(0, &SwMainForm, [&SwMainForm, arguments = application.arguments()] {
    sw::OpenStartupFile(SwMainForm, arguments);
  });
  application.exec();
  return 0;
}
