// What Execute and Live Update do, apart from the widgets: the pictures at
// their full depth (the source, the mask, the destination and its repeated
// preview), the runs that make the results from the source, and the seam
// scores of the results. The window shows these pictures (an 8-bit opaque
// one as it is, any other through a display copy) and reads its requests
// from its fields; tests drive the controller alone.
#pragma once

#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/composition.h"
#include "engine/picture.h"
#include "engine/seams.h"
#include "engine/tile_engine.h"
#include "engine/verdict.h"
#include "io/picturefile.h"

class QElapsedTimer;
class QTimer;

namespace sw {

class LiveRun;
struct MaterialSet;

// Everything one run needs besides the source.
struct TileRequest {
  CompositionParams settings;      // the method in force already chosen
  bool polish = false;             // Seam Polish on the tile
  std::optional<double> equalize;  // Equalize's radius (0: its default); none: off
  bool flatten = false;            // fold a copy with the lighting flattened
  double lightingRadius = 0;       // <= 0: the engine's default
  // Score the tile against the source: its seams and the full verdict (the
  // verdict's ghosting left out with Equalize: it is the fold's, and
  // Equalize reshades every patch).
  bool measureSeams = false;
  PreviewCounts counts;  // the repeated preview's columns and rows
};

// What one run makes. The destination and the preview have the source's
// depth; the mask picture is 8-bit grey (drawn for Mask Edge Color only).
struct TileResults {
  Picture mask;
  AnyPicture destination;
  AnyPicture preview;
  std::optional<SeamScores> scores;    // when the request asked for them
  std::optional<TileVerdict> verdict;  // likewise; its seams are `scores`
  // Whether the last run got as far as the preview (one that stopped
  // earlier left it as it was, and the Tile page may show something else).
  bool previewMade = false;
};

// The one place the window makes a tile, on the GUI thread (Execute) or a
// worker (Live Update), through the tile job (job/tilejob.h) the command
// line, batch and Python run. Each picture of `results` is emptied
// right before the engine writes it; one not reached keeps what it held.
// `folded` is the picture the fold reads (the source, or its flattened copy).
void RunTileRequest(const AnyPicture& folded, const TileRequest& request, ProgressBar& bar,
                    TileResults& results);

class TileController : public QObject {
  Q_OBJECT

 public:
  explicit TileController(QObject* parent = nullptr);
  ~TileController() override;  // a live run is cancelled and waited for

  // The source at its own depth; an empty 8-bit picture while there is none.
  bool HasSource() const;
  const AnyPicture& Source() const { return source_; }
  // For a view that shows the source without a copy; it is changed only by
  // SetSource.
  AnyPicture& SourceForView() { return source_; }
  const std::vector<std::uint8_t>& Profile() const { return profile_; }
  // Takes `picture` as the source (a live run is stopped first, the copies
  // made from the old one are dropped, and the results are emptied to the
  // new depth). A picture without pixels is refused with "invalid bitmap"
  // and nothing changes.
  void SetSource(AnyPicture&& picture, std::vector<std::uint8_t> profile = {});
  void SetProfile(std::vector<std::uint8_t> profile) { profile_ = std::move(profile); }
  // The source file's channel layout (a grey file's tile is saved grey);
  // SetSource forgets it.
  const ChannelLayout& Layout() const { return layout_; }
  void SetLayout(ChannelLayout layout) { layout_ = std::move(layout); }

  // A material open: `set`'s guide map must be the source just set (SetSource
  // forgets the material). Execute then folds every map of it; Live Update
  // runs on the guide alone, and its results drop the other maps' tiles.
  // A single float picture's set (MaterialSet::single) is folded so where
  // FoldsAtFloat says, else its 16-bit source as any single picture.
  void SetMaterial(std::unique_ptr<MaterialSet> set);
  // Makes map `map` of the material the guide: the source becomes a copy of
  // it (SourceCopy: a float map at 16 bits; of the same size, so the
  // settings stay valid), the results go.
  void SetGuide(std::size_t map);
  // The material open; null while a single picture is.
  MaterialSet* Material() { return material_.get(); }
  const MaterialSet* Material() const { return material_.get(); }

  // The results shown: each empty until a run made it.
  Picture& Mask() { return results_.mask; }
  AnyPicture& Destination() { return results_.destination; }
  AnyPicture& Preview() { return results_.preview; }
  const TileResults& Results() const { return results_; }
  // The request that made the results (its settings: the shift the seams
  // lie at, the method the hint speaks of); null while there are none.
  const TileRequest* ResultsRequest() const { return hasResults_ ? &resultsRequest_ : nullptr; }
  // Empties the results (at the source's depth) and forgets their request.
  void ClearResults();

  // Execute: the run of `request` on this thread, `bar` showing it. A live
  // run is cancelled first (it would only bring the same results late).
  // On a failure the results hold what the run reached, and it throws.
  void Execute(const TileRequest& request, ProgressBar& bar);

  // Live Update: while enabled, each ScheduleLive leads to one run of the
  // request `liveRequest` gives at its start, on a worker, at most one
  // started per displayed frame; a change while one runs cancels it and its
  // end starts the next. Finished runs' results replace the shown ones.
  std::function<std::optional<TileRequest>()> liveRequest;
  void SetLiveEnabled(bool enabled);
  bool LiveEnabled() const { return liveEnabled_; }
  void ScheduleLive();
  // Stops a live run and forgets a pending one; whether one was running.
  bool StopLive();
  bool LiveRunning() const;
  // The live run's bar, for display (Max 0 while none has started).
  std::int32_t LivePosition() const;
  std::int32_t LiveMax() const;
  // How long the engine worked for the live results shown last, in ms.
  double LiveEngineMs() const;

  // Told on the GUI thread: a live run started; one ended (whatever its
  // end); its results are now the shown ones; it failed (Live Update is
  // then disabled: the failure is shown once).
  std::function<void()> onLiveStarted;
  std::function<void()> onLiveEnded;
  std::function<void()> onLiveResults;
  std::function<void(std::exception_ptr)> onLiveFailure;

 private:
  // The picture the fold reads for `request`: the source, or a copy with
  // the lighting flattened (made once per source and radius).
  const AnyPicture& FoldSource(const TileRequest& request);
  void DropCopies();
  void LiveFrame();
  void StartLive();
  void LiveFinished();
  void LiveFailed(std::exception_ptr failure);

  AnyPicture source_;
  std::vector<std::uint8_t> profile_;
  ChannelLayout layout_;
  std::unique_ptr<MaterialSet> material_;
  std::optional<AnyPicture> flattened_;
  double flattenedRadius_ = 0;
  TileResults results_;
  TileRequest resultsRequest_;
  bool hasResults_ = false;

  LiveRun* live_ = nullptr;
  TileRequest liveRunning_;  // the request of the run going on
  bool liveEnabled_ = false;
  bool livePending_ = false;  // a change not yet run
  QTimer* liveFrame_ = nullptr;
  qint64 liveStartedAt_ = -1;
  std::unique_ptr<QElapsedTimer> liveClock_;
};

}  // namespace sw
