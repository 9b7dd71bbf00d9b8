// The blend methods, one row each. Every front end (the command-line tool,
// batch, the Python module, the report, the Tools panel, bash completion's
// check) reads this table; a new method is a row here and its compose
// function.
#pragma once

#include <span>
#include <string_view>

#include "engine/composition.h"
#include "engine/picture.h"

namespace sw {

// Makes the tile of `settings` from `source`. `mask` holds BuildMask's bytes
// when the method reads the mask, else it may be empty.
template <class Px>
using ComposeFunction = void (*)(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                                 const BlendMask& mask, const CompositionParams& settings,
                                 ProgressBar& bar);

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
};

// In CompositionMethod order: Methods()[m].id == m.
std::span<const MethodRow> Methods();

// The row of `method` (within 0..Methods().size() - 1), or of the one named
// `name` (nullptr for a name no method has).
const MethodRow& MethodOf(int method);
const MethodRow* FindMethod(std::string_view name);

// "paste, fade-mix, mask-edge-color or balanced-blend": the names, for
// messages and help texts.
std::string MethodNameList();

}  // namespace sw
