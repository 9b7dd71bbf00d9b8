#include "engine/execute.h"

#include <cassert>
#include <type_traits>

#include "engine/balanced.h"
#include "engine/equalize.h"
#include "engine/period.h"
#include "engine/polish.h"
#include "engine/settings.h"

namespace sw {
namespace {

// Balanced Blend and Seam Polish compute in floating point, so on their own a
// 16-bit picture of colours 8 bits hold (every channel a multiple of 257)
// would not come out as the 8-bit result times 257, as every other step
// does. Such a picture takes the 8-bit route: narrowed, run at 8 bits,
// widened back (each channel times 257).
bool HoldsEightBits(const Picture16& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    const Colour16* row = picture.Row(y);
    std::uint64_t off = 0;
    for (int x = 0; x < picture.Width(); ++x)
      off |= (row[x] ^ (row[x] >> 8)) & 0x00FF00FF00FF00FFull;
    if (off != 0) return false;
  }
  return true;
}

Picture Narrow(const Picture16& wide) {
  Picture narrow(wide.Width(), wide.Height());
  narrow.SetHasAlpha(wide.HasAlpha());
  for (int y = 0; y < wide.Height(); ++y) {
    const Colour16* in = wide.Row(y);
    Colour* out = narrow.Row(y);
    for (int x = 0; x < wide.Width(); ++x) {
      const Colour16 c = in[x];
      out[x] = static_cast<Colour>((c & 0xFF) | ((c >> 16) & 0xFF) << 8 | ((c >> 32) & 0xFF) << 16 |
                                   ((c >> 48) & 0xFF) << 24);
    }
  }
  return narrow;
}

void Widen(const Picture& narrow, Picture16& wide) {
  wide.SetWidth(narrow.Width());
  wide.SetHeight(narrow.Height());
  wide.SetHasAlpha(narrow.HasAlpha());
  for (int y = 0; y < narrow.Height(); ++y) {
    const Colour* in = narrow.Row(y);
    Colour16* out = wide.Row(y);
    for (int x = 0; x < narrow.Width(); ++x) {
      const Colour16 c = in[x];
      out[x] = ((c & 0xFF) | ((c >> 8) & 0xFF) << 16 | ((c >> 16) & 0xFF) << 32 |
                ((c >> 24) & 0xFF) << 48) *
               257;
    }
  }
}

template <class Px>
void Balanced(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
              const CompositionParams& settings, ProgressBar& bar) {
  if constexpr (std::is_same_v<Px, Colour16>) {
    if (HoldsEightBits(source)) {
      Picture narrow;
      ComposeBalanced(narrow, Narrow(source), settings, bar);
      Widen(narrow, destination);
      return;
    }
  }
  ComposeBalanced(destination, source, settings, bar);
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
  const int W = source.Width();
  const int H = source.Height();
  assert(!CheckSettings(settings, W, H) && "the caller keeps the settings within their bounds");
  const bool maskPicture = targets.mask != nullptr &&
                           (settings.Method == MethodMaskEdgeColor || targets.maskForEveryMethod);
  const bool readsMask = settings.Method == MethodFadeMix || settings.Method == MethodMaskEdgeColor;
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
      MaskToPicture(*targets.mask, mask, W, H, bar);
      maskChanged(*targets.mask);
    }
    bar.SetPosition(2 * bar.Max() / 3);
    CheckCancel(bar);
    targets.destination->Clear();
    changed(*targets.destination);
    if (settings.Method == MethodBalancedBlend) {
      Balanced(*targets.destination, source, settings, bar);
    } else {
      ComposeTile(*targets.destination, source, mask, settings, bar);
    }
    if (targets.polish) Polish(*targets.destination, settings.Mx, settings.My);
    if (targets.equalize) {
      // The texture's own repeat is kept, as the verdict's banding leaves it.
      const PeriodEstimate period = FindPeriod(
          source,
          Rect{settings.Ox, settings.Oy, settings.Ox + settings.Sx, settings.Oy + settings.Sy});
      Equalize(*targets.destination, *targets.equalize, period.x, period.y);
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

}  // namespace sw
