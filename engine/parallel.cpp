#include "engine/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace sw {

void ParallelRows(int begin, int end, int grain, const std::function<void(int, int)>& body) {
  if (end <= begin) return;
  if (grain < 1) grain = 1;
  // One band: no task overhead, the same thread as the caller.
  if (end - begin <= grain || tbb::this_task_arena::max_concurrency() == 1) {
    body(begin, end);
    return;
  }
  tbb::parallel_for(
      tbb::blocked_range<int>(begin, end, grain),
      [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); },
      tbb::simple_partitioner());
}

void RunWithThreads(int threads, const std::function<void()>& work) {
  if (threads <= 0) {
    work();
    return;
  }
  // More threads than the machine's default are a deliberate choice: raise
  // the pool's limit for the run, or oneTBB grants the default and prints a
  // warning on stderr.
  std::optional<tbb::global_control> limit;
  if (threads > tbb::info::default_concurrency()) {
    limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  }
  tbb::task_arena arena(threads);
  arena.execute(work);
}

void StartThreads() {
  const int n = tbb::info::default_concurrency();
  if (n <= 1) return;
  // Every task waits until all have started, so each runs on a thread of
  // its own: the pool has made all of them.
  std::atomic<int> started{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, 1),
      [&](const tbb::blocked_range<int>&) {
        started.fetch_add(1);
        while (started.load() < n && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
      },
      tbb::simple_partitioner());
}

int DefaultThreadCount() {
  return tbb::info::default_concurrency();
}

int CurrentThreadCount() {
  return tbb::this_task_arena::max_concurrency();
}

}  // namespace sw
