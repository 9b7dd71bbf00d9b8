#include "ui/liverun.h"

#include <QMetaObject>
#include <chrono>

namespace sw {

LiveRun::LiveRun(QObject* parent) : QObject(parent) {}

LiveRun::~LiveRun() {
  CancelAndWait();
}

void LiveRun::Join() {
  if (worker_.joinable()) worker_.join();
}

void LiveRun::CancelAndWait() {
  Cancel();
  Join();
  ++generation_;  // a Finished still queued for that run is dropped
  results_.reset();
  failure_ = nullptr;
}

void LiveRun::Start(const AnyPicture& folded, const TileRequest& request) {
  CancelAndWait();
  cancel_.store(false, std::memory_order_relaxed);
  bar_.SetMax(0);
  bar_.SetPosition(0);
  const std::uint64_t generation = ++generation_;
  std::shared_ptr<Results> results(spare_ ? spare_.release() : new Results);
  worker_ = std::thread([this, generation, &folded, request, results] {
    std::exception_ptr failure;
    bool completed = false;
    const auto started = std::chrono::steady_clock::now();
    double ms = 0;
    try {
      RunTileRequest(folded, request, bar_, *results);
      completed = true;
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
               .count();
    } catch (const Cancelled&) {
    } catch (...) {
      failure = std::current_exception();
    }
    // Handed over on the GUI thread, where the results are read; the owner
    // joins this thread there before anything else touches them.
    QMetaObject::invokeMethod(
        this,
        [this, generation, completed, failure, results, ms] {
          if (generation != generation_) return;
          Join();
          if (completed) {
            results_ = std::make_unique<Results>(std::move(*results));
            lastRunMs_ = ms;
          }
          failure_ = failure;
          emit Finished();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace sw
