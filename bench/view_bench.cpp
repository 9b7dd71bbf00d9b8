// The picture view on a 16384 x 16384 picture, against memcpy of the same
// bytes in the same run: a whole repaint of a 1200 x 800 page at 100 %, 400 %,
// 50 % and the fit (1/32), each after its reduced copy exists, and the
// one-time cost of the reduced copies after a picture change. Runs on Qt's
// offscreen platform; the page is rendered into an RGB32 image, as an X11
// window store is.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/pictureview.h"

namespace {

constexpr int kSide = 16384;
const QSize kPage(1200, 800);

struct Page {
  Page() {
    view = new sw::PictureView;
    view->Picture().SetSize(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
      sw::Colour* row = view->Picture().Row(y);
      for (int x = 0; x < kSide; ++x)
        row[x] =
            sw::Colour(x & 0xFF) | sw::Colour(y & 0xFF) << 8 | sw::Colour((x ^ y) & 0xFF) << 16;
    }
    view->PictureChanged();
    area.setWidget(view);
    area.resize(kPage);
    area.show();
    target = QImage(area.viewport()->size(), QImage::Format_RGB32);
  }
  void Paint() { area.viewport()->render(&target); }
  QScrollArea area;
  sw::PictureView* view = nullptr;
  QImage target;
};

Page& ThePage() {
  static Page* page = new Page;
  return *page;
}

void BM_PaintPage(benchmark::State& state) {
  Page& page = ThePage();
  const double zoom = state.range(0) == 0 ? 1.0 / 32 : state.range(0) / 100.0;
  page.view->SetZoom(zoom, QPointF());
  page.Paint();  // reduced copies, if any, built here
  for (auto _ : state) {
    page.Paint();
    benchmark::DoNotOptimize(page.target.constBits());
  }
  state.SetLabel(state.range(0) == 0 ? "fit 1/32" : (std::to_string(state.range(0)) + " %"));
  state.SetBytesProcessed(state.iterations() * page.target.sizeInBytes());
}
BENCHMARK(BM_PaintPage)->Arg(100)->Arg(400)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state) {
  const std::size_t bytes = std::size_t(kPage.width()) * kPage.height() * 4;
  std::vector<char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

// What zooming out costs once per picture change: every reduced copy down to
// 1/32, then the paint.
void BM_FirstPaintAtFitAfterAChange(benchmark::State& state) {
  Page& page = ThePage();
  page.view->SetZoom(1.0 / 32, QPointF());
  for (auto _ : state) {
    page.view->PictureChanged();
    page.Paint();
    benchmark::DoNotOptimize(page.target.constBits());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * 4);
}
BENCHMARK(BM_FirstPaintAtFitAfterAChange)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MemcpyPicture(benchmark::State& state) {
  const std::size_t bytes = std::size_t(kSide) * kSide * 4;
  const sw::Picture& from = ThePage().view->Picture();
  std::vector<char> to(bytes);
  std::memcpy(to.data(), from.Pixels(), bytes);  // warm
  for (auto _ : state) {
    std::memcpy(to.data(), from.Pixels(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
