// The Tools panel: what the seed's window has no room for, in a dock that
// floats beside it (it never docks into the window, so the window's client
// area and controls never move for it). Edit > Tools Panel shows and hides
// it; it is hidden at first start and remembered after, as are its choices.
//
// It holds a choice among every method the engine has (while it differs from
// the Method group it is the method in force: the window greys the group and
// the panel names the method), the Seam Polish check box,
// the seam scores of the last Execute per axis with a verdict and a hint, and
// "Show seams", which draws the wrap lines on the Tile page; "Find Tile Size"
// (with "also origin"), which asks the window to fit the tile to the texture's
// own period and then says what was found; and "Flatten Lighting" with its
// radius, which divides the light out of the source before the fold. Its
// choices take effect only while it is shown: with the panel hidden the window
// works as it always has.
#pragma once

#include <QDockWidget>
#include <QStringList>
#include <optional>
#include <span>

#include "engine/composition.h"
#include "engine/methods.h"
#include "engine/period.h"
#include "engine/seams.h"
#include "engine/verdict.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace sw {

class TToolsPanel : public QDockWidget {
  Q_OBJECT

 public:
  explicit TToolsPanel(QWidget* parent = nullptr);

  // Controls, by name (objectName the same).
  QComboBox* PanelMethod = nullptr;  // first item: the Method group's choice
  QLabel* MethodNote = nullptr;      // shown while the panel overrides the group
  QCheckBox* SeamPolish = nullptr;
  QLabel* SeamScores = nullptr;
  // The problems a finer verdict finds, one a line; hidden while there are
  // none.
  QLabel* SeamProblems = nullptr;
  QLabel* SeamHintText = nullptr;
  QCheckBox* ShowSeams = nullptr;
  QCheckBox* Perspective = nullptr;  // the Tile page as a floor
  QPushButton* FindTileSize = nullptr;
  QCheckBox* AlsoOrigin = nullptr;
  QLabel* PeriodFound = nullptr;
  QCheckBox* FlattenLighting = nullptr;
  QSpinBox* FlattenRadius = nullptr;  // 0: the engine's default radius
  QCheckBox* Equalize = nullptr;

  // The settings Execute runs with: `settings` with the panel's method
  // applied while the panel is shown.
  CompositionParams Apply(CompositionParams settings) const;
  // The method chosen in the panel; -1 for the Method group's.
  int ChosenMethod() const;
  void ChooseMethod(int method);
  // Whether the panel's method is in force instead of `groupMethod`.
  bool Overrides(int groupMethod) const;
  // MethodNote names the method in force while the panel overrides
  // `groupMethod`, and is hidden otherwise.
  void ShowMethodInForce(int groupMethod);
  // Each method the panel offers after "As the Method group": the engine's
  // methods table, in its order, each shown by its label and kept in the
  // settings file by its name.
  static std::span<const MethodRow> Methods();
  // Whether Execute polishes the tile (the panel shown and the box checked).
  bool Polish() const;
  // Whether the Tile page draws the wrap lines.
  bool SeamsShown() const;
  // Whether the Tile page shows its pattern in perspective.
  bool PerspectiveShown() const;
  // Whether Execute and Live Update flatten the source's lighting (the panel
  // shown and the box checked), and with what radius (<= 0: the default).
  bool Flatten() const;
  double LightingRadius() const;
  // Equalize's radius for Execute and Live Update (0: its default), or none
  // (the panel hidden or the box clear).
  std::optional<double> EqualizeRadius() const;

  // After an Execute: the scores per axis with their verdicts, and the hint.
  void ShowScores(const sw::SeamScores& scores, int method, bool polished);
  // The same with the full verdict: "No visible seam." only when nothing
  // fails, else the worst problem with its figure and what to try; the
  // other problems on the problems line (ShowProblems).
  void ShowVerdict(const sw::TileVerdict& verdict);
  // No scores to show (no Execute yet, or the results were reset).
  void ClearScores();
  // The problems found in the tile, one a line (none: the line is hidden).
  void ShowProblems(const QStringList& problems);
  // After Find Tile Size: the period (or its absence) and how sure it is,
  // the tile size the fields took, and the origin when it was sought.
  void ShowTileFound(const TileSizeChoice& choice, int width, int height,
                     const OriginChoice* origin);
  // While Find Tile Size measures; and when its answer was dropped.
  enum class Dropped { Failed, RegionChanged, SourceChanged };
  void ShowMeasuring();
  // Nothing found yet for this source: what the button does.
  void ClearTileFound();
  void ShowTileDropped(Dropped why);

  // Places a floating panel beside `window`'s right edge.
  void PlaceBeside(const QWidget* window);
  // Gives the panel the size its content needs at its font: every line of
  // every label whole, a line wrapped only where it is longer than the
  // panel can be wide. Run after each change of text, font or visibility.
  void FitContents();

 signals:
  // The Show seams or the Perspective box changed, or the panel was shown
  // or hidden.
  void SeamLinesChanged();
  // The panel's close button hid it (the menu item follows).
  void Closed();
  // What Execute would run changed: a box toggled, or the panel shown or
  // hidden.
  void ChoicesChanged();
  // Find Tile Size was pressed; `alsoOrigin` as its check box stood.
  void TileSizeRequested(bool alsoOrigin);
  // Flatten Lighting, its radius or the panel's visibility changed what
  // Execute folds.
  void FlattenChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // `label` shows `text`, and takes no line while it is empty.
  void SetLine(QLabel* label, const QString& text);
  void DropHiddenWindow();
};

}  // namespace sw
