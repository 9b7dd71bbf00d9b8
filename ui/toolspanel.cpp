/*
 * Builds a floating panel of choices for making a tile and shows what a run or a measurement
 * found. Each choice is read from the settings before its signal is connected, then written back
 * on change and announced by a signal. The accessors that switch a choice on answer as if it were
 * off while the panel is hidden, so showing or hiding it is announced as a change too. Text
 * reaches the result labels through SetLine, which hides empty ones and has FitContents resize the
 * panel.
 */
#include "ui/toolspanel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/settings.h"

namespace sw {
namespace {

// These keys name what is already stored on users' machines: renaming one loses the choice kept
// under it.
const QString kMethodKey = QStringLiteral("ToolsPanel/Method");
// Where earlier versions kept their one extra method, as a check box.
const QString kBalancedKey = QStringLiteral("ToolsPanel/BalancedBlend");
const QString kPolishKey = QStringLiteral("ToolsPanel/SeamPolish");
const QString kShowSeamsKey = QStringLiteral("ToolsPanel/ShowSeams");
const QString kPerspectiveKey = QStringLiteral("ToolsPanel/Perspective");
const QString kAlsoOriginKey = QStringLiteral("ToolsPanel/AlsoOrigin");
const QString kFlattenKey = QStringLiteral("ToolsPanel/FlattenLighting");
const QString kRadiusKey = QStringLiteral("ToolsPanel/FlattenRadius");
const QString kEqualizeKey = QStringLiteral("ToolsPanel/Equalize");
// The radius field's range; the engine clamps further to the picture.
constexpr int kMaxRadius = 16384;
// The widest the panel grows for a long line, in average characters; a
// longer line wraps.
constexpr int kMaxLineChars = 56;

// Two decimals, with infinity spelled out: 1.234 gives "1.23".
QString Figure(double v) {
  return std::isinf(v) ? QStringLiteral("inf") : QString::number(v, 'f', 2);
}

}  // namespace

// The order matters in three ways: stored values are set before the signals are connected, so
// restoring them neither writes settings nor announces changes; widgets are created in Tab order;
// and the body becomes the dock's widget only near the end, so the SetLine calls before that do
// not resize anything.
TToolsPanel::TToolsPanel(QWidget* parent) : QDockWidget(QStringLiteral("Tools"), parent) {
  setObjectName(QStringLiteral("ToolsPanel"));
  // Floating only: docked, it would take room from the window's client area.
  setAllowedAreas(Qt::NoDockWidgetArea);
  setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
              QDockWidget::DockWidgetFloatable);
  setFloating(true);

