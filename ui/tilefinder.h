// Find Tile Size's measurement on a worker thread: on a 4096 x 4096 region the
// period and the origin take about a third of a second, too long to hold the
// window still. One run at a time; its result is handed to the GUI thread,
// which alone sets the fields from it.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "engine/composition.h"
#include "engine/period.h"
#include "engine/picture.h"

namespace sw {

class TileFinder : public QObject {
  Q_OBJECT

 public:
  struct Result {
    TileSizeChoice choice;
    std::optional<OriginChoice> origin;  // when it was asked for
  };

  // How Execute would fold: the lighting flattened (with this radius) first,
  // and the method, shift and polish whose full verdict decides whether a
  // new origin is better than the region's own (none: FindOrigin's answer
  // as it is).
  struct Fold {
    std::optional<double> flattenRadius;
    std::optional<CompositionParams> settings;
    bool polish = false;
  };

  explicit TileFinder(QObject* parent = nullptr);
  ~TileFinder() override;  // waits for a run

  bool Running() const { return worker_.joinable(); }

  // Starts measuring `region` of `source` (which must stay as it is until
  // Finished arrives or Wait returns): the tile size in 60-90 % of the region,
  // and with `alsoOrigin` the origin within one period (one tile where there
  // is none). A run already going is waited for first.
  template <class Px>
  // `fromRight`, `fromBottom`: the pile flags, which decide the block the
  // fold starts from and so the tile phase FindOrigin scores.
  void Start(const BasicPicture<Px>& source, const Rect& region, bool alsoOrigin,
             bool fromRight = true, bool fromBottom = true, const Fold& fold = {});
  // Waits for the run to end; no Finished follows for it. The ghosting
  // search of the origin's verdicts stops at its next row of patches; the
  // rest of the analysis has no checkpoints, so this takes at most one run's
  // time.
  void Wait();

  // After Finished: the result, or the failure of a run that failed.
  std::unique_ptr<Result> TakeResult() { return std::move(result_); }
  std::exception_ptr TakeFailure() { return std::exchange(failure_, nullptr); }

 signals:
  void Finished();

 private:
  std::thread worker_;
  std::uint64_t generation_ = 0;   // of the run whose Finished is awaited
  std::atomic<bool> stop_{false};  // set while Wait waits: the run's answer is dropped
  std::unique_ptr<Result> result_;
  std::exception_ptr failure_;
};

}  // namespace sw
