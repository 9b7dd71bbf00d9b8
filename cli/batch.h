// seamwright-cli batch: one tile for every picture of many files and folders,
// on every core.
#pragma once

#include <string>
#include <vector>

namespace sw::cli {

// Runs `seamwright-cli batch ARGS...` (ARGS without "batch") and returns the
// exit status: 0 when every file was made or skipped, 1 when any failed, 2 for
// bad arguments.
int RunBatch(const std::vector<std::string>& args);

// Called before any thread is started: the batch's jobs share one malloc
// arena, so the memory one file gave back serves the next on any thread
// instead of staying with the thread that freed it (each thread's arena would
// keep its own peak, and --memory could not bound the sum).
void PrepareBatch();

}  // namespace sw::cli
