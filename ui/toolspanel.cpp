#include "ui/toolspanel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "platform/settings.h"

namespace sw {
namespace {

const QString kBalancedKey = QStringLiteral("ToolsPanel/BalancedBlend");
const QString kPolishKey = QStringLiteral("ToolsPanel/SeamPolish");
const QString kShowSeamsKey = QStringLiteral("ToolsPanel/ShowSeams");

QString Figure(double v) {
  return std::isinf(v) ? QStringLiteral("inf") : QString::number(v, 'f', 2);
}

}  // namespace

TToolsPanel::TToolsPanel(QWidget* parent) : QDockWidget(QStringLiteral("Tools"), parent) {
  setObjectName(QStringLiteral("ToolsPanel"));
  // Floating only: docked, it would take room from the window's client area.
  setAllowedAreas(Qt::NoDockWidgetArea);
  setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
              QDockWidget::DockWidgetFloatable);
  setFloating(true);

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  auto box = [&](const char* name, const QString& text, const QString& key) {
    auto* b = new QCheckBox(text, body);
    b->setObjectName(QString::fromLatin1(name));
    b->setChecked(ReadSetting(key, false).toBool());
    connect(b, &QCheckBox::toggled, this, [key](bool on) { WriteSetting(key, on); });
    layout->addWidget(b);
    return b;
  };
  auto label = [&](const char* name) {
    auto* l = new QLabel(body);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    layout->addWidget(l);
    return l;
  };
  BalancedBlend = box("BalancedBlend", QStringLiteral("&Balanced Blend"), kBalancedKey);
  MethodNote = label("MethodNote");
  MethodNote->setText(QStringLiteral("Execute uses Balanced Blend instead of the Method group."));
  MethodNote->setVisible(BalancedBlend->isChecked());
  connect(BalancedBlend, &QCheckBox::toggled, MethodNote, &QLabel::setVisible);
  SeamPolish = box("SeamPolish", QStringLiteral("Seam &Polish"), kPolishKey);
  SeamScores = label("SeamScores");
  SeamHintText = label("SeamHint");
  ShowSeams = box("ShowSeams", QStringLiteral("Show &seams"), kShowSeamsKey);
  connect(ShowSeams, &QCheckBox::toggled, this, &TToolsPanel::SeamLinesChanged);
  connect(this, &QDockWidget::visibilityChanged, this, &TToolsPanel::SeamLinesChanged);
  for (QCheckBox* b : {BalancedBlend, SeamPolish})
    connect(b, &QCheckBox::toggled, this, &TToolsPanel::ChoicesChanged);
  connect(this, &QDockWidget::visibilityChanged, this, &TToolsPanel::ChoicesChanged);
  layout->addStretch(1);
  setWidget(body);
  ClearScores();
}

CompositionParams TToolsPanel::Apply(CompositionParams settings) const {
  if (isVisible() && BalancedBlend->isChecked()) settings.Method = MethodBalancedBlend;
  return settings;
}

bool TToolsPanel::Polish() const {
  return isVisible() && SeamPolish->isChecked();
}

bool TToolsPanel::SeamsShown() const {
  return isVisible() && ShowSeams->isChecked();
}

void TToolsPanel::ShowScores(const sw::SeamScores& s, int method, bool polished) {
  auto axis = [](const char* name, double score) {
    return QStringLiteral("%1 seam: %2 (%3)")
        .arg(QLatin1String(name), Figure(score),
             QString::fromLatin1(VerdictName(Verdict(score)).data()));
  };
  SeamScores->setText(axis("x", s.scoreX) + QLatin1Char('\n') + axis("y", s.scoreY) +
                      QStringLiteral("\ndetail kept: ") + Figure(s.detail));
  const std::string hint = SeamHint(s, method, polished);
  SeamHintText->setText(hint.empty() ? QStringLiteral("Both seams invisible.")
                                     : QString::fromStdString(hint));
}

void TToolsPanel::ClearScores() {
  SeamScores->setText(QStringLiteral("Seam scores appear after Execute."));
  SeamHintText->clear();
}

void TToolsPanel::PlaceBeside(const QWidget* window) {
  const QRect frame = window->frameGeometry();
  move(frame.right() + 1, frame.top());
}

void TToolsPanel::closeEvent(QCloseEvent* event) {
  QDockWidget::closeEvent(event);
  if (event->isAccepted()) emit Closed();
}

}  // namespace sw
