// The window's group of radio items (a stand-in widget, like TSpinEdit):
// a captioned box whose items are laid out top to bottom, one of them
// selected, and one Tab stop for the whole group.
#pragma once

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace sw {

// A group box of radio items, one of which is selected: ItemIndex is the
// selected item's number. OnClick runs when the user selects an item other
// than the selected one (a click on the selected item changes nothing).
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& caption, QWidget* parent = nullptr);

  // Lays out one radio button per item, top to bottom.
  void SetItems(const QStringList& items);
  int ItemIndex() const { return itemIndex_; }
  // Selects an item from code; raises nothing.
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const { return buttons_.at(index); }
  int ItemCount() const { return static_cast<int>(buttons_.size()); }

  std::function<void()> OnClick;

 private:
  void Toggled(int id, bool checked);
  void UpdateTabStops();

  QButtonGroup* group_ = nullptr;
  std::vector<QRadioButton*> buttons_;
  int itemIndex_ = -1;
  bool settingInCode_ = false;
};

}  // namespace sw
