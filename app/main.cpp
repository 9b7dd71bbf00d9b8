// Start-up: the application object, its title, the main window (whose
// creation resets the results), the hidden about box, the message loop.
#include <QString>

#include "platform/errorbox.h"
#include "ui/swabout.h"
#include "ui/swmain.h"
#include "ui/toolpictures.h"

int main(int argc, char** argv) {
  sw::Application application(argc, argv);
  application.setWindowIcon(sw::ProgramIcon());
  sw::SetApplicationTitle(QStringLiteral("Seamwright"));

  sw::TSwMainForm SwMainForm;
  sw::TSwAboutBox SwAboutBox(&SwMainForm);
  SwMainForm.SetAboutBox(&SwAboutBox);

  SwMainForm.show();
  application.exec();
  return 0;
}
