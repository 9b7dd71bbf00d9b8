/*
 * Lays out a modal dialog of fixed size by hand, in pixels and without layouts, and places it in
 * its show handler; the child widgets belong to their Qt parents, which delete them.
 */
#include "ui/swabout.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "ui/toolpictures.h"

namespace sw {

TSwAboutBox::TSwAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("SwAboutBox"));
  setWindowTitle(QStringLiteral("About Seamwright"));
  // Qualified because the label member of the same name hides the namespace's function inside this
  // class.
  setWindowIcon(sw::ProgramIcon());
  QFont font(QStringLiteral("Times New Roman"));
  font.setPixelSize(12);
  // Must come before the labels are made: adjustSize below measures their text in the font they
  // inherit.
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::ButtonText, Qt::black);
  setPalette(palette);
  setFixedSize(234, 189);
  setModal(true);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Sunken);
  // Ends at y = 4 + 141 = 145, ten pixels above the button, which fills 155 to 181 of the 189.
  Panel1->setGeometry(4, 4, 225, 141);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setPixmap(QPixmap::fromImage(ProgramIconPicture(32)));
  ProgramIcon->setGeometry(8, 8, 32, 32);

  ProductName = new QLabel(QStringLiteral("Seamwright"), Panel1);
  ProductName->setObjectName(QStringLiteral("ProductName"));
  ProductName->move(54, 8);
  ProductName->adjustSize();

  Version = new QLabel(QStringLiteral("Version 1.0"), Panel1);
  Version->setObjectName(QStringLiteral("Version"));
  Version->move(54, 23);
  Version->adjustSize();

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(80, 155, 65, 26);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TSwAboutBox::showEvent(QShowEvent* event) {
  // Centred on the screen each time it opens, with OK holding the focus.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    // move() places a window by its frame's corner, so the frame is centred, not the client area;
    // the available geometry leaves out taskbars.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
  OKButton->setFocus(Qt::OtherFocusReason);
}

}  // namespace sw
