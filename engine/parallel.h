// Rows split into bands over one thread pool (oneTBB). Every band writes only
// its own rows, so a result never depends on how many threads ran it: the
// single-thread path and the parallel one give the same bytes.
//
// The number of threads is the caller's choice, made once around a run with
// RunWithThreads (the command-line tool's --threads); without it every core is
// used. The engine holds no thread state of its own.
#pragma once

#include <cstddef>
#include <functional>

namespace sw {

// Calls body(first, last) for half-open bands of rows [first, last) that
// together cover [begin, end), possibly at the same time on several threads.
// `grain` is the number of rows worth handing to a thread of its own; how the
// range is cut is otherwise the pool's choice (one band on one thread, of at
// most `grain` rows each on several). Returns when
// every band is done; an exception from a band reaches the caller (the first
// one, after the others finished or were cancelled).
void ParallelRows(int begin, int end, int grain, const std::function<void(int, int)>& body);

// Runs first() and second(), side by side where there are threads for it
// (in that order on one). Returns when both are done.
template <class First, class Second>
void ParallelPair(First&& first, Second&& second) {
  ParallelRows(0, 2, 1, [&](int a, int b) {
    for (int i = a; i < b; ++i) {
      if (i == 0)
        first();
      else
        second();
    }
  });
}

// Runs `work` with at most `threads` threads for every ParallelRows inside it
// (0 or less: every core). Returns what `work` throws.
void RunWithThreads(int threads, const std::function<void()>& work);

// Creates the pool's threads now. Call once at start-up: threads are made on
// first need otherwise, and a run under memory pressure (or an address-space
// limit) could then fail to get them, which the pool cannot report. Returns
// within about two seconds even if some threads never come.
void StartThreads();

// Threads a run gets by default: every core.
int DefaultThreadCount();
// Threads the present run may use (inside RunWithThreads: its limit).
int CurrentThreadCount();

// Rows per band for rows of `rowBytes` bytes: enough work per band that the
// hand-over costs nothing next to it (about 256 KiB).
inline int BandRows(std::size_t rowBytes) {
  constexpr std::size_t kBandBytes = 256 * 1024;
  if (rowBytes == 0) return 1 << 20;
  const std::size_t rows = kBandBytes / rowBytes;
  return rows < 1 ? 1 : rows > (1 << 20) ? (1 << 20) : static_cast<int>(rows);
}

}  // namespace sw