  // A window of its own, it would take the system's font: it speaks in the
  // window's, with the window's spacing.
  if (parent) {
    setFont(parent->font());
    setPalette(parent->palette());
  }
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  // A check box bound to one settings key, off when nothing is stored. Its write is connected
  // first, and Qt calls slots in the order of connection, so the setting is stored before the
  // signals connected later go out.
  auto box = [&](const char* name, const QString& text, const QString& key) {
    auto* b = new QCheckBox(text, body);
    b->setObjectName(QString::fromLatin1(name));
    b->setChecked(ReadSetting(key, false).toBool());
    connect(b, &QCheckBox::toggled, this, [key](bool on) { WriteSetting(key, on); });
    layout->addWidget(b);
    return b;
  };
  // Word wrap also marks these labels for FitContents, which takes the panel's width from wrapping
  // labels only.
  auto label = [&](const char* name) {
    auto* l = new QLabel(body);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    layout->addWidget(l);
    return l;
  };
  auto* method = new QHBoxLayout;
  method->setSpacing(4);
  auto* methodLabel = new QLabel(QStringLiteral("&Method:"), body);
  methodLabel->setObjectName(QStringLiteral("PanelMethodLabel"));
  PanelMethod = new QComboBox(body);
  PanelMethod->setObjectName(QStringLiteral("PanelMethod"));
  PanelMethod->setAccessibleName(QStringLiteral("Method"));
  // The data -1 stands for no choice of the panel's own; ChosenMethod returns it and the callers
  // test for >= 0.
  PanelMethod->addItem(QStringLiteral("As the Method group"), -1);
  for (const MethodRow& m : Methods()) {
    PanelMethod->addItem(QString::fromUtf8(m.label.data(), static_cast<int>(m.label.size())),
                         static_cast<int>(m.id));
  }
  methodLabel->setBuddy(PanelMethod);
  method->addWidget(methodLabel);
  method->addWidget(PanelMethod);
  method->addStretch(1);
  layout->addLayout(method);
  {
    const QString kept = ReadSetting(kMethodKey, QString()).toString();
    int chosen = -1;
    // The method is stored by name. A name that matches no row leaves -1, the entry that follows
    // the Method group.
    for (const MethodRow& m : Methods()) {
      if (kept == QLatin1String(m.name.data(), static_cast<qsizetype>(m.name.size())))
        chosen = m.id;
    }
    // The old check box counts only while no method has been stored under the new key.
    if (kept.isEmpty() && ReadSetting(kBalancedKey, false).toBool()) chosen = MethodBalancedBlend;
    ChooseMethod(chosen);
  }
  // This also runs when ChooseMethod changes the entry from code, so such a change is stored and
  // announced as well.
  connect(PanelMethod, &QComboBox::currentIndexChanged, this, [this] {
    QString key;
    for (const MethodRow& m : Methods()) {
      if (m.id == ChosenMethod())
        key = QLatin1String(m.name.data(), static_cast<qsizetype>(m.name.size()));
    }
    // "group" is stored, not an empty string: an empty value would let the old check box decide
    // again at the next start.
    WriteSetting(kMethodKey, key.isEmpty() ? QStringLiteral("group") : key);
    emit ChoicesChanged();
  });
  MethodNote = label("MethodNote");
  MethodNote->setAccessibleName(QStringLiteral("Method in force"));
  MethodNote->hide();
  SeamPolish = box("SeamPolish", QStringLiteral("Seam &Polish"), kPolishKey);
  SeamScores = label("SeamScores");
  SeamScores->setAccessibleName(QStringLiteral("Seam scores"));
  SeamProblems = label("SeamProblems");
  SeamProblems->setAccessibleName(QStringLiteral("Seam problems"));
  SeamProblems->hide();
  SeamHintText = label("SeamHint");
  SeamHintText->setAccessibleName(QStringLiteral("Seam hint"));
  ShowSeams = box("ShowSeams", QStringLiteral("Show &seams"), kShowSeamsKey);
  connect(ShowSeams, &QCheckBox::toggled, this, &TToolsPanel::SeamLinesChanged);
  Perspective = box("Perspective", QStringLiteral("P&erspective"), kPerspectiveKey);
  connect(Perspective, &QCheckBox::toggled, this, &TToolsPanel::SeamLinesChanged);
  // SeamsShown and PerspectiveShown depend on the panel's visibility, so their answers can change
  // with no box touched. The same holds for Polish, Apply and EqualizeRadius at the ChoicesChanged
  // connection below.
  connect(this, &QDockWidget::visibilityChanged, this, &TToolsPanel::SeamLinesChanged);
  connect(SeamPolish, &QCheckBox::toggled, this, &TToolsPanel::ChoicesChanged);
  connect(this, &QDockWidget::visibilityChanged, this, &TToolsPanel::ChoicesChanged);

  // Created after the boxes above, so Tab reaches them in this order.
  auto* find = new QHBoxLayout;
  find->setSpacing(4);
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
  PeriodFound->setAccessibleName(QStringLiteral("Tile size found"));
  ClearTileFound();

