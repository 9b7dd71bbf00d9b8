#include "engine/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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
  tbb::task_arena arena(threads);
  arena.execute(work);
}

int DefaultThreadCount() {
  return tbb::info::default_concurrency();
}

int CurrentThreadCount() {
  return tbb::this_task_arena::max_concurrency();
}

}  // namespace sw
