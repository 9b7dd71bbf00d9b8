#include "ui/tilecontroller.h"

#include <QElapsedTimer>
#include <QTimer>
#include <type_traits>
#include <variant>

#include "engine/error.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "job/tilejob.h"
#include "ui/liverun.h"
#include "ui/materialset.h"

namespace sw {
namespace {

// A displayed frame: Live Update starts at most one run per frame.
constexpr int kFrameMs = 16;

// `picture` holds an empty picture of pixel type Px (what it held before
// is dropped only where the type changes).
template <class Px>
BasicPicture<Px>& Holding(AnyPicture& picture) {
  if (!std::holds_alternative<BasicPicture<Px>>(picture)) picture.emplace<BasicPicture<Px>>();
  return std::get<BasicPicture<Px>>(picture);
}

bool IsEmpty(const AnyPicture& picture) {
  return std::visit([](const auto& p) { return p.IsEmpty(); }, picture);
}

template <class Px>
void RunAtDepth(const BasicPicture<Px>& source, const TileRequest& request, ProgressBar& bar,
                TileResults& results) {
  results.scores.reset();
  results.verdict.reset();
  results.previewMade = false;
  // The job's run as the other front ends make it; the lighting is already
  // flattened in `source` (the window keeps the flattened copy).
  ResolvedJob job;
  job.settings = request.settings;
  job.polish = request.polish;
  job.equalize = request.equalize;
  BasicExecuteTargets<Px> targets;
  targets.mask = &results.mask;
  targets.destination = &Holding<Px>(results.destination);
  targets.preview = &Holding<Px>(results.preview);
  const PreviewCounts counts = request.counts;
  targets.previewCounts = [counts](const BasicPicture<Px>&) { return counts; };
  targets.changed = [&results, preview = targets.preview](BasicPicture<Px>& picture) {
    if (&picture == preview) results.previewMade = true;
  };
  Run(source, job, bar, targets);
  if (request.measureSeams) {
    // The verdict can take a while (the ghosting search): a Live Update run
    // a newer change made stale stops before it, or in the search.
    CheckCancel(bar);
    const CompositionParams& s = request.settings;
    const Rect region{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy};
    std::optional<double> ghosting;
    if (!request.equalize) {
      ghosting = AffordableGhosting<Px>([&bar] { return bar.CancelRequested(); })(
          *targets.destination, source, region);
    }
    results.verdict = JudgeTile(*targets.destination, source, region, s.Mx, s.My, s.Method,
                                request.polish, ghosting);
    results.scores = results.verdict->seams;
  }
}

}  // namespace

void RunTileRequest(const AnyPicture& folded, const TileRequest& request, ProgressBar& bar,
                    TileResults& results) {
  std::visit([&](const auto& source) { RunAtDepth(source, request, bar, results); }, folded);
}

TileController::TileController(QObject* parent) : QObject(parent) {
  live_ = new LiveRun(this);
  connect(live_, &LiveRun::Finished, this, [this] { LiveFinished(); });
  liveFrame_ = new QTimer(this);
  liveFrame_->setSingleShot(true);
  liveFrame_->setTimerType(Qt::PreciseTimer);
  connect(liveFrame_, &QTimer::timeout, this, [this] { LiveFrame(); });
  liveClock_ = std::make_unique<QElapsedTimer>();
  liveClock_->start();
}

TileController::~TileController() {
  // The worker reads the source: it stops before the source goes.
  live_->CancelAndWait();
}

bool TileController::HasSource() const {
  return !IsEmpty(source_);
}

void TileController::SetSource(AnyPicture&& picture, std::vector<std::uint8_t> profile) {
  // A picture without pixels would leave nothing to divide the preview by
  // and no valid bounds for the fields.
  if (IsEmpty(picture)) throw Error(msg::kInvalidBitmap);
  live_->CancelAndWait();  // it may be reading the old source
  DropCopies();
  source_ = std::move(picture);
  profile_ = std::move(profile);
  layout_ = {};
  material_.reset();
  ClearResults();
}

void TileController::SetGuide(std::size_t map) {
  if (!material_ || map >= material_->maps.size()) return;
  const WindowMap& guide = material_->maps[map];
  AnyPicture copy = SourceCopy(guide.source);
  live_->CancelAndWait();  // it may be reading the old guide
  DropCopies();
  source_ = std::move(copy);
  profile_ = guide.profile;
  layout_ = guide.layout;
  material_->guide = map;
  ClearResults();
}

void TileController::SetMaterial(std::unique_ptr<MaterialSet> set) {
  live_->CancelAndWait();
  material_ = std::move(set);
  ClearResults();
}

void TileController::ClearResults() {
  hasResults_ = false;
  if (material_) material_->DropTiles();
  results_.scores.reset();
  results_.verdict.reset();
  results_.previewMade = false;
  results_.mask = Picture();
  std::visit(
      [this](const auto& source) {
        using P = std::remove_cvref_t<decltype(source)>;
        results_.destination = P();
        results_.preview = P();
      },
      source_);
}

void TileController::DropCopies() {
  flattened_.reset();
}

const AnyPicture& TileController::FoldSource(const TileRequest& request) {
  if (!request.flatten) return source_;
  const double radius = request.lightingRadius;
  if (!flattened_ || radius != flattenedRadius_) {
    live_->CancelAndWait();  // a run may be reading the old copy
    flattened_.reset();
    flattened_ = std::visit(
        [&](const auto& source) {
          auto copy = source.Clone();
          FlattenLighting(copy, radius);
          return AnyPicture(std::move(copy));
        },
        source_);
    flattenedRadius_ = radius;
  }
  return *flattened_;
}

void TileController::Execute(const TileRequest& request, ProgressBar& bar) {
  if (!HasSource()) return;
  live_->CancelAndWait();
  if (material_ && (!material_->single || FoldsAtFloat(request))) {
    // Every map through the material run; the guide's results are shown.
    hasResults_ = true;
    resultsRequest_ = request;
    try {
      RunMaterialRequest(*material_, request, bar, results_);
    } catch (...) {
      // No map's tile may stand for the set; nothing half made is shown.
      ClearResults();
      throw;
    }
    return;
  }
  const AnyPicture& folded = FoldSource(request);
  // A float picture's tile of an earlier Execute is not this run's.
  if (material_) material_->DropTiles();
  // From here on the shown results are this run's, however far it gets.
  hasResults_ = true;
  resultsRequest_ = request;
  RunTileRequest(folded, request, bar, results_);
}

// ---------------------------------------------------------------------------
// Live Update

void TileController::SetLiveEnabled(bool enabled) {
  liveEnabled_ = enabled;
  if (enabled)
    ScheduleLive();
  else
    StopLive();
}

bool TileController::StopLive() {
  livePending_ = false;
  liveFrame_->stop();
  if (!live_->Running()) return false;
  live_->CancelAndWait();
  return true;
}

bool TileController::LiveRunning() const {
  return live_->Running();
}

std::int32_t TileController::LivePosition() const {
  return live_->Position();
}

std::int32_t TileController::LiveMax() const {
  return live_->Max();
}

double TileController::LiveEngineMs() const {
  return live_->LastRunMs();
}

void TileController::ScheduleLive() {
  if (!liveEnabled_ || !HasSource()) return;
  livePending_ = true;
  if (live_->Running()) {
    live_->Cancel();  // stale now; its end starts the next run
    return;
  }
  if (liveFrame_->isActive()) return;
  const qint64 since = liveStartedAt_ < 0 ? kFrameMs : liveClock_->elapsed() - liveStartedAt_;
  if (since >= kFrameMs) {
    StartLive();
    return;
  }
  liveFrame_->start(static_cast<int>(kFrameMs - since));
}

void TileController::LiveFrame() {
  if (!livePending_ || !liveEnabled_) return;
  if (live_->Running()) {
    live_->Cancel();
    return;
  }
  StartLive();
}

void TileController::StartLive() {
  if (!HasSource()) return;
  livePending_ = false;
  const AnyPicture* folded = nullptr;
  try {
    const std::optional<TileRequest> request = liveRequest ? liveRequest() : std::nullopt;
    if (!request) return;
    liveRunning_ = *request;
    folded = &FoldSource(liveRunning_);
  } catch (...) {
    // As a failed run: shown once, and Live Update goes off.
    LiveFailed(std::current_exception());
    return;
  }
  liveStartedAt_ = liveClock_->elapsed();
  // SetSource waits for the run before it replaces the source or its copy.
  live_->Start(*folded, liveRunning_);
  if (onLiveStarted) onLiveStarted();
}

void TileController::LiveFinished() {
  if (onLiveEnded) onLiveEnded();
  const std::exception_ptr failure = live_->TakeFailure();
  if (std::unique_ptr<LiveRun::Results> results = live_->TakeResults()) {
    std::swap(results_, *results);
    resultsRequest_ = liveRunning_;
    hasResults_ = true;
    // The guide's alone: the other maps' tiles are no longer of its fold.
    if (material_) material_->DropTiles();
    live_->Recycle(std::move(results));
    if (onLiveResults) onLiveResults();
  }
  if (failure) {
    LiveFailed(failure);
    return;
  }
  if (livePending_) ScheduleLive();
}

void TileController::LiveFailed(std::exception_ptr failure) {
  livePending_ = false;
  liveEnabled_ = false;
  if (onLiveFailure) onLiveFailure(failure);
}

}  // namespace sw