  FlattenLighting = box("FlattenLighting", QStringLiteral("&Flatten Lighting"), kFlattenKey);
  auto* radius = new QHBoxLayout;
  radius->setSpacing(4);
  auto* radiusLabel = new QLabel(QStringLiteral("&Radius:"), body);
  radiusLabel->setObjectName(QStringLiteral("FlattenRadiusLabel"));
  FlattenRadius = new QSpinBox(body);
  FlattenRadius->setObjectName(QStringLiteral("FlattenRadius"));
  FlattenRadius->setRange(0, kMaxRadius);
  // A spin box shows this text at its minimum, so the value 0 reads "default".
  FlattenRadius->setSpecialValueText(QStringLiteral("default"));
  FlattenRadius->setSuffix(QStringLiteral(" px"));
  FlattenRadius->setValue(ReadSetting(kRadiusKey, 0).toInt());
  radiusLabel->setBuddy(FlattenRadius);
  radius->addWidget(radiusLabel);
  radius->addWidget(FlattenRadius);
  radius->addStretch(1);
  layout->addLayout(radius);
  connect(FlattenLighting, &QCheckBox::toggled, this, &TToolsPanel::FlattenChanged);
  // The radius is stored in any case, but announced only while flattening is on, since otherwise
  // it alters no result.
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
  // Runs after setWidget, so this is the first text that FitContents can size the panel for.
  ClearScores();
  DropHiddenWindow();
}

// The sw:: is needed: a plain Methods() here would find this member and call itself without end.
std::span<const MethodRow> TToolsPanel::Methods() {
  return sw::Methods();
}

// Returns the settings with the panel's method put in, or unchanged while the panel is hidden or
// follows the group.
CompositionParams TToolsPanel::Apply(CompositionParams settings) const {
  if (isVisible() && ChosenMethod() >= 0) settings.Method = ChosenMethod();
  return settings;
}

int TToolsPanel::ChosenMethod() const {
  return PanelMethod->currentData().toInt();
}

void TToolsPanel::ChooseMethod(int method) {
  const int index = PanelMethod->findData(method);
  // findData gives -1 for a method not in the list; entry 0, the Method group, is then chosen.
  PanelMethod->setCurrentIndex(index < 0 ? 0 : index);
}

bool TToolsPanel::Overrides(int groupMethod) const {
  return isVisible() && ChosenMethod() >= 0 && ChosenMethod() != groupMethod;
}

// Unlike Overrides this does not ask whether the panel is visible: the note is part of the panel
// and is kept ready for when it is shown.
void TToolsPanel::ShowMethodInForce(int groupMethod) {
  const bool overrides = ChosenMethod() >= 0 && ChosenMethod() != groupMethod;
  if (!overrides) {
    SetLine(MethodNote, QString());
    return;
  }
  SetLine(MethodNote, QStringLiteral("Execute uses %1 instead of the Method group.")
                          .arg(PanelMethod->currentText()));
}

bool TToolsPanel::Polish() const {
  return isVisible() && SeamPolish->isChecked();
}

bool TToolsPanel::SeamsShown() const {
  return isVisible() && ShowSeams->isChecked();
}

bool TToolsPanel::PerspectiveShown() const {
  return isVisible() && Perspective->isChecked();
}

bool TToolsPanel::Flatten() const {
  return isVisible() && FlattenLighting->isChecked();
}

// Does not look at the check box or at visibility, so it counts only where Flatten() is true. 0
// stands for the engine's default.
double TToolsPanel::LightingRadius() const {
  return FlattenRadius->value();
}

// Empty means off, while 0.0 means on with the default radius: test the optional itself, not its
// value.
std::optional<double> TToolsPanel::EqualizeRadius() const {
  if (!isVisible() || !Equalize->isChecked()) return std::nullopt;
  return 0.0;
}

