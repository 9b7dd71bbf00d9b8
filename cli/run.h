// One picture's run, the same for the one-file command and every file of a
// batch: the tile job resolved against the picture and run, and its report.
#pragma once

#include <optional>

#include "cli/options.h"
#include "io/picturefile.h"
#include "job/report.h"
#include "job/tilejob.h"

namespace sw::cli {

template <class Px>
struct Made {
  ResolvedJob resolved;
  TileOutputs<Px> outputs;
  std::optional<Json> report;  // with --report
};

// Resolves the job of `options` against `source` (which the lighting
// flattening changes) and runs it. Throws UsageError for a setting out of
// bounds for this picture; sw::Error and std::bad_alloc.
template <class Px>
Made<Px> MakeTile(const Options& options, BasicPicture<Px>& source, ProgressBar& bar);

// How the outputs are encoded: --quality, --lossy, --exr-half, the source's
// profile and its channel layout (a grey source stays grey where the format
// holds grey and the tile still is).
WriteOptions OutputWriteOptions(const Options& options, const std::vector<std::uint8_t>& icc,
                                const ChannelLayout& layout);

}  // namespace sw::cli
