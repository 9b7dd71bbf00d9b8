/*
 * Keeps a captioned box of radio buttons in step with one selected index. User clicks reach
 * Toggled through the button group's signal, selections from code go through SetItemIndex, and
 * both refresh the Tab stops. SetItems places the buttons by the box's current size, so the box
 * must be sized first.
 */
#include "platform/radiogroup.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace sw {

TRadioGroup::TRadioGroup(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  connect(group_, &QButtonGroup::idToggled, this, &TRadioGroup::Toggled);
}

void TRadioGroup::SetItems(const QStringList& items) {
  // Items share the room below the caption evenly, each as wide as the box
  // allows.
  const int textHeight = fontMetrics().height();
  const int count = static_cast<int>(items.size());
  const int room = height() - textHeight - 5;
  const int itemHeight = count > 0 ? room / count : 0;
  // Half the rounding remainder goes above: a room of 80 for 3 items gives 26 each, 2 left over, 1
  // on top.
  const int top = textHeight + 1 + (count > 0 ? (room % count) / 2 : 0);
  for (int i = 0; i < count; ++i) {
    auto* button = new QRadioButton(items[i], this);
    button->setGeometry(8, top + i * itemHeight, width() - 10, itemHeight);
    group_->addButton(button, i);
    buttons_.push_back(button);
  }
  UpdateTabStops();
}

void TRadioGroup::SetItemIndex(int index) {
  settingInCode_ = true;
  // Set before setChecked, so the toggle that raises finds the index current and returns early.
  itemIndex_ = index;
  if (index >= 0 && index < ItemCount()) buttons_[index]->setChecked(true);
  settingInCode_ = false;
  UpdateTabStops();
}

void TRadioGroup::Toggled(int id, bool checked) {
  if (!checked || id == itemIndex_) return;
  itemIndex_ = id;
  UpdateTabStops();
  if (!settingInCode_ && OnClick) OnClick();
}

void TRadioGroup::UpdateTabStops() {
  // The group is one stop of the Tab key: its selected item.
  for (int i = 0; i < ItemCount(); ++i) {
    buttons_[i]->setFocusPolicy(i == itemIndex_ || itemIndex_ < 0 ? Qt::StrongFocus
                                                                  : Qt::ClickFocus);
  }
}

}  // namespace sw
