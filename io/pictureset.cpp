/*
 * Encodes each picture into its own FileReplacement, then commits them in index order, undoing the
 * earlier commits if a later one throws.
 */
#include "io/pictureset.h"

#include <memory>

namespace sw {

std::vector<WriteResult> WritePictureSet(const std::vector<PictureOutput>& outputs,
                                         const std::function<void(std::size_t)>& beforeEach) {
  std::vector<std::unique_ptr<FileReplacement>> files;
  files.reserve(outputs.size());
  for (const PictureOutput& o : outputs)
    files.push_back(std::make_unique<FileReplacement>(o.path, o.options.replace));
  // Sized now because encode stores by index: with three outputs and only the first Direct, the
  // passes below run 1, 2, 0.
  std::vector<WriteResult> results(outputs.size());
  auto encode = [&](std::size_t i) {
    const PictureFormat format = FormatForWriting(outputs[i].path);
    results[i] = std::visit(
        [&](const auto* picture) {
          return EncodePictureToFd(files[i]->Fd(), format, *picture, outputs[i].options);
        },
        outputs[i].picture);
    files[i]->Finish();
  };
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i]->Direct()) encode(i);
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i]->Direct()) encode(i);
  for (auto& f : files) f->KeepOld();
  std::size_t placed = 0;
  try {
    for (; placed < files.size(); ++placed) {
      if (beforeEach) beforeEach(placed);
      files[placed]->Commit();
    }
  } catch (...) {
    // `placed` is still the index whose beforeEach or Commit threw, so that one is left out: a
    // throw at 2 takes back 0 and 1.
    for (std::size_t i = 0; i < placed; ++i) files[i]->TakeBack();
    throw;  // the kept names go with the replacements
  }
  for (auto& f : files) f->DropOld();
  return results;
}

}  // namespace sw
