#include "engine/methods.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/balanced.h"
#include "engine/eightbits.h"
#include "engine/parallel.h"
#include "engine/seamcut.h"
#include "engine/seamcut_float.h"
#include "engine/tile_engine.h"
#include "engine/vector_clones.h"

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

// A row of FloatTo16: two pixels (eight channels) at a time, each channel
// (v - off) * scale clamped to 0..65535 and rounded half away from zero, the
// fraction compared with 1/2 (adding 1/2 first would round up just below
// it). Written with vector types: the compiler keeps the scalar form's
// branches otherwise.
typedef float F32x8 __attribute__((vector_size(32)));
typedef std::int32_t I32x8 __attribute__((vector_size(32)));
typedef std::uint16_t U16x8 __attribute__((vector_size(16)));

SW_VECTOR_CLONES void FloatTo16Row(const float* __restrict in, std::uint16_t* __restrict out,
                                   int count, float lo, float k, float ka) {
  const F32x8 off = {lo, lo, lo, 0, lo, lo, lo, 0};
  const F32x8 scale = {k, k, k, ka, k, k, k, ka};
  const F32x8 zero = {}, top = zero + 65535.0f, half = zero + 0.5f;
  const int n = 4 * count;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    F32x8 v;
    std::memcpy(&v, in + i, sizeof v);
    v = (v - off) * scale;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    const I32x8 whole = __builtin_convertvector(v, I32x8);
    // Comparisons give -1 where true.
    const I32x8 up = (v - __builtin_convertvector(whole, F32x8)) >= half;
    const U16x8 r = __builtin_convertvector(whole - up, U16x8);
    std::memcpy(out + i, &r, sizeof r);
  }
  for (; i < n; ++i) {
    const bool colour = i % 4 < 3;
    float v = (in[i] - (colour ? lo : 0.0f)) * (colour ? k : ka);
    v = v < 0.0f ? 0.0f : v;
    v = v > 65535.0f ? 65535.0f : v;
    const float whole = static_cast<float>(static_cast<int>(v));
    out[i] = static_cast<std::uint16_t>(static_cast<int>(whole) + (v - whole >= 0.5f));
  }
}

// At float: the cut made on a 16-bit copy, applied to the floats.
void CutF(PictureF& destination, const PictureF& source, const BlendMask&,
          const CompositionParams& settings, ProgressBar& bar) {
  ApplySeamCut(MakeSeamCutAtFloat(source, settings), destination, source, bar);
}

void CutMaskF(BlendMask& mask, const PictureF& source, const CompositionParams& settings) {
  MakeSeamCutAtFloat(source, settings).ToMask(mask);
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
     &CutMask<Colour>, &CutMask<Colour16>, &CutF, &CutMaskF},
};

static_assert([] {
  for (int i = 0; i < static_cast<int>(std::size(kMethods)); ++i) {
    if (kMethods[i].id != i) return false;
  }
  return true;
}());

}  // namespace

Picture16 FloatTo16(const PictureF& picture, float lo, float hi) {
  Picture16 out(picture.Width(), picture.Height());
  out.SetHasAlpha(picture.HasAlpha());
  // 65535 / (1 - 0) is 65535 exactly: v * 65535, as Narrow16 takes it.
  const float k = 65535.0f / (hi - lo), ka = picture.HasAlpha() ? 65535.0f : 0.0f;
  ParallelRows(0, picture.Height(),
               BandRows(static_cast<std::size_t>(picture.Width()) * sizeof(ColourF)),
               [&](int y0, int y1) {
                 for (int y = y0; y < y1; ++y) {
                   FloatTo16Row(&picture.Row(y)->r, reinterpret_cast<std::uint16_t*>(out.Row(y)),
                                picture.Width(), lo, k, ka);
                 }
               });
  return out;
}

SeamCut MakeSeamCutAtFloat(const PictureF& source, const CompositionParams& settings) {
  const int W = source.Width(), H = source.Height();
  // The colour channels' range, band by band (min and max are exact in any
  // order), widened to hold 0..1.
  const int grain = BandRows(static_cast<std::size_t>(W) * sizeof(ColourF));
  const int bands = (H + grain - 1) / grain;
  std::vector<float> lows(static_cast<std::size_t>(bands), 0.0f), highs(lows.size(), 1.0f);
  ParallelRows(0, bands, 1, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      float lo = 0, hi = 1;
      for (int y = b * grain; y < std::min(H, (b + 1) * grain); ++y) {
        const ColourF* in = source.Row(y);
        for (int x = 0; x < W; ++x) {
          lo = std::min({lo, in[x].r, in[x].g, in[x].b});
          hi = std::max({hi, in[x].r, in[x].g, in[x].b});
        }
      }
      lows[static_cast<std::size_t>(b)] = lo;
      highs[static_cast<std::size_t>(b)] = hi;
    }
  });
  const float lo = *std::min_element(lows.begin(), lows.end());
  const float hi = *std::max_element(highs.begin(), highs.end());
  const Picture16 copy = FloatTo16(source, lo, hi);
  // As Cut takes a 16-bit picture: on the 8-bit route where 8 bits hold it.
  if (HoldsEightBits(copy)) return SeamCut::Make(Narrow(copy), settings);
  return SeamCut::Make(copy, settings);
}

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
