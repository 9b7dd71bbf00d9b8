/*
 * Turns a resolved job and the verdict on its tile into an ordered JSON record, and that record
 * into one line of text. ReportRecord builds the settings and the seams as separate objects, hangs
 * the problem list on the seams, moves both into the record, and adds what the search found only
 * when the job searched. ReportLine then hands the record to a recursive writer that fixes the
 * spacing between items. Keys come out in the order they are inserted, because Json is the ordered
 * variant.
 */
#include "job/report.h"

#include <cmath>

#include "engine/methods.h"

namespace sw {
namespace {

// JSON has no infinity: the report spells it "inf".
Json Figure(double v) {
  if (std::isinf(v)) return "inf";
  // The library's own dump would print both NaN and infinity as null, so infinity is turned into
  // text first and null is left for a figure that has no value.
  if (std::isnan(v)) return nullptr;
  return v;
}

// The library's dump either leaves out every space or breaks lines to indent, so containers are
// walked here and only leaf values reach dump: {"tile":[64,32]} becomes {"tile": [64, 32]}.
void Write(const Json& j, std::string& out) {
  if (j.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : j.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump();
      out += ": ";
      Write(value, out);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (i > 0) out += ", ";
      Write(j[i], out);
    }
    out += ']';
  } else {
    // Strings escaped, numbers to the last digit that tells them apart;
    // bytes that are no UTF-8 (a file name) replaced, never an exception.
    out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

Json ReportRecord(const ResolvedJob& job, const TileVerdict& verdict, double seconds) {
  const CompositionParams& s = job.settings;
  const SeamScores& scores = verdict.seams;
  // A radius of 0 means different things here: lighting 0 was not flattened and becomes null,
  // while Equalize 0 is its default and stays 0. A whole Equalize radius is written as an integer,
  // 12.0 as 12, and 12.5 stays as it is.
  Json settings = {
      {"region", {s.Ox, s.Oy, s.Sx, s.Sy}},
      {"tile", {s.Dx, s.Dy}},
      {"shift", {s.Mx, s.My}},
      {"method", MethodOf(s.Method).name},
      {"pile_right", s.PileToRight},
      {"pile_lower", s.PileToLower},
      {"mask_smooth", s.MaskSmooth},
      {"polish", job.polish},
      {"flatten_lighting", job.lightingRadius > 0 ? Json(job.lightingRadius) : Json(nullptr)},
      {"equalize", !job.equalize                                ? Json(nullptr)
                   : *job.equalize == std::round(*job.equalize) ? Json(std::llround(*job.equalize))
                                                                : Json(*job.equalize)},
  };
  Json seams = {
      {"score_x", Figure(scores.scoreX)},
      {"score_y", Figure(scores.scoreY)},
      {"worst_x", Figure(scores.worstX)},
      {"worst_y", Figure(scores.worstY)},
      {"detail", Figure(scores.detail)},
      {"verdict_x", VerdictName(Verdict(scores.scoreX))},
      {"verdict_y", VerdictName(Verdict(scores.scoreY))},
      {"hint", SeamHint(scores, s.Method, job.polish)},
      {"inner_x", Figure(verdict.innerX)},
      {"inner_y", Figure(verdict.innerY)},
      {"ghosting", verdict.ghosting ? Figure(*verdict.ghosting) : Json(nullptr)},
      {"banding", Figure(verdict.banding)},
      {"verdict", verdict.Name()},
  };
  Json problems = Json::array();
  for (const TileProblem& p : verdict.problems) {
    // Axis 0 and a negative position stand for no line and become null; position 0 is a real one
    // and is kept.
    problems.push_back({
        {"problem", ProblemName(p.kind)},
        {"axis", p.axis != 0 ? Json(std::string(1, p.axis)) : Json(nullptr)},
        {"figure", Figure(p.figure)},
        {"at", p.at >= 0 ? Json(p.at) : Json(nullptr)},
        {"text", p.text},
        {"hint", p.hint},
    });
  }
  seams["problems"] = std::move(problems);
  Json record = {{"settings", std::move(settings)}, {"seams", std::move(seams)}};
  if (job.found) {
    const PeriodEstimate& e = job.found->period;
    const Findings& f = *job.found;
    // originX alone decides whether the origin is written, so whoever fills Findings must set
    // originX and originY together, as FindInPicture does.
    record["found"] = {
        {"period", e.Found() ? Json{e.x, e.y} : Json(nullptr)},
        {"confidence", Figure(e.Confidence())},
        {"origin", f.originX ? Json{*f.originX, *f.originY} : Json(nullptr)},
    };
  }
  record["seconds"] = Figure(seconds);
  return record;
}

std::string ReportLine(const Json& record) {
  std::string out;
  Write(record, out);
  out += '\n';
  return out;
}

}  // namespace sw
