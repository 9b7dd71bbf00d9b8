/*
 * Measures a texture region for a tile size, and on request an origin, on one worker thread. Start
 * first calls Wait, so at most one worker exists at a time. The worker fills a Result and posts it
 * to this object's own thread, where the posted call joins the worker, stores the result or the
 * failure and emits Finished. The generation number ties a posted call to its run: one that
 * arrives after Wait or a newer Start does nothing.
 */
#include "ui/tilefinder.h"

#include <QMetaObject>
#include <algorithm>

#include "engine/lighting.h"
#include "engine/verdict.h"

namespace sw {

TileFinder::TileFinder(QObject* parent) : QObject(parent) {}

TileFinder::~TileFinder() {
  Wait();
}

void TileFinder::Wait() {
  // Of the worker's steps only the ghosting search reads stop_. It must be false again after the
  // join, or the next run's search would be told to stop at once.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  stop_ = false;
  ++generation_;  // a Finished still queued for that run is dropped
  result_.reset();
  failure_ = nullptr;
}

template <class Px>
void TileFinder::Start(const BasicPicture<Px>& source, const Rect& region, bool alsoOrigin,
                       bool fromRight, bool fromBottom, const Fold& fold) {
  Wait();
  const std::uint64_t generation = ++generation_;
  worker_ =
      std::thread([this, generation, &source, region, alsoOrigin, fromRight, fromBottom, fold] {
        auto result = std::make_shared<Result>();
        std::exception_ptr failure;
        try {
          // Flattened as Execute folds it (and as --flatten-lighting does before
          // --tile auto), on a copy of this thread's own.
          BasicPicture<Px> flattened;
          if (fold.flattenRadius) {
            flattened = source.Clone();
            FlattenLighting(flattened, *fold.flattenRadius);
          }
          const BasicPicture<Px>& picture = fold.flattenRadius ? flattened : source;
          result->choice = ChooseTileSize(picture, region, DefaultTileRange(region.Width()),
                                          DefaultTileRange(region.Height()));
          if (alsoOrigin) {
            const PeriodEstimate& p = result->choice.period;
            OriginChoice o =
                FindOrigin(picture, region, result->choice.width, result->choice.height,
                           p.Found() ? p.x : 0, p.Found() ? p.y : 0, fromRight, fromBottom);
            if (fold.settings) {
              // A candidate only: kept where it makes the better tile.
              CompositionParams s = *fold.settings;
              s.Ox = region.left;
              s.Oy = region.top;
              s.Sx = region.Width();
              s.Sy = region.Height();
              s.Dx = result->choice.width;
              s.Dy = result->choice.height;
              // The shift may not exceed the tile just found: Mx 300 with a tile 256 wide becomes
              // 256.
              s.Mx = std::min(s.Mx, s.Dx);
              s.My = std::min(s.My, s.Dy);
              // The candidates move both axes, x alone and y alone: a region at 100, 50 with o at
              // 110, 55 offers (110, 55), (110, 50) and (100, 55).
              const OriginPick pick =
                  PickOrigin(picture, s, fold.polish, {{o.x, o.y}, {o.x, s.Oy}, {s.Ox, o.y}},
                             AffordableGhosting<Px>([this] { return stop_.load(); }));
              o = OriginChoice{pick.x, pick.y, pick.chosen.seams.scoreX, pick.chosen.seams.scoreY};
            }
            result->origin = o;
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
              // This makes Running() false before Finished is emitted, so a slot may start the
              // next run.
              if (worker_.joinable()) worker_.join();
              if (result) result_ = std::make_unique<Result>(*result);
              failure_ = failure;
              emit Finished();
            },
            Qt::QueuedConnection);
      });
}

// The template's body is in this file alone, so a further pixel type needs its own line here to
// link.
template void TileFinder::Start(const Picture&, const Rect&, bool, bool, bool, const Fold&);
template void TileFinder::Start(const Picture16&, const Rect&, bool, bool, bool, const Fold&);

}  // namespace sw
