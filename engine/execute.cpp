#include "engine/execute.h"

#include <cassert>
#include <string>
#include <type_traits>

#include "engine/eightbits.h"
#include "engine/equalize.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/methods.h"
#include "engine/period.h"
#include "engine/polish.h"
#include "engine/settings.h"

namespace sw {
namespace {

// The period search has no float form: it reads the region at 16 bits.
PeriodEstimate RegionPeriod(const PictureF& source, const Rect& region) {
  PictureF part(region.Width(), region.Height());
  part.CopyRectangle({0, 0, region.Width(), region.Height()}, source, region);
  return FindPeriod(Narrow16(part), {0, 0, region.Width(), region.Height()});
}
template <class Px>
PeriodEstimate RegionPeriod(const BasicPicture<Px>& source, const Rect& region) {
  return FindPeriod(source, region);
}

template <class Px>
void Polish(BasicPicture<Px>& tile, int mx, int my) {
  if constexpr (std::is_same_v<Px, Colour16>) {
    if (HoldsEightBits(tile)) {
      Picture narrow = Narrow(tile);
      PolishSeams(narrow, mx, my);
      Widen(narrow, tile);
      return;
    }
  }
  PolishSeams(tile, mx, my);
}

}  // namespace

template <class Px>
void ExecuteComposition(const BasicPicture<Px>& source, const CompositionParams& settings,
                        ProgressBar& bar, BasicExecuteTargets<Px>& targets) {
  auto changed = [&](BasicPicture<Px>& p) {
    if (targets.changed) targets.changed(p);
  };
  auto maskChanged = [&](Picture& p) {
    if (targets.maskChanged) {
      targets.maskChanged(p);
    } else if constexpr (std::is_same_v<Px, Colour>) {
      changed(p);
    }
  };
  const MethodRow& method = MethodOf(settings.Method);
  if constexpr (BasicPicture<Px>::kFloat) {
    // What has no float form yet is refused before anything changes.
    if (method.composeF == nullptr) {
      throw Error(msg::kInvalidBitmap,
                  std::string(method.label) + " runs on 8- and 16-bit pictures only, not at float");
    }
  }
  const int W = source.Width();
  const int H = source.Height();
  assert(!CheckSettings(settings, W, H) && "the caller keeps the settings within their bounds");
  const bool maskPicture = targets.mask != nullptr &&
                           (settings.Method == MethodMaskEdgeColor || targets.maskForEveryMethod);
  // Only the blocks after the first are weighted by the mask: a region that
  // is one block (the tile of the region's size) reads no byte of it.
  const bool oneBlock = settings.Dx == settings.Sx && settings.Dy == settings.Sy;
  const bool readsMask = method.readsMask && !oneBlock;
  const bool maskNeeded = readsMask || maskPicture || !targets.skipUnreadMask;
  {
    BlendMask mask;  // released when this block ends, failures included
    if (maskNeeded) mask.Allocate(W, H);
    bar.SetMax(3 * H);
    bar.SetPosition(0);
    bar.SetStepSize(bar.Max() / 50);

    if (maskNeeded) BuildMask(mask, source, settings, bar);
    bar.SetPosition(bar.Max() / 3);
    CheckCancel(bar);
    if (targets.mask != nullptr) {
      // Kept memory serves the picture about to be drawn; a mask picture that
      // stays empty gives its memory back.
      if (maskPicture) {
        targets.mask->Clear();
      } else {
        targets.mask->Release();
      }
      maskChanged(*targets.mask);
    }
    if (maskPicture) {
      // A method with a mask of its own (Seam Cut's cut) shows that one.
      if constexpr (std::is_same_v<Px, Colour16>) {
        if (method.ownMask16 != nullptr) method.ownMask16(mask, source, settings);
      } else if constexpr (std::is_same_v<Px, Colour>) {
        if (method.ownMask != nullptr) method.ownMask(mask, source, settings);
      } else {
        if (method.ownMaskF != nullptr) method.ownMaskF(mask, source, settings);
      }
      MaskToPicture(*targets.mask, mask, W, H, bar);
      maskChanged(*targets.mask);
    }
    bar.SetPosition(2 * bar.Max() / 3);
    CheckCancel(bar);
    targets.destination->Clear();
    changed(*targets.destination);
    if constexpr (std::is_same_v<Px, Colour16>) {
      method.compose16(*targets.destination, source, mask, settings, bar);
    } else if constexpr (std::is_same_v<Px, ColourF>) {
      method.composeF(*targets.destination, source, mask, settings, bar);
    } else {
      method.compose(*targets.destination, source, mask, settings, bar);
    }
    if (targets.polish) Polish(*targets.destination, settings.Mx, settings.My);
    if (targets.equalize) {
      // The texture's own repeat is kept, as the verdict's banding leaves it.
      const PeriodEstimate period = RegionPeriod(
          source,
          Rect{settings.Ox, settings.Oy, settings.Ox + settings.Sx, settings.Oy + settings.Sy});
      Equalize(*targets.destination, *targets.equalize, period.x, period.y, settings.Mx,
               settings.My);
    }
    changed(*targets.destination);
    bar.SetPosition(bar.Max());
  }
  if (targets.preview == nullptr) return;
  const PreviewCounts n =
      targets.previewCounts ? targets.previewCounts(*targets.destination) : PreviewCounts{};
  targets.preview->Clear();
  changed(*targets.preview);
  TileRepeat(*targets.preview, *targets.destination, n.cols, n.rows);
  changed(*targets.preview);
}

template void ExecuteComposition(const Picture&, const CompositionParams&, ProgressBar&,
                                 ExecuteTargets&);
template void ExecuteComposition(const Picture16&, const CompositionParams&, ProgressBar&,
                                 ExecuteTargets16&);
template void ExecuteComposition(const PictureF&, const CompositionParams&, ProgressBar&,
                                 ExecuteTargetsF&);

}  // namespace sw