// ShowScores must come first: it writes the score line, which is then extended, and the hint line,
// which is then replaced. Its method 0 and false feed only that hint, so they never show.
void TToolsPanel::ShowVerdict(const sw::TileVerdict& v) {
  ShowScores(v.seams, 0, false);
  // Banding and ghosting are fractions shown as percentages: 0.034 reads "3.40 %". The ghosting
  // line is left out where none was measured.
  SetLine(SeamScores,
          SeamScores->text() +
              QStringLiteral("\ninterior seams: x %1, y %2\nbanding: %3 %")
                  .arg(Figure(v.innerX), Figure(v.innerY), Figure(100 * v.banding)) +
              (v.ghosting ? QStringLiteral("\nghosting: %1 %").arg(Figure(100 * *v.ghosting))
                          : QString()));
  QStringList others;
  // Starts at 1 because the first problem goes to the hint line with its advice.
  for (std::size_t i = 1; i < v.problems.size(); ++i) {
    others << QStringLiteral("also: ") + QString::fromStdString(v.problems[i].text);
  }
  ShowProblems(others);
  if (v.Clean()) {
    SetLine(SeamHintText, QStringLiteral("No visible seam."));
    return;
  }
  // front() needs a problem in the list, so a verdict that is not Clean() must bring at least one.
  const TileProblem& worst = v.problems.front();
  SetLine(SeamHintText, QString::fromStdString(worst.text + ": " + worst.hint));
}

// Leaves the problems line as it was; that one changes through ShowProblems and ClearScores.
// `method` and `polished` affect the hint alone.
void TToolsPanel::ShowScores(const sw::SeamScores& s, int method, bool polished) {
  // VerdictName's text is read up to a zero byte, so the names must end in one.
  auto axis = [](const char* name, double score) {
    return QStringLiteral("%1 seam: %2 (%3)")
        .arg(QLatin1String(name), Figure(score),
             QString::fromLatin1(VerdictName(Verdict(score)).data()));
  };
  SetLine(SeamScores, axis("x", s.scoreX) + QLatin1Char('\n') + axis("y", s.scoreY) +
                          QStringLiteral("\ndetail kept: ") + Figure(s.detail));
  const std::string hint = SeamHint(s, method, polished);
  SetLine(SeamHintText,
          hint.empty() ? QStringLiteral("Both seams invisible.") : QString::fromStdString(hint));
}

void TToolsPanel::ClearScores() {
  SetLine(SeamScores, QStringLiteral("Seam scores appear after Execute."));
  SetLine(SeamProblems, QString());
  SetLine(SeamHintText, QString());
}

void TToolsPanel::ShowProblems(const QStringList& problems) {
  SetLine(SeamProblems, problems.join(QLatin1Char('\n')));
}

// Visibility is set before the fit because FitContents skips hidden labels; the other way round it
// would measure the label's former state.
void TToolsPanel::SetLine(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
  FitContents();
}

// `width` and `height` are the tile to report, given apart from `choice`; `origin` may be null,
// which leaves out its line.
void TToolsPanel::ShowTileFound(const TileSizeChoice& choice, int width, int height,
                                const OriginChoice* origin) {
  const PeriodEstimate& p = choice.period;
  QString text =
      p.Found() ? QStringLiteral("Period %1 x %2 px").arg(p.x).arg(p.y)
                : QStringLiteral("No period: fold size chosen from the texture's self-similarity");
  text +=
      QStringLiteral(" (confidence x %1, y %2).").arg(Figure(p.confidenceX), Figure(p.confidenceY));
  text += QStringLiteral("\nTile %1 x %2").arg(width).arg(height);
  // The count appears only where whole periods fill the tile on both axes: period 64 x 32 in a
  // tile of 256 x 128 reads "4 x 4 periods". Found() comes first, so no remainder is taken without
  // a period.
  if (p.Found() && width % p.x == 0 && height % p.y == 0)
    text += QStringLiteral(": %1 x %2 periods").arg(width / p.x).arg(height / p.y);
  text += QLatin1Char('.');
  if (origin != nullptr)
    text += QStringLiteral("\nOrigin %1, %2 (seams x %3, y %4).")
                .arg(origin->x)
                .arg(origin->y)
                .arg(Figure(origin->scoreX), Figure(origin->scoreY));
  SetLine(PeriodFound, text);
}

void TToolsPanel::ShowMeasuring() {
  SetLine(PeriodFound, QStringLiteral("Measuring the texture..."));
}

