// The window's commands against the work they wrap, in one run: Execute1Click
// on a 6000 x 4000 source (Fade Mix, tile 3/4, shift half a tile) against the
// engine path alone, and opening that BMP file against reading its bytes.
// Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollArea>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/execute.h"
#include "io/bmpfile.h"
#include "support/scripted_dialogs.h"
#include "ui/swmain.h"

namespace {

using namespace sw;

constexpr int kW = 6000;
constexpr int kH = 4000;

// The lambda initialises a function-local static, so the picture is built and written on the first
// call alone; later calls just return the path. The benchmarks call this before their timed loops,
// which keeps the writing out of their figures.
std::string SourcePath() {
  static const std::string path = [] {
    std::string p = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    p += "/seamwright_window_bench.bmp";
    Picture pic(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        pic.WritePixel(x, y,
                       Colour(x & 0xFF) | Colour(y & 0xFF) << 8 | Colour((x ^ y) & 0xFF) << 16);
    WriteBmpFile(p, pic);
    return p;
  }();
  return path;
}

class Form : public TSwMainForm {
 public:
  // The base class is handed ownership of d; the raw pointer is kept beside it so that the
  // benchmarks can queue answers for the dialogs.
  explicit Form(swtest::ScriptedFileDialogs* d)
      : TSwMainForm(std::unique_ptr<FileDialogs>(d)), dialogs(d) {}
  swtest::ScriptedFileDialogs* dialogs;
};

// One form serves every benchmark that needs a window. It is held by a pointer that is never
// deleted, so no widget is destroyed after main's QApplication has gone. The first call must come
// while that QApplication exists.
Form& TheForm() {
  static Form* form = [] {
    auto* f = new Form(new swtest::ScriptedFileDialogs);
    f->show();
    // The answer has to be queued before Open1Click asks for a file name. The fields follow the
    // opening, since that resets them.
    f->dialogs->openAnswers.push_back(SourcePath());
    f->Open1Click();
    f->Dx->SetValue(kW * 3 / 4);
    f->Dy->SetValue(kH * 3 / 4);
    f->Mx->SetValue(kW * 3 / 8);
    f->My->SetValue(kH * 3 / 8);
    return f;
  }();
  return *form;
}

// These must stay equal to what TheForm enters, a tile of 4500 x 3000 shifted by 2250 x 1500, or
// BM_EnginePath and BM_Execute1Click no longer time the same job.
CompositionParams Settings() {
  CompositionParams p;
  p.Ox = 0;
  p.Oy = 0;
  p.Sx = kW;
  p.Sy = kH;
  p.Dx = kW * 3 / 4;
  p.Dy = kH * 3 / 4;
  p.Mx = kW * 3 / 8;
  p.My = kH * 3 / 8;
  p.Method = MethodFadeMix;
  return p;
}

void BM_ReadFileBytes(benchmark::State& state) {
  const std::string path = SourcePath();
  std::vector<char> bytes;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    const off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    // read may deliver less than was asked for, so the loop goes on from what it has got; an error
    // or an early end of the file stops it.
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
}

void BM_ReadBmpFile(benchmark::State& state) {
  const std::string path = SourcePath();
  Picture pic;
  for (auto _ : state) {
    ReadBmpFile(path, pic);
    benchmark::DoNotOptimize(pic.Pixels());
  }
}

// The whole Open command: the read, the preview of the source repeated 2 x 2
// (a 12000 x 8000 picture) and the field reset.
void BM_Open1Click(benchmark::State& state) {
  Form& form = TheForm();
  for (auto _ : state) {
    form.dialogs->openAnswers.push_back(SourcePath());
    form.Open1Click();
  }
  // Leave the settings as the other benchmarks expect them.
  form.Dx->SetValue(kW * 3 / 4);
  form.Dy->SetValue(kH * 3 / 4);
  form.Mx->SetValue(kW * 3 / 8);
  form.My->SetValue(kH * 3 / 8);
}

// The form only lends its opened source and the size of its preview box here; no command of the
// window runs in the loop. The pictures are declared outside it, so each iteration is given the
// same objects again.
void BM_EnginePath(benchmark::State& state) {
  Form& form = TheForm();
  const Picture& source = form.SourceImage->Picture();
  Picture mask, dest, tile;
  ExecuteTargets targets;
  targets.mask = &mask;
  targets.destination = &dest;
  targets.preview = &tile;
  const int vw = form.TileScrollBox->width(), vh = form.TileScrollBox->height();
  targets.previewCounts = [&](const Picture& d) {
    return CountPreview(vw, vh, d.Width(), d.Height());
  };
  PlainProgressBar bar;
  const CompositionParams p = Settings();
  for (auto _ : state) {
    ExecuteComposition(source, p, bar, targets);
    benchmark::DoNotOptimize(tile.Pixels());
  }
}

void BM_Execute1Click(benchmark::State& state) {
  Form& form = TheForm();
  for (auto _ : state) {
    // Handling the pending events inside the loop counts the repaints the command has queued as
    // part of its time.
    form.Execute1Click();
    QApplication::processEvents();
  }
}

// Real time is used because the default, the main thread's CPU time, would miss work done on other
// threads.
BENCHMARK(BM_EnginePath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Execute1Click)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBmpFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open1Click)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // This has to precede the QApplication, whose constructor chooses the platform; a value already
  // set by the caller is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
