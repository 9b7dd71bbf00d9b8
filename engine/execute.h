// The engine part of the Execute command, shared by the window and the
// command-line tool so that both give the same results and the same progress.
#pragma once

#include <functional>
#include <optional>

#include "engine/composition.h"
#include "engine/picture.h"
#include "engine/tile_engine.h"

namespace sw {

// Where the results go, for a source of pixel type Px. Each picture is
// emptied right before the engine writes it; `changed` (optional) is told
// after each is emptied and after each is written, so a view can follow.
// `previewCounts` gives the counting rule's columns and rows for the finished
// destination. `mask` and `preview` may be null: that picture is then not
// made at all (the command-line tool, when it is not asked to write it, saves
// the memory and the time). The destination and the preview have the
// source's depth and HasAlpha; the mask picture is 8-bit grey at any depth.
template <class Px>
struct BasicExecuteTargets {
  Picture* mask = nullptr;
  BasicPicture<Px>* destination = nullptr;
  // The destination repeated side by side.
  BasicPicture<Px>* preview = nullptr;
  std::function<PreviewCounts(const BasicPicture<Px>& destination)> previewCounts;
  std::function<void(BasicPicture<Px>&)> changed;
  // Told about the mask picture instead of `changed` when set. A 16-bit run
  // has only this one for it, since its `changed` takes 16-bit pictures.
  std::function<void(Picture&)> maskChanged;
  // Render the mask picture whatever the method (the window renders it for
  // Mask Edge Color only; the command-line tool may ask for it always).
  bool maskForEveryMethod = false;
  // Paste and Balanced Blend read no byte of the mask, nor does any method
  // when the region is a single block. When no mask picture
  // is made either, a caller may let the run go without the W x H mask bytes
  // (the command-line tool's pure shift then holds only the source and the
  // tile). The window keeps the allocation, and with it its out-of-memory
  // message.
  bool skipUnreadMask = false;
  // Seam Polish (engine/polish.h) on the composed tile, before the preview
  // is made from it.
  bool polish = false;
  // Equalize (engine/equalize.h) with this radius (0: its default) after the
  // polish, before the preview; none: not run.
  std::optional<double> equalize;
};
using ExecuteTargets = BasicExecuteTargets<Colour>;
using ExecuteTargets16 = BasicExecuteTargets<Colour16>;
using ExecuteTargetsF = BasicExecuteTargets<ColourF>;

// Runs, in order: allocate the mask (W x H bytes; "ﾒﾓﾘが足りません" when it cannot
// be had, with nothing else changed), set the bar (Max = 3H, Position = 0,
// StepSize = Max div 50), BuildMask, Position = Max div 3, empty the mask
// picture and (Mask Edge Color only) MaskToPicture, Position = 2 Max div 3,
// empty the destination, ComposeTile, Position = Max, release the mask, empty
// the preview and TileRepeat. The source must not be empty. Leaves the bar at
// Max; the caller sets it back to 0. The same sequence at every depth. At
// float, a method without a float form (MethodRow::composeF null) would be
// refused (sw::Error) before anything changes; Seam Polish and Equalize run
// at float, and Equalize's period search reads the region at 16 bits.
template <class Px>
void ExecuteComposition(const BasicPicture<Px>& source, const CompositionParams& settings,
                        ProgressBar& bar, BasicExecuteTargets<Px>& targets);

}  // namespace sw
