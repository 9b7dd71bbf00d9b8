// What every routine of the tile engine shares: the settings record, the
// method, the weight mask, the pile-oriented coordinates and the progress
// contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/buffer.h"

namespace sw {

enum CompositionMethod : std::int32_t {
  MethodPaste = 0,
  MethodFadeMix = 1,
  MethodMaskEdgeColor = 2,
  // Variance-preserving fold without a mask (engine/balanced.h).
  MethodBalancedBlend = 3,
  // Each overlap pixel's detail from one block, along a least-difference
  // cut (engine/seamcut.h).
  MethodSeamCut = 4,
};

// The twelve settings, in the order the window fills them. The engine is only
// called with settings for which (W x H being the source size):
//   0 <= Ox, 1 <= Sx, Ox + Sx <= W (likewise y); 1 <= Dx <= Sx, 1 <= Dy <= Sy;
//   0 <= Mx <= Dx, 0 <= My <= Dy; 0 <= MaskSmooth <= 255; Method 0..4.
// It does not test them again.
struct CompositionParams {
  std::int32_t Ox = 0;
  std::int32_t Oy = 0;
  std::int32_t Sx = 1;
  std::int32_t Sy = 1;
  std::int32_t Mx = 0;
  std::int32_t My = 0;
  std::int32_t Dx = 1;
  std::int32_t Dy = 1;
  std::int32_t Method = MethodFadeMix;
  bool PileToRight = true;
  bool PileToLower = true;
  std::int32_t MaskSmooth = 30;
  friend bool operator==(const CompositionParams&, const CompositionParams&) = default;
};

// Pile-oriented coordinates of source pixel (x, y) inside the region: the pile
// origin (u = v = 0) is the region's corner named by the two pile flags.
inline int PileU(const CompositionParams& p, int x) {
  return p.PileToRight ? p.Ox + p.Sx - 1 - x : x - p.Ox;
}
inline int PileV(const CompositionParams& p, int y) {
  return p.PileToLower ? p.Oy + p.Sy - 1 - y : y - p.Oy;
}
// The inverse: source column of pile column u, source row of pile row v.
inline int PileX(const CompositionParams& p, int u) {
  return p.PileToRight ? p.Ox + p.Sx - 1 - u : p.Ox + u;
}
inline int PileY(const CompositionParams& p, int v) {
  return p.PileToLower ? p.Oy + p.Sy - 1 - v : p.Oy + v;
}

// One weight byte per pixel of the whole source picture, index x + y * W.
// 0 keeps the tile's pixel, 255 takes the source pixel, between mixes them.
class BlendMask {
 public:
  BlendMask() = default;
  // Allocates width x height bytes of undefined content; throws
  // sw::Error("ﾒﾓﾘが足りません") when they cannot be had.
  BlendMask(int width, int height);
  void Allocate(int width, int height);
  void Release() noexcept {
    buffer_.Release();
    width_ = height_ = 0;
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Size() const { return static_cast<std::size_t>(width_) * height_; }
  std::uint8_t* Data() { return buffer_.Data(); }
  const std::uint8_t* Data() const { return buffer_.Data(); }
  std::uint8_t& operator[](std::size_t i) { return buffer_.Data()[i]; }
  std::uint8_t operator[](std::size_t i) const { return buffer_.Data()[i]; }
  std::uint8_t* Row(int y) { return Data() + static_cast<std::size_t>(y) * width_; }
  const std::uint8_t* Row(int y) const { return Data() + static_cast<std::size_t>(y) * width_; }

 private:
  Buffer buffer_;
  int width_ = 0;
  int height_ = 0;
};

// Thrown at a checkpoint when the bar's owner asked the run to stop (a live
// run that a newer change made stale). Not an error: nobody is told of it.
struct Cancelled {};

// The window's progress bar as the engine sees it. The engine only advances
// it: it reads Position, adds, and writes the sum back. After each advance it
// asks CancelRequested and stops with Cancelled when the answer is yes; the
// positions written until then are the same as in a run that goes on. Values are 32-bit (a
// range wider than the original 16 bits), so a tall source keeps a meaningful
// bar; the checkpoints and increments are the same.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual std::int32_t Max() const = 0;
  virtual void SetMax(std::int32_t value) = 0;
  virtual std::int32_t Position() const = 0;
  virtual void SetPosition(std::int32_t value) = 0;
  virtual std::int32_t StepSize() const = 0;
  virtual void SetStepSize(std::int32_t value) = 0;
  // Whether the run should stop at its next checkpoint; never, by default.
  virtual bool CancelRequested() const { return false; }
};

inline void CheckCancel(const ProgressBar& bar) {
  if (bar.CancelRequested()) throw Cancelled();
}

inline void Advance(ProgressBar& bar, std::int32_t by) {
  bar.SetPosition(bar.Position() + by);
  CheckCancel(bar);
}

// A bar that only keeps its values: for the command-line tool and tests.
class PlainProgressBar : public ProgressBar {
 public:
  std::int32_t Max() const override { return max_; }
  void SetMax(std::int32_t value) override { max_ = value; }
  std::int32_t Position() const override { return position_; }
  void SetPosition(std::int32_t value) override { position_ = value; }
  std::int32_t StepSize() const override { return step_; }
  void SetStepSize(std::int32_t value) override { step_ = value; }

 private:
  std::int32_t max_ = 100;
  std::int32_t position_ = 0;
  std::int32_t step_ = 10;
};

}  // namespace sw
