// The report of a tile job: one record, the same for the command-line tool's
// --report, each line of batch's --report and the Python module's
// report=True. Its keys are documented in seamwright-cli(1) and described by
// job/report.schema.json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/seams.h"
#include "engine/verdict.h"
#include "job/tilejob.h"

namespace sw {

using Json = nlohmann::ordered_json;

// {"settings": {"region": [Ox, Oy, Sx, Sy], "tile": [Dx, Dy], "shift": [Mx, My],
//               "method": "fade-mix", "pile_right": true, "pile_lower": true,
//               "mask_smooth": 30, "polish": false, "flatten_lighting": null,
//               "equalize": null},
//  "seams": {"score_x": ..., "score_y": ..., "worst_x": ..., "worst_y": ...,
//            "detail": ..., "verdict_x": "invisible", "verdict_y": "faint",
//            "hint": "y seam faint: try ...",
//            "inner_x": ..., "inner_y": ..., "ghosting": ... or null,
//            "banding": ..., "verdict": "clean" or the worst problem's name,
//            "problems": [{"problem": "interior seam", "axis": "x",
//                          "figure": 3.1, "at": 448, "text": "...",
//                          "hint": "..."}, ...]},
//  "found": {"period": [Px, Py], "confidence": ..., "origin": [Ox, Oy]},
//  "seconds": ...}
// An infinite figure is the string "inf"; "hint" is "" when both seams are
// invisible. "flatten_lighting" is the lighting blur's radius, null when the
// lighting was kept; "equalize" is Equalize's blur radius, 0 for its default
// (the lowest harmonics), null when it did not run. `seconds` is the
// engine's run (composition and polish). "found" is there only when the job
// looked (tile or origin automatic): the texture's period (null where it has
// none), how sure that is (0..1, the lower of the axes), and the origin
// chosen (null unless the origin was automatic). The keys from inner_x on
// are the full verdict (engine/verdict.h): problems worst first, "axis" and
// "at" null where a problem has no line, "ghosting" null when it was not
// measured.
Json ReportRecord(const ResolvedJob& job, const TileVerdict& verdict, double seconds);

// The record as one line of text (", " and ": " between items), ending in a
// newline.
std::string ReportLine(const Json& record);

}  // namespace sw
