// The live loop of the window, on Qt's offscreen platform: with Live Update
// on, a 4000 x 3000 source, Fade Mix, tile 3/4 and shift 1/2, one step of Sx
// until the new tile and preview are painted. Reports the median over many
// steps, split into the engine's share (the worker's run), the hand-over
// (from the key press until the results are in the views, less the engine)
// and the painting (the Tile page in view), each step a frame after the
// last, with a memcpy of the source in the same run as the
// reference.
//
//   build/release/bench/live_bench [STEPS]      (default 60)
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/parallel.h"
#include "platform/settings.h"
#include "support/scripted_dialogs.h"
#include "ui/swmain.h"

namespace {

using namespace sw;

constexpr int kW = 4000;
constexpr int kH = 3000;

class Form : public TSwMainForm {
 public:
  Form() : TSwMainForm(std::make_unique<swtest::ScriptedFileDialogs>()) {}
  void Load(Picture&& picture) {
    ResetResults();
    ReplaceSource(std::move(picture));
    SourceChanged();
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  StartThreads();
  const int steps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  UseSettingsFile(QStringLiteral("/tmp/seamwright_live_bench.conf"));
  WriteSetting(QStringLiteral("Window/LiveUpdate"), false);

  Picture source(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      source.WritePixel(x, y,
                        Colour(x & 0xFF) | Colour(y & 0xFF) << 8 | Colour((x ^ y) & 0xFF) << 16);

  // The reference: a warm memcpy of the source's bytes.
  std::vector<double> copies;
  {
    std::vector<Colour> copy(source.PixelCount());
    for (int i = 0; i < 20; ++i) {
      const auto a = std::chrono::steady_clock::now();
      std::memcpy(copy.data(), source.Pixels(), source.PixelCount() * sizeof(Colour));
      copies.push_back(Ms(a, std::chrono::steady_clock::now()));
    }
  }

  Form form;
  form.show();
  form.Load(std::move(source));
  form.Dx->SetValue(kW * 3 / 4);
  form.Dy->SetValue(kH * 3 / 4);
  form.Mx->SetValue(kW * 3 / 8);
  form.My->SetValue(kH * 3 / 8);
  form.ImagePage->setCurrentWidget(form.TileSheet);
  bool shown = false;
  QObject::connect(&form, &TSwMainForm::LiveResultsShown, [&] { shown = true; });
  form.LiveUpdate1->trigger();
  while (!shown) QApplication::processEvents();

  std::vector<double> total, engine, handover, paint;
  for (int i = 0; i < steps; ++i) {
    // One step at a time, as a key press is: a frame apart from the last
    // run's start, so the once-a-frame pacing does not hold it back.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 20) QApplication::processEvents();
    shown = false;
    const auto t0 = std::chrono::steady_clock::now();
    form.Sx->StepDown();
    while (!shown) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto t1 = std::chrono::steady_clock::now();
    // What the next frame draws: the page in view.
    form.TileImage->repaint();
    const auto t2 = std::chrono::steady_clock::now();
    const double e = form.LiveEngineMs();
    total.push_back(Ms(t0, t2));
    engine.push_back(e);
    handover.push_back(Ms(t0, t1) - e);
    paint.push_back(Ms(t1, t2));
  }
  std::printf("live_bench: %d x %d source, Fade Mix, tile 3/4, shift 1/2, %d threads, %d steps\n",
              kW, kH, CurrentThreadCount(), steps);
  std::printf("  memcpy of the source (reference)   %7.2f ms\n", Median(copies));
  std::printf("  step of Sx -> painted (median)     %7.2f ms   = %.2f x memcpy\n", Median(total),
              Median(total) / Median(copies));
  std::printf("    engine (worker run)              %7.2f ms\n", Median(engine));
  std::printf("    hand-over (events, swap)         %7.2f ms\n", Median(handover));
  std::printf("    painting (the Tile page)         %7.2f ms\n", Median(paint));
  return 0;
}