void TToolsPanel::ClearTileFound() {
  SetLine(PeriodFound, QStringLiteral("Find Tile Size fits the tile to the texture's period."));
}

void TToolsPanel::ShowTileDropped(Dropped why) {
  switch (why) {
    case Dropped::Failed:
      // An empty text hides the line.
      SetLine(PeriodFound, QString());  // the error box says why
      break;
    case Dropped::RegionChanged:
      SetLine(PeriodFound,
              QStringLiteral("The region changed while it was measured; nothing was set."));
      break;
    case Dropped::SourceChanged:
      SetLine(PeriodFound,
              QStringLiteral("The source changed while it was measured; nothing was set."));
      break;
  }
}

void TToolsPanel::PlaceBeside(const QWidget* window) {
  const QRect frame = window->frameGeometry();
  // QRect::right() is the last column inside the frame: a frame at x 100, 800 wide, has right()
  // 899, and the panel goes to 900.
  move(frame.right() + 1, frame.top());
}

// Sets the body to one fixed size: the width comes from the longest line of text, and the height
// follows from that width, since a wrapped line makes its label taller.
void TToolsPanel::FitContents() {
  QWidget* body = widget();
  // There is no body yet while the constructor sets the font and the first texts.
  if (!body || !body->layout()) return;
  QLayout* layout = body->layout();
  const QMargins margins = layout->contentsMargins();
  // As wide as the longest line of any label, unwrapped, within the cap;
  // and never narrower than the rows of controls need.
  const int cap = fontMetrics().averageCharWidth() * kMaxLineChars;
  int width = 0;
  for (QLabel* label : body->findChildren<QLabel*>()) {
    // isHidden() rather than !isVisible(): a label with text must count even while the panel
    // itself is not on screen. The labels beside the fields do not wrap and are covered by the
    // layout's minimum width below.
    if (label->isHidden() || !label->wordWrap()) continue;
    const QFontMetrics metrics(label->font());
    for (const QString& line : label->text().split(QLatin1Char('\n')))
      width = std::max(width, metrics.horizontalAdvance(line) + 2 * label->margin() + 1);
  }
  // With an average character 7 px wide the cap is 392: a 500 px line is held to 392, and the
  // margins of 4 on each side make 400.
  width = std::min(width, cap) + margins.left() + margins.right();
  width = std::max(width, layout->minimumSize().width());
  // The layout caches its size hints; without this the height could still be that of the old text.
  layout->invalidate();
  const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                 : layout->totalSizeHint().height();
  body->setFixedSize(width, height);
  // The body's size is fixed, but the floating window around it has to be told to follow.
  if (isFloating()) adjustSize();
}

void TToolsPanel::changeEvent(QEvent* event) {
  QDockWidget::changeEvent(event);
  // Both the cap and the line widths are measured in the font, so a new font needs a new fit.
  if (event->type() == QEvent::FontChange) FitContents();
}

void TToolsPanel::hideEvent(QHideEvent* event) {
  QDockWidget::hideEvent(event);
  // A hidden window would still stand in the accessibility tree as a
  // frame of its own (before the main window, at that): its native window
  // goes with it, and comes back when it is shown again.
  QTimer::singleShot(0, this, [this] { DropHiddenWindow(); });
}

// Does nothing unless the panel is a window of its own, is hidden and has a native window, so it
// may be called at any time. destroy() frees the native window only; the widget, its children and
// their state remain.
void TToolsPanel::DropHiddenWindow() {
  if (isWindow() && isHidden() && windowHandle()) destroy();
}

// The native window may be a new one after DropHiddenWindow, so the size is worked out again.
void TToolsPanel::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  FitContents();
}

void TToolsPanel::closeEvent(QCloseEvent* event) {
  QDockWidget::closeEvent(event);
  // Closed tells of a close that was accepted; a plain hide() does not pass through here and is
  // seen through visibilityChanged.
  if (event->isAccepted()) emit Closed();
}

}  // namespace sw
