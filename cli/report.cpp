/*
 * Builds the JSON record of a run by appending text to one string, in a fixed key order. Small
 * helpers render numbers, strings, booleans and integer lists as JSON values, so the main function
 * only supplies keys, commas and braces. The optional findings and verdict arrive as pointers, and
 * null leaves their keys out. The overload taking a verdict forwards to the main one.
 */
#include "cli/report.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace sw::cli {
namespace {

std::string Number(double v) {
  // JSON has no literal for infinity or NaN, so they become a string and null. Finite values keep
  // six significant digits: 12.3456789 gives 12.3457.
  if (std::isinf(v)) return "\"inf\"";
  if (std::isnan(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes (UTF-8) as they are.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass the control character test
    // below, so the comparison is made unsigned.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

const char* Bool(bool b) {
  return b ? "true" : "false";
}

}  // namespace

std::string_view MethodName(int method) {
  switch (method) {
    case MethodPaste:
      return "paste";
    case MethodMaskEdgeColor:
      return "mask-edge-color";
    case MethodBalancedBlend:
      return "balanced-blend";
    // Covers every value without a case above, so an unknown method is also reported as fade-mix.
    default:
      return "fade-mix";
  }
}

std::string ReportJson(const CompositionParams& s, bool polish, const SeamScores& scores,
                       double seconds, const Findings* found, const TileVerdict* verdict) {
  auto list = [](std::initializer_list<int> values) {
    std::string out = "[";
    // Before the first value out holds just the bracket, so size 1 means no comma: 3 and 4 give
    // [3, 4].
    for (int v : values) out += (out.size() > 1 ? ", " : "") + std::to_string(v);
    return out + "]";
  };
  std::string out = "{\"settings\": {";
  out += "\"region\": " + list({s.Ox, s.Oy, s.Sx, s.Sy});
  out += ", \"tile\": " + list({s.Dx, s.Dy});
  out += ", \"shift\": " + list({s.Mx, s.My});
  out += ", \"method\": " + Quoted(MethodName(s.Method));
  // One operand must be a std::string, since Bool returns a const char* and two pointers cannot be
  // added.
  out += std::string(", \"pile_right\": ") + Bool(s.PileToRight);
  out += std::string(", \"pile_lower\": ") + Bool(s.PileToLower);
  out += ", \"mask_smooth\": " + std::to_string(s.MaskSmooth);
  out += std::string(", \"polish\": ") + Bool(polish) + "}";
  out += ", \"seams\": {";
  out += "\"score_x\": " + Number(scores.scoreX);
  out += ", \"score_y\": " + Number(scores.scoreY);
  out += ", \"worst_x\": " + Number(scores.worstX);
  out += ", \"worst_y\": " + Number(scores.worstY);
  out += ", \"detail\": " + Number(scores.detail);
  out += ", \"verdict_x\": " + Quoted(VerdictName(Verdict(scores.scoreX)));
  out += ", \"verdict_y\": " + Quoted(VerdictName(Verdict(scores.scoreY)));
  out += ", \"hint\": " + Quoted(SeamHint(scores, s.Method, polish));
  // These keys join the still open seams object; the brace after this block closes it with or
  // without a verdict.
  if (verdict != nullptr) {
    const TileVerdict& v = *verdict;
    out += ", \"inner_x\": " + Number(v.innerX);
    out += ", \"inner_y\": " + Number(v.innerY);
    out += ", \"ghosting\": " + (v.ghosting ? Number(*v.ghosting) : std::string("null"));
    out += ", \"banding\": " + Number(v.banding);
    out += ", \"verdict\": " + Quoted(v.Name());
    out += ", \"problems\": [";
    for (std::size_t i = 0; i < v.problems.size(); ++i) {
      const TileProblem& p = v.problems[i];
      out += i > 0 ? ", {" : "{";
      out += "\"problem\": " + Quoted(ProblemName(p.kind));
      out += ", \"axis\": " + (p.axis != 0 ? Quoted(std::string(1, p.axis)) : std::string("null"));
      out += ", \"figure\": " + Number(p.figure);
      out += ", \"at\": " + (p.at >= 0 ? std::to_string(p.at) : std::string("null"));
      out += ", \"text\": " + Quoted(p.text);
      out += ", \"hint\": " + Quoted(p.hint) + "}";
    }
    out += "]";
  }
  out += "}";
  if (found != nullptr) {
    const PeriodEstimate& e = found->period;
    out += ", \"found\": {\"period\": " + (e.Found() ? list({e.x, e.y}) : std::string("null"));
    out += ", \"confidence\": " + Number(e.Confidence());
    // Only originX is tested, so whoever sets it must set originY too.
    out += ", \"origin\": " +
           (found->originX ? list({*found->originX, *found->originY}) : std::string("null")) + "}";
  }
  out += ", \"seconds\": " + Number(seconds) + "}\n";
  return out;
}

std::string ReportJson(const CompositionParams& settings, bool polish, const TileVerdict& verdict,
                       double seconds, const Findings* found) {
  return ReportJson(settings, polish, verdict.seams, seconds, found, &verdict);
}

}  // namespace sw::cli
