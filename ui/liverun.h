// The engine part of Execute on a worker thread, for Live Update: one run at a
// time, cancellable at the engine's checkpoints, its results handed to the
// GUI thread whole once it ends.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "engine/composition.h"
#include "engine/picture.h"
#include "engine/tile_engine.h"
#include "ui/tilecontroller.h"

namespace sw {

class LiveRun : public QObject {
  Q_OBJECT

 public:
  using Results = TileResults;

  explicit LiveRun(QObject* parent = nullptr);
  ~LiveRun() override;  // cancels a run and waits for it

  bool Running() const { return worker_.joinable(); }

  // Starts a run of `request` on `folded`, which must stay as it is until
  // Finished arrives or CancelAndWait returns. A run already going is
  // cancelled and waited for first.
  void Start(const AnyPicture& folded, const TileRequest& request);
  // Asks the run to stop at its next checkpoint; Finished still follows.
  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
  // Cancels the run and waits for its thread; no Finished follows for it.
  void CancelAndWait();

  // The bar of the run going on, for display (Max 0 when none has started).
  std::int32_t Position() const { return bar_.position.load(std::memory_order_relaxed); }
  std::int32_t Max() const { return bar_.max.load(std::memory_order_relaxed); }

  // After Finished: the results of a run that completed (null when it was
  // cancelled or failed), and the failure of one that failed.
  std::unique_ptr<Results> TakeResults() { return std::move(results_); }
  std::exception_ptr TakeFailure() { return std::exchange(failure_, nullptr); }
  // Gives back pictures a later run may write into (the ones its results
  // replaced in the views): their memory is warm, fresh pages cost more
  // than the work.
  void Recycle(std::unique_ptr<Results> spare) { spare_ = std::move(spare); }
  // How long the engine worked in the last run that completed, in ms.
  double LastRunMs() const { return lastRunMs_; }

 signals:
  void Finished();

 private:
  // The engine's bar for a run on another thread: values kept in atomics so
  // the GUI thread can read them while the run writes them.
  class AtomicBar : public ProgressBar {
   public:
    explicit AtomicBar(const std::atomic<bool>& cancel) : cancel_(cancel) {}
    std::int32_t Max() const override { return max.load(std::memory_order_relaxed); }
    void SetMax(std::int32_t value) override { max.store(value, std::memory_order_relaxed); }
    std::int32_t Position() const override { return position.load(std::memory_order_relaxed); }
    void SetPosition(std::int32_t value) override {
      position.store(value, std::memory_order_relaxed);
    }
    std::int32_t StepSize() const override { return step.load(std::memory_order_relaxed); }
    void SetStepSize(std::int32_t value) override { step.store(value, std::memory_order_relaxed); }
    bool CancelRequested() const override { return cancel_.load(std::memory_order_relaxed); }

    std::atomic<std::int32_t> max{0};
    std::atomic<std::int32_t> position{0};
    std::atomic<std::int32_t> step{0};

   private:
    const std::atomic<bool>& cancel_;
  };

  void Join();

  std::atomic<bool> cancel_{false};
  AtomicBar bar_{cancel_};
  std::thread worker_;
  std::uint64_t generation_ = 0;  // of the run whose Finished is awaited
  std::unique_ptr<Results> results_;
  std::exception_ptr failure_;
  double lastRunMs_ = 0;
  std::unique_ptr<Results> spare_;
};

}  // namespace sw
