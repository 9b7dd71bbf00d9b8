// seamwright-cli's --report: a JSON record of the run, so pipelines can gate
// on the seam scores.
#pragma once

#include <string>
#include <string_view>

#include "cli/automatic.h"
#include "engine/composition.h"
#include "engine/seams.h"
#include "engine/verdict.h"

namespace sw::cli {

// The method's command-line name ("fade-mix", ...).
std::string_view MethodName(int method);

// One JSON object, ending in a newline:
//   {"settings": {"region": [Ox, Oy, Sx, Sy], "tile": [Dx, Dy], "shift": [Mx, My],
//                 "method": "fade-mix", "pile_right": true, "pile_lower": true,
//                 "mask_smooth": 30, "polish": false},
//    "seams": {"score_x": ..., "score_y": ..., "worst_x": ..., "worst_y": ...,
//              "detail": ..., "verdict_x": "invisible", "verdict_y": "faint",
//              "hint": "y seam faint: try ...",
//              "inner_x": ..., "inner_y": ..., "ghosting": ... or null,
//              "banding": ..., "verdict": "clean" or the worst problem's name,
//              "problems": [{"problem": "interior seam", "axis": "x",
//                            "figure": 3.1, "at": 448, "text": "...",
//                            "hint": "..."}, ...]},
//    "found": {"period": [Px, Py], "confidence": ..., "origin": [Ox, Oy]},
//    "seconds": ...}
// An infinite figure is the string "inf"; "hint" is "" when both seams are
// invisible. `seconds` is the engine's run (composition and polish). "found"
// is there only with `found` (--tile auto, --origin auto): the texture's
// period (null where it has none), how sure that is (0..1, the lower of the
// axes), and the origin chosen (null without --origin auto). The keys from
// inner_x on are the full verdict (engine/verdict.h): problems worst first,
// "axis" and "at" null where a problem has no line; ghosting null when it was
// not measured. Without a verdict they are left out.
std::string ReportJson(const CompositionParams& settings, bool polish, const SeamScores& scores,
                       double seconds, const Findings* found = nullptr,
                       const TileVerdict* verdict = nullptr);
// The same from a verdict (its seam scores and the rest).
std::string ReportJson(const CompositionParams& settings, bool polish, const TileVerdict& verdict,
                       double seconds, const Findings* found = nullptr);

}  // namespace sw::cli
