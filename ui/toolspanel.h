// The Tools panel: what the seed's window has no room for, in a dock that
// floats beside it (it never docks into the window, so the window's client
// area and controls never move for it). Edit > Tools Panel shows and hides
// it; it is hidden at first start and remembered after, as are its choices.
//
// It holds the extra method (Balanced Blend; while chosen it overrides the
// Method group for Execute, and the panel says so), the Seam Polish check box,
// the seam scores of the last Execute per axis with a verdict and a hint, and
// "Show seams", which draws the wrap lines on the Tile page. Its choices take
// effect only while it is shown: with the panel hidden the window works as it
// always has.
#pragma once

#include <QDockWidget>

#include "engine/composition.h"
#include "engine/seams.h"

class QCheckBox;
class QLabel;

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

  // The settings Execute runs with: `settings` with the panel's method
  // applied while the panel is shown.
  CompositionParams Apply(CompositionParams settings) const;
  // Whether Execute polishes the tile (the panel shown and the box checked).
  bool Polish() const;
  // Whether the Tile page draws the wrap lines.
  bool SeamsShown() const;

  // After an Execute: the scores per axis with their verdicts, and the hint.
  void ShowScores(const sw::SeamScores& scores, int method, bool polished);
  // No scores to show (no Execute yet, or the results were reset).
  void ClearScores();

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

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace sw
