#include "ui/perspective.h"

#include <algorithm>
#include <cmath>

namespace sw {
namespace {

// The largest side level 0 keeps; a larger picture starts reduced (the
// floor never shows it finer than the page's pixels at its front edge
// anyway, at the zooms a page of this size has).
constexpr int kMaxSide = 4096;
// The floor's rise toward the horizon: floor rows per screen row at the
// front edge, against one floor column per screen column (a grazing look).
constexpr double kGrazing = 3.0;
// The horizon's place, as a share of the page height from the top.
constexpr double kHorizon = 0.12;
constexpr std::uint32_t kSky = 0xFFD8DEE6;
constexpr std::uint32_t kLine = 0xFFFF40FF;  // as the flat page's seam lines
// The fewest screen pixels between two seam lines that are drawn.
constexpr double kLineSpacing = 8.0;

std::uint32_t Rgb(Colour c) {
  return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Average of the pixels in blocks of `block` x `block` (the last ones
// smaller), from the picture itself.
FloorTexture::Level Reduce(const Picture& picture, int width, int height, int block) {
  FloorTexture::Level level;
  level.width = (width + block - 1) / block;
  level.height = (height + block - 1) / block;
  level.pixels.assign(std::size_t(level.width) * level.height, 0);
  std::vector<std::uint64_t> sums(std::size_t(level.width) * 3);
  std::vector<std::uint32_t> counts(level.width);
  for (int ly = 0; ly < level.height; ++ly) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    const int y1 = std::min(height, (ly + 1) * block);
    for (int y = ly * block; y < y1; ++y) {
      const Colour* row = picture.Row(y);
      for (int x = 0; x < width; ++x) {
        const int lx = x / block;
        sums[lx * 3] += row[x] & 0xFF;
        sums[lx * 3 + 1] += (row[x] >> 8) & 0xFF;
        sums[lx * 3 + 2] += (row[x] >> 16) & 0xFF;
        ++counts[lx];
      }
    }
    for (int lx = 0; lx < level.width; ++lx) {
      const std::uint64_t n = counts[lx];
      const auto ch = [&](int i) { return std::uint32_t((sums[lx * 3 + i] + n / 2) / n); };
      level.pixels[std::size_t(ly) * level.width + lx] = ch(0) << 16 | ch(1) << 8 | ch(2);
    }
  }
  return level;
}

// The next level: 2 x 2 boxes, wrapping at the far edges, so each level
// stays one period of the pattern.
FloorTexture::Level Halve(const FloorTexture::Level& from) {
  FloorTexture::Level level;
  level.width = std::max(1, (from.width + 1) / 2);
  level.height = std::max(1, (from.height + 1) / 2);
  level.pixels.resize(std::size_t(level.width) * level.height);
  for (int y = 0; y < level.height; ++y) {
    const std::uint32_t* r0 = &from.pixels[std::size_t(2 * y % from.height) * from.width];
    const std::uint32_t* r1 = &from.pixels[std::size_t((2 * y + 1) % from.height) * from.width];
    for (int x = 0; x < level.width; ++x) {
      const int x0 = 2 * x % from.width, x1 = (2 * x + 1) % from.width;
      std::uint32_t out = 0;
      for (int shift : {0, 8, 16}) {
        const std::uint32_t sum = ((r0[x0] >> shift) & 0xFF) + ((r0[x1] >> shift) & 0xFF) +
                                  ((r1[x0] >> shift) & 0xFF) + ((r1[x1] >> shift) & 0xFF);
        out |= ((sum + 2) / 4) << shift;
      }
      level.pixels[std::size_t(y) * level.width + x] = out;
    }
  }
  return level;
}

std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t weightB) {  // 0..256
  const std::uint32_t wa = 256 - weightB;
  const std::uint32_t rb = ((a & 0xFF00FF) * wa + (b & 0xFF00FF) * weightB) >> 8 & 0xFF00FF;
  const std::uint32_t g = ((a & 0xFF00) * wa + (b & 0xFF00) * weightB) >> 8 & 0xFF00;
  return 0xFF000000 | rb | g;
}

double Wrap(double v, double period) {
  return v - std::floor(v / period) * period;
}

}  // namespace

FloorTexture::FloorTexture(const Picture& picture, int periodWidth, int periodHeight) {
  if (picture.IsEmpty()) return;
  const int width = periodWidth > 0 ? std::min(periodWidth, picture.Width()) : picture.Width();
  const int height = periodHeight > 0 ? std::min(periodHeight, picture.Height()) : picture.Height();
  int block = 1;
  while (width / block > kMaxSide || height / block > kMaxSide) block *= 2;
  if (block == 1) {
    Level level;
    level.width = width;
    level.height = height;
    level.pixels.resize(std::size_t(level.width) * level.height);
    for (int y = 0; y < level.height; ++y) {
      const Colour* row = picture.Row(y);
      std::uint32_t* out = &level.pixels[std::size_t(y) * level.width];
      for (int x = 0; x < level.width; ++x) out[x] = Rgb(row[x]);
    }
    levels_.push_back(std::move(level));
  } else {
    levels_.push_back(Reduce(picture, width, height, block));
  }
  while (levels_.back().width > 1 || levels_.back().height > 1)
    levels_.push_back(Halve(levels_.back()));
  // Level 0 stands for the whole picture: its texels may be blocks.
  pictureWidth_ = width;
  pictureHeight_ = height;
}

void RenderFloor(const FloorTexture& texture, const FloorView& view, int width, int height,
                 std::uint32_t* out, int stride) {
  if (width <= 0 || height <= 0) return;
  const int horizon = std::clamp(static_cast<int>(std::lround(height * kHorizon)), 0, height - 1);
  for (int y = 0; y <= horizon; ++y)
    std::fill(out + std::size_t(y) * stride, out + std::size_t(y) * stride + width, kSky);
  if (texture.IsEmpty()) {
    for (int y = horizon + 1; y < height; ++y)
      std::fill(out + std::size_t(y) * stride, out + std::size_t(y) * stride + width, kSky);
    return;
  }
  const auto& levels = texture.Levels();
  const std::uint32_t fog = 0xFF000000 | levels.back().pixels[0];
  const double zoom = std::max(view.zoom, 1e-6);
  const double floorRows = height - horizon;  // rows from the horizon down
  const double pictureW = texture.PictureWidth(), pictureH = texture.PictureHeight();
  const int maxLevel = static_cast<int>(levels.size()) - 1;

  for (int y = horizon + 1; y < height; ++y) {
    std::uint32_t* row = out + std::size_t(y) * stride;
    // Distance: 1 at the bottom row, growing toward the horizon.
    const double depth = floorRows / (y - horizon + 0.5) * ((height - horizon - 0.5) / floorRows);
    const double du = depth / zoom;                     // picture pixels per screen column
    const double dv = kGrazing * depth * depth / zoom;  // picture pixels per screen row
    // The picture row at this row's near edge: the front edge shows the
    // rows the flat page shows at its bottom, the farther ones lie above.
    const double v = view.panY - kGrazing * floorRows / zoom * (depth - 1);
    const double footprint = std::sqrt(du * dv);
    const int level =
        std::clamp(static_cast<int>(std::floor(std::log2(std::max(footprint, 1.0)))), 0, maxLevel);
    // Fog where the texels are many per pixel: the pattern fades into its
    // own mean colour instead of flickering.
    const double haze = std::clamp((std::log2(std::max(footprint, 1.0)) - 3.0) / 4.0, 0.0, 1.0);
    const std::uint32_t hazeWeight = static_cast<std::uint32_t>(haze * 256 + 0.5);
    if (hazeWeight >= 256) {
      std::fill(row, row + width, fog);
      continue;
    }
    const FloorTexture::Level& lv = levels[level];
    const double toLevelX = lv.width / pictureW, toLevelY = lv.height / pictureH;
    const int ty = static_cast<int>(Wrap(v * toLevelY, lv.height)) % lv.height;
    const std::uint32_t* texels = &lv.pixels[std::size_t(ty) * lv.width];
    // Fixed point, 16 bits of fraction, within one period of the level.
    const std::int64_t period = std::int64_t(lv.width) << 16;
    const double u0 = (0 - width / 2.0) * du + view.panX;
    std::int64_t pos = static_cast<std::int64_t>(Wrap(u0 * toLevelX, lv.width) * 65536.0);
    const std::int64_t step = static_cast<std::int64_t>(du * toLevelX * 65536.0);
    if (pos >= period) pos -= period;
    // Seam rows: this row covers [v, v + dv) of the floor.
    bool lineRow = false;
    // Lines only where they stand apart (a period over several pixels);
    // nearer the horizon they would merge into a band.
    if (view.periodY > 0 && dv < view.periodY / kLineSpacing)
      lineRow = Wrap(v - dv - view.offsetY, view.periodY) + dv >= view.periodY;
    if (lineRow) {
      std::fill(row, row + width, Mix(kLine, fog, hazeWeight));
      continue;
    }
    const bool columns = view.periodX > 0 && du < view.periodX / kLineSpacing;
    double seam = columns ? Wrap(u0 - view.offsetX, view.periodX) : 0;
    const std::uint32_t line = Mix(kLine, fog, hazeWeight);
    for (int x = 0; x < width; ++x) {
      std::uint32_t c = 0xFF000000 | texels[pos >> 16];
      if (hazeWeight) c = Mix(c, fog, hazeWeight);
      if (columns) {
        seam += du;
        if (seam >= view.periodX) {
          seam -= view.periodX;
          c = line;
        }
      }
      row[x] = c;
      pos += step;
      while (pos >= period) pos -= period;
    }
  }
}

}  // namespace sw
