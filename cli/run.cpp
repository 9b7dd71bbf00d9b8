#include "cli/run.h"

#include <string>

#include "engine/methods.h"

namespace sw::cli {
namespace {

// The first setting of the job that has no float form yet, as given.
const char* NotAtFloat(const TileJob& job) {
  if (MethodOf(job.method).composeF == nullptr) return "--method seam-cut";
  return nullptr;
}

}  // namespace

template <class Px>
Made<Px> MakeTile(const Options& options, BasicPicture<Px>& source, ProgressBar& bar) {
  Made<Px> made;
  if constexpr (BasicPicture<Px>::kFloat) {
    // Refused before any work, as a setting this picture cannot take.
    if (const char* refused = NotAtFloat(options.job)) {
      throw UsageError(std::string(refused) + ": not for float (OpenEXR) pictures yet", false);
    }
  }
  try {
    made.resolved = Resolve(options.job, source);
  } catch (const SettingError& e) {
    throw UsageError(SettingMessage(e), false);
  }
  made.outputs = Run(source, options.job, made.resolved, bar);
  if (made.outputs.verdict) {
    made.report = ReportRecord(made.resolved, *made.outputs.verdict, made.outputs.seconds);
  }
  return made;
}

WriteOptions OutputWriteOptions(const Options& options, const std::vector<std::uint8_t>& icc,
                                const ChannelLayout& layout) {
  WriteOptions w;
  if (options.quality) w.jpegQuality = w.webpQuality = *options.quality;
  w.webpLossless = !options.lossy;
  w.exrHalf = options.exrHalf;
  w.iccProfile = icc;
  w.layout = layout;
  return w;
}

template Made<Colour> MakeTile(const Options&, Picture&, ProgressBar&);
template Made<Colour16> MakeTile(const Options&, Picture16&, ProgressBar&);
template Made<ColourF> MakeTile(const Options&, PictureF&, ProgressBar&);

}  // namespace sw::cli
