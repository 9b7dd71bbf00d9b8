// Start-up: the application object, its title, the main window (whose
// creation resets the results), the hidden about box, the message loop.
#include <QString>
#include <QStyleFactory>

#include "platform/errorbox.h"
#include "ui/swabout.h"
#include "ui/swmain.h"
#include "ui/toolpictures.h"

int main(int argc, char** argv) {
  sw::Application application(argc, argv);
  // The classic look the window was designed in: group captions sit on the
  // frame line, fields and buttons have the sunken and raised edges.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) application.setStyle(style);
  application.setWindowIcon(sw::ProgramIcon());
  sw::SetApplicationTitle(QStringLiteral("Seamwright"));

  sw::TSwMainForm SwMainForm;
  sw::TSwAboutBox SwAboutBox(&SwMainForm);
  SwMainForm.SetAboutBox(&SwAboutBox);

  SwMainForm.show();
  application.exec();
  return 0;
}
