// The blend methods, one row each. Every front end (the command-line tool,
// batch, the Python module, the report, the Tools panel, bash completion's
// check) reads this table; a new method is a row here and its compose
// function.
#pragma once

#include <span>
#include <string_view>

#include "engine/composition.h"
#include "engine/picture.h"
#include "engine/seamcut.h"

namespace sw {

// Makes the tile of `settings` from `source`. `mask` holds BuildMask's bytes
// when the method reads the mask, else it may be empty.
template <class Px>
using ComposeFunction = void (*)(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                                 const BlendMask& mask, const CompositionParams& settings,
                                 ProgressBar& bar);

// Writes the method's own picture of its choice into `mask` (W x H), for the
// mask picture of a method that does not weigh by BuildMask's mask.
template <class Px>
using OwnMaskFunction = void (*)(BlendMask& mask, const BasicPicture<Px>& source,
                                 const CompositionParams& settings);

struct MethodRow {
  CompositionMethod id;
  std::string_view name;   // as the command line and Python spell it: "fade-mix"
  std::string_view label;  // as the window shows it: "Fade Mix"
  // Whether the compose function reads BuildMask's bytes (the W x H mask is
  // then made). A row that says false gets an empty mask when the caller
  // skips unread masks: ComposeTile reads it for every method but Paste.
  bool readsMask;
  // Whether the method keeps the detail where blocks overlap: the seam hint
  // suggests another method only when this one does not.
  bool keepsDetail;
  ComposeFunction<Colour> compose;
  ComposeFunction<Colour16> compose16;
  // One line for --help, the manual page and the Python docstring.
  std::string_view hint;
  // nullptr: the mask picture shows BuildMask's mask.
  OwnMaskFunction<Colour> ownMask = nullptr;
  OwnMaskFunction<Colour16> ownMask16 = nullptr;
  // The method at float; nullptr for one without a float form, which
  // ExecuteComposition refuses at float before it starts.
  ComposeFunction<ColourF> composeF = nullptr;
  OwnMaskFunction<ColourF> ownMaskF = nullptr;
};

// In CompositionMethod order: Methods()[m].id == m.
std::span<const MethodRow> Methods();

// The row of `method` (within 0..Methods().size() - 1), or of the one named
// `name` (nullptr for a name no method has).
const MethodRow& MethodOf(int method);
const MethodRow* FindMethod(std::string_view name);

// A float picture at 16 bits, for what reads integer pictures only (Seam
// Cut's paths, and the analyses: the tile and origin search, the verdict):
// lo..hi of the colour channels onto 0..65535, alpha's 0..1 (0 without
// alpha), clamped and rounded half away from zero; with 0..1, Narrow16's
// values. Made on every core.
Picture16 FloatTo16(const PictureF& picture, float lo = 0, float hi = 1);

// Seam Cut's cut of a float picture, which the paths read at 16 bits: made
// on a 16-bit copy of `source` that maps min(0, lowest) .. max(1, highest)
// of its colour channels onto 0..65535 (alpha clamped to 0..1), so that a
// picture within 0..1 is cut as its 16-bit copy (Narrow16) is, on the 8-bit
// route where 8 bits hold that copy, and an HDR picture or a height map
// keeps its shapes above 1 and below 0. The float tile is then
// ApplySeamCut's (engine/seamcut_float.h).
SeamCut MakeSeamCutAtFloat(const PictureF& source, const CompositionParams& settings);

// "paste, fade-mix, mask-edge-color or balanced-blend": the names, for
// messages and help texts.
std::string MethodNameList();

}  // namespace sw
