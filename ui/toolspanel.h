// The Tools panel: what the seed's window has no room for, in a dock that
// floats beside it (it never docks into the window, so the window's client
// area and controls never move for it). Edit > Tools Panel shows and hides
// it; it is hidden at first start and remembered after, as are its choices.
//
// It holds the extra method (Balanced Blend; while chosen it overrides the
// Method group for Execute, and the panel says so), the Seam Polish check box,
// the seam scores of the last Execute per axis with a verdict and a hint, and
// "Show seams", which draws the wrap lines on the Tile page; "Find Tile Size"
// (with "also origin"), which asks the window to fit the tile to the texture's
// own period and then says what was found; and "Flatten Lighting" with its
// radius, which divides the light out of the source before the fold. Its
// choices take effect only while it is shown: with the panel hidden the window
// works as it always has.
#pragma once

#include <QDockWidget>
#include <optional>

#include "engine/composition.h"
#include "engine/period.h"
#include "engine/seams.h"
#include "engine/verdict.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace sw {

class TToolsPanel : public QDockWidget {
  Q_OBJECT

 public:
  explicit TToolsPanel(QWidget* parent = nullptr);

  // Controls, by name (objectName the same).
  QCheckBox* BalancedBlend = nullptr;
  QLabel* MethodNote = nullptr;
  QCheckBox* SeamPolish = nullptr;
  QLabel* SeamScores = nullptr;
  QLabel* SeamHintText = nullptr;
  QCheckBox* ShowSeams = nullptr;
  QPushButton* FindTileSize = nullptr;
  QCheckBox* AlsoOrigin = nullptr;
  QLabel* PeriodFound = nullptr;
  QCheckBox* FlattenLighting = nullptr;
  QSpinBox* FlattenRadius = nullptr;  // 0: the engine's default radius
  QCheckBox* Equalize = nullptr;

  // The settings Execute runs with: `settings` with the panel's method
  // applied while the panel is shown.
  CompositionParams Apply(CompositionParams settings) const;
  // Whether Execute polishes the tile (the panel shown and the box checked).
  bool Polish() const;
  // Whether the Tile page draws the wrap lines.
  bool SeamsShown() const;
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
  // fails, else the worst problem with its figure and what to try.
  void ShowVerdict(const sw::TileVerdict& verdict);
  // No scores to show (no Execute yet, or the results were reset).
  void ClearScores();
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

 signals:
  // The Show seams box changed, or the panel was shown or hidden.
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
};

}  // namespace sw
