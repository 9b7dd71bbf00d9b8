#include "ui/tilefinder.h"

#include <QMetaObject>

namespace sw {

TileFinder::TileFinder(QObject* parent) : QObject(parent) {}

TileFinder::~TileFinder() {
  Wait();
}

void TileFinder::Wait() {
  if (worker_.joinable()) worker_.join();
  ++generation_;  // a Finished still queued for that run is dropped
  result_.reset();
  failure_ = nullptr;
}

template <class Px>
void TileFinder::Start(const BasicPicture<Px>& source, const Rect& region, bool alsoOrigin,
                       bool fromRight, bool fromBottom) {
  Wait();
  const std::uint64_t generation = ++generation_;
  worker_ = std::thread([this, generation, &source, region, alsoOrigin, fromRight, fromBottom] {
    auto result = std::make_shared<Result>();
    std::exception_ptr failure;
    try {
      result->choice = ChooseTileSize(source, region, DefaultTileRange(region.Width()),
                                      DefaultTileRange(region.Height()));
      if (alsoOrigin) {
        const PeriodEstimate& p = result->choice.period;
        result->origin =
            FindOrigin(source, region, result->choice.width, result->choice.height,
                       p.Found() ? p.x : 0, p.Found() ? p.y : 0, fromRight, fromBottom);
      }
    } catch (...) {
      failure = std::current_exception();
      result.reset();
    }
    // Handed over on the GUI thread; the owner joins this thread there
    // before it reads the result.
    QMetaObject::invokeMethod(
        this,
        [this, generation, result, failure] {
          if (generation != generation_) return;
          if (worker_.joinable()) worker_.join();
          if (result) result_ = std::make_unique<Result>(*result);
          failure_ = failure;
          emit Finished();
        },
        Qt::QueuedConnection);
  });
}

template void TileFinder::Start(const Picture&, const Rect&, bool, bool, bool);
template void TileFinder::Start(const Picture16&, const Rect&, bool, bool, bool);

}  // namespace sw
