/*
 * Resolves a job against its picture, runs it and attaches a report, and maps command options to
 * encoder settings.
 */
#include "cli/run.h"

#include <string>

namespace sw::cli {

template <class Px>
Made<Px> MakeTile(const Options& options, BasicPicture<Px>& source, ProgressBar& bar) {
  Made<Px> made;
  try {
    made.resolved = Resolve(options.job, source);
  } catch (const SettingError& e) {
    // Only Resolve is inside the try, so exceptions from Run pass through unchanged.
    throw UsageError(SettingMessage(e), false);
  }
  made.outputs = Run(source, options.job, made.resolved, bar);
  // Without a verdict the report stays empty.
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

// The template body is in this source file, so other files can link only against the pixel types
// instantiated here.
template Made<Colour> MakeTile(const Options&, Picture&, ProgressBar&);
template Made<Colour16> MakeTile(const Options&, Picture16&, ProgressBar&);
template Made<ColourF> MakeTile(const Options&, PictureF&, ProgressBar&);

}  // namespace sw::cli
