// The about box: the program's icon, name and version, and OK.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace sw {

class TSwAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TSwAboutBox(QWidget* parent = nullptr);

  QFrame* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QPushButton* OKButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace sw
