// seamwright-cli's own texts, in English like its usage text. Each %s is
// filled in turn (the tool fills them left to right, never inside a filled-in
// value). The program's messages (file and memory failures) are the window's,
// in engine/messages.h.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace sw::cli::text {

inline constexpr std::string_view kOutOfBounds = "%s: %s = %s is out of bounds (%s)";
inline constexpr std::string_view kBadValue = "%s: '%s' is not %s";
inline constexpr std::string_view kUnknownOption = "unknown option '%s'";
inline constexpr std::string_view kMissingValue = "%s needs a value";
inline constexpr std::string_view kNoValue = "%s takes no value";
inline constexpr std::string_view kExtraArgument = "unexpected argument '%s' (one SOURCE only)";
inline constexpr std::string_view kNoSource = "no SOURCE picture given";
inline constexpr std::string_view kNoTile = "no tile file given (-o TILE)";
inline constexpr std::string_view kGridWithoutPreview = "--preview-grid needs --preview-output";
inline constexpr std::string_view kEmptyFileName = "%s: the file name is empty";
inline constexpr std::string_view kTwoStandardOutputs =
    "only one output can be '-' (standard output)";
inline constexpr std::string_view kReportToStandardOutput =
    "--report writes standard output, which an output '-' already does (give --report=FILE)";
inline constexpr std::string_view kRangeWithoutAuto = "--tile-range needs --tile auto";
inline constexpr std::string_view kRangeOrder =
    "--tile-range: the smallest size %s is more than the largest %s";
inline constexpr std::string_view kTerminalOutput =
    "%s: a picture is not written to a terminal (redirect standard output)";
inline constexpr std::string_view kUsageHint = "Try 'seamwright-cli --help' for more information.";

// Fills the %s of `pattern` left to right; a filled-in value is never searched
// again, so a file name holding "%s" stays as it is.
inline std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace sw::cli::text
