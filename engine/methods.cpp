#include "engine/methods.h"

#include <string>
#include <type_traits>

#include "engine/balanced.h"
#include "engine/eightbits.h"
#include "engine/seamcut.h"
#include "engine/tile_engine.h"

namespace sw {
namespace {

// Paste, Fade Mix and Mask Edge Color: the pile of blocks, weighted by the
// mask (all 255 for Paste).
template <class Px>
void Pile(BasicPicture<Px>& destination, const BasicPicture<Px>& source, const BlendMask& mask,
          const CompositionParams& settings, ProgressBar& bar) {
  ComposeTile(destination, source, mask, settings, bar);
}

// Balanced Blend computes in floating point, so on its own a 16-bit picture
// of colours 8 bits hold would not come out as the 8-bit result times 257, as
// every other method does: such a picture takes the 8-bit route.
template <class Px>
void Balanced(BasicPicture<Px>& destination, const BasicPicture<Px>& source, const BlendMask&,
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

// Seam Cut: each tile pixel from one block, along least-difference paths;
// 16-bit pictures of 8-bit colours take the 8-bit route, as Balanced Blend's.
template <class Px>
void Cut(BasicPicture<Px>& destination, const BasicPicture<Px>& source, const BlendMask&,
         const CompositionParams& settings, ProgressBar& bar) {
  if constexpr (std::is_same_v<Px, Colour16>) {
    if (HoldsEightBits(source)) {
      Picture narrow;
      SeamCut::Compose(narrow, Narrow(source), settings, bar);
      Widen(narrow, destination);
      return;
    }
  }
  SeamCut::Compose(destination, source, settings, bar);
}

// The cut as a mask: white where the later block was taken.
template <class Px>
void CutMask(BlendMask& mask, const BasicPicture<Px>& source, const CompositionParams& settings) {
  if constexpr (std::is_same_v<Px, Colour16>) {
    if (HoldsEightBits(source)) {
      SeamCut::Make(Narrow(source), settings).ToMask(mask);
      return;
    }
  }
  SeamCut::Make(source, settings).ToMask(mask);
}

constexpr MethodRow kMethods[] = {
    {MethodPaste, "paste", "Paste", false, false, &Pile<Colour>, &Pile<Colour16>,
     "each block copied over the last", nullptr, nullptr, &Pile<ColourF>},
    {MethodFadeMix, "fade-mix", "Fade Mix", true, false, &Pile<Colour>, &Pile<Colour16>,
     "blocks faded into each other over the overhang", nullptr, nullptr, &Pile<ColourF>},
    {MethodMaskEdgeColor, "mask-edge-color", "Mask Edge Color", true, false, &Pile<Colour>,
     &Pile<Colour16>, "blocks weighted by their distance to the region's edge colour", nullptr,
     nullptr, &Pile<ColourF>},
    {MethodBalancedBlend, "balanced-blend", "Balanced Blend", false, true, &Balanced<Colour>,
     &Balanced<Colour16>, "keeps the detail where blocks overlap and leaves no seam at the wrap",
     nullptr, nullptr, &Balanced<ColourF>},
    {MethodSeamCut, "seam-cut", "Seam Cut", false, true, &Cut<Colour>, &Cut<Colour16>,
     "each pixel from one block, cut along the least difference: no seam and no ghost",
     &CutMask<Colour>, &CutMask<Colour16>},
};

static_assert([] {
  for (int i = 0; i < static_cast<int>(std::size(kMethods)); ++i) {
    if (kMethods[i].id != i) return false;
  }
  return true;
}());

}  // namespace

std::span<const MethodRow> Methods() {
  return kMethods;
}

const MethodRow& MethodOf(int method) {
  return kMethods[method];
}

const MethodRow* FindMethod(std::string_view name) {
  for (const MethodRow& m : kMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string MethodNameList() {
  std::string out;
  const std::size_t n = std::size(kMethods);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += i + 1 < n ? ", " : " or ";
    out += kMethods[i].name;
  }
  return out;
}

}  // namespace sw
