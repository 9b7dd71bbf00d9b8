#include "ui/toolspanel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>

#include "platform/settings.h"

namespace sw {
namespace {

const QString kBalancedKey = QStringLiteral("ToolsPanel/BalancedBlend");
const QString kPolishKey = QStringLiteral("ToolsPanel/SeamPolish");
const QString kShowSeamsKey = QStringLiteral("ToolsPanel/ShowSeams");
const QString kAlsoOriginKey = QStringLiteral("ToolsPanel/AlsoOrigin");
const QString kFlattenKey = QStringLiteral("ToolsPanel/FlattenLighting");
const QString kRadiusKey = QStringLiteral("ToolsPanel/FlattenRadius");
const QString kEqualizeKey = QStringLiteral("ToolsPanel/Equalize");
// The radius field's range; the engine clamps further to the picture.
constexpr int kMaxRadius = 16384;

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

  // Created after the boxes above, so Tab reaches them in this order.
  auto* find = new QHBoxLayout;
  FindTileSize = new QPushButton(QStringLiteral("Find &Tile Size"), body);
  FindTileSize->setObjectName(QStringLiteral("FindTileSize"));
  FindTileSize->setAutoDefault(false);
  find->addWidget(FindTileSize);
  AlsoOrigin = new QCheckBox(QStringLiteral("also &origin"), body);
  AlsoOrigin->setObjectName(QStringLiteral("AlsoOrigin"));
  AlsoOrigin->setChecked(ReadSetting(kAlsoOriginKey, false).toBool());
  connect(AlsoOrigin, &QCheckBox::toggled, this, [](bool on) { WriteSetting(kAlsoOriginKey, on); });
  find->addWidget(AlsoOrigin);
  find->addStretch(1);
  layout->addLayout(find);
  connect(FindTileSize, &QPushButton::clicked, this,
          [this] { emit TileSizeRequested(AlsoOrigin->isChecked()); });
  PeriodFound = label("PeriodFound");
  ClearTileFound();

  FlattenLighting = box("FlattenLighting", QStringLiteral("&Flatten Lighting"), kFlattenKey);
  auto* radius = new QHBoxLayout;
  auto* radiusLabel = new QLabel(QStringLiteral("&Radius:"), body);
  radiusLabel->setObjectName(QStringLiteral("FlattenRadiusLabel"));
  FlattenRadius = new QSpinBox(body);
  FlattenRadius->setObjectName(QStringLiteral("FlattenRadius"));
  FlattenRadius->setRange(0, kMaxRadius);
  FlattenRadius->setSpecialValueText(QStringLiteral("default"));
  FlattenRadius->setSuffix(QStringLiteral(" px"));
  FlattenRadius->setValue(ReadSetting(kRadiusKey, 0).toInt());
  radiusLabel->setBuddy(FlattenRadius);
  radius->addWidget(radiusLabel);
  radius->addWidget(FlattenRadius);
  radius->addStretch(1);
  layout->addLayout(radius);
  connect(FlattenLighting, &QCheckBox::toggled, this, &TToolsPanel::FlattenChanged);
  connect(FlattenRadius, &QSpinBox::valueChanged, this, [this](int value) {
    WriteSetting(kRadiusKey, value);
    if (FlattenLighting->isChecked()) emit FlattenChanged();
  });
  connect(this, &QDockWidget::visibilityChanged, this, [this] {
    if (FlattenLighting->isChecked()) emit FlattenChanged();
  });
  Equalize = box("Equalize", QStringLiteral("&Equalize"), kEqualizeKey);
  connect(Equalize, &QCheckBox::toggled, this, &TToolsPanel::ChoicesChanged);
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

bool TToolsPanel::Flatten() const {
  return isVisible() && FlattenLighting->isChecked();
}

double TToolsPanel::LightingRadius() const {
  return FlattenRadius->value();
}

std::optional<double> TToolsPanel::EqualizeRadius() const {
  if (!isVisible() || !Equalize->isChecked()) return std::nullopt;
  return 0.0;
}

void TToolsPanel::ShowVerdict(const sw::TileVerdict& v) {
  ShowScores(v.seams, 0, false);
  SeamScores->setText(
      SeamScores->text() +
      QStringLiteral("\ninterior seams: x %1, y %2\nbanding: %3 %")
          .arg(Figure(v.innerX), Figure(v.innerY), Figure(100 * v.banding)) +
      (v.ghosting ? QStringLiteral("\nghosting: %1 %").arg(Figure(100 * *v.ghosting)) : QString()));
  if (v.Clean()) {
    SeamHintText->setText(QStringLiteral("No visible seam."));
    return;
  }
  const TileProblem& worst = v.problems.front();
  SeamHintText->setText(QString::fromStdString(worst.text + ": " + worst.hint));
  if (v.problems.size() > 1) {
    QStringList others;
    for (std::size_t i = 1; i < v.problems.size(); ++i)
      others << QString::fromStdString(v.problems[i].text);
    SeamScores->setText(SeamScores->text() + QStringLiteral("\nalso: ") +
                        others.join(QStringLiteral(", ")));
  }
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

void TToolsPanel::ShowTileFound(const TileSizeChoice& choice, int width, int height,
                                const OriginChoice* origin) {
  const PeriodEstimate& p = choice.period;
  QString text =
      p.Found() ? QStringLiteral("Period %1 x %2 px").arg(p.x).arg(p.y)
                : QStringLiteral("No period: fold size chosen from the texture's self-similarity");
  text +=
      QStringLiteral(" (confidence x %1, y %2).").arg(Figure(p.confidenceX), Figure(p.confidenceY));
  text += QStringLiteral("\nTile %1 x %2").arg(width).arg(height);
  if (p.Found() && width % p.x == 0 && height % p.y == 0)
    text += QStringLiteral(": %1 x %2 periods").arg(width / p.x).arg(height / p.y);
  text += QLatin1Char('.');
  if (origin != nullptr)
    text += QStringLiteral("\nOrigin %1, %2 (seams x %3, y %4).")
                .arg(origin->x)
                .arg(origin->y)
                .arg(Figure(origin->scoreX), Figure(origin->scoreY));
  PeriodFound->setText(text);
}

void TToolsPanel::ShowMeasuring() {
  PeriodFound->setText(QStringLiteral("Measuring the texture..."));
}

void TToolsPanel::ClearTileFound() {
  PeriodFound->setText(QStringLiteral("Find Tile Size fits the tile to the texture's period."));
}

void TToolsPanel::ShowTileDropped(Dropped why) {
  switch (why) {
    case Dropped::Failed:
      PeriodFound->clear();  // the error box says why
      break;
    case Dropped::RegionChanged:
      PeriodFound->setText(
          QStringLiteral("The region changed while it was measured; nothing was set."));
      break;
    case Dropped::SourceChanged:
      PeriodFound->setText(
          QStringLiteral("The source changed while it was measured; nothing was set."));
      break;
  }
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
