#include "ui/liverun.h"

#include <QMetaObject>
#include <chrono>

#include "engine/execute.h"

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

void LiveRun::Start(const Picture& source, const CompositionParams& settings, PreviewCounts counts,
                    bool polish, std::optional<double> equalize) {
  StartRun(source, settings, counts, polish, equalize);
}

void LiveRun::Start(const Picture16& source, const CompositionParams& settings,
                    PreviewCounts counts, bool polish, std::optional<double> equalize) {
  StartRun(source, settings, counts, polish, equalize);
}

template <class Px>
void LiveRun::StartRun(const BasicPicture<Px>& source, const CompositionParams& settings,
                       PreviewCounts counts, bool polish, std::optional<double> equalize) {
  CancelAndWait();
  cancel_.store(false, std::memory_order_relaxed);
  bar_.SetMax(0);
  bar_.SetPosition(0);
  const std::uint64_t generation = ++generation_;
  std::shared_ptr<Results> results(spare_ ? spare_.release() : new Results);
  worker_ = std::thread([this, generation, &source, settings, counts, results, polish, equalize] {
    std::exception_ptr failure;
    bool completed = false;
    const auto started = std::chrono::steady_clock::now();
    double ms = 0;
    try {
      BasicExecuteTargets<Px> targets;
      targets.mask = &results->mask;
      if constexpr (sizeof(Px) == sizeof(Colour16)) {
        targets.destination = &results->destination16;
        targets.preview = &results->preview16;
      } else {
        targets.destination = &results->destination;
        targets.preview = &results->preview;
      }
      targets.polish = polish;
      targets.equalize = equalize;
      targets.previewCounts = [counts](const BasicPicture<Px>&) { return counts; };
      ExecuteComposition(source, settings, bar_, targets);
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
