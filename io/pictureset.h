// Several pictures written as one: every file goes to its temporary first,
// and the files named are replaced only once all were written, so a failure
// anywhere (a full disk, a folder not writable, a picture too large for its
// format) leaves every one of them as it was. The maps of a material are
// saved this way: a set half old and half new would be out of register.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "engine/picture.h"
#include "io/picturefile.h"
#include "io/safereplace.h"

namespace sw {

using PictureRef = std::variant<const Picture*, const Picture16*, const PictureF*>;

struct PictureOutput {
  std::string path;  // written in the format FormatForWriting gives it
  PictureRef picture;
  WriteOptions options;  // its `replace` too
};

// Writes every output, all or nothing; a result per output, in their order.
// Throws what WritePicture throws (and bad_alloc); nothing is replaced then.
// A device or pipe (written straight to, nothing to take back) is written
// last, once every file was. The files are put in place one after another,
// each old one kept aside until all stand: should putting one in place fail
// (its name taken meanwhile, say), those already replaced get their old
// content back and new names go again. `beforeEach` (for tests) is called
// with an output's index just before it is put in place.
std::vector<WriteResult> WritePictureSet(
    const std::vector<PictureOutput>& outputs,
    const std::function<void(std::size_t)>& beforeEach = nullptr);

}  // namespace sw
