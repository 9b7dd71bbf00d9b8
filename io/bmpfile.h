// BMP files: reading any common form into a picture, writing a picture as a
// 24-bit file. Failures throw sw::Error with the program's own messages; a
// file name in a message is the full path (a relative name is shown joined to
// the working folder).
#pragma once

#include <string>

#include "engine/picture.h"
#include "io/readoptions.h"
#include "io/safereplace.h"

namespace sw {

// Reads the named file into `picture`. On any failure `picture` keeps what it
// held and sw::Error carries the message: "ﾌｧｲﾙ %s は開けません" when the file
// cannot be opened (a folder included), "ｽﾄﾘｰﾑからの読み込みｴﾗｰ" when the file
// or its pixel data is cut short, "ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です" when it is no BMP
// file of a form we read (an empty file, or a width or height of 0, included),
// "ｼｽﾃﾑ ﾘｿｰｽが足りません" when the picture is too large for the memory there is
// or, from compressed data, larger than `options.maxPixels`. A pipe or device
// is read as far as its headers claim, unless `options` refuse it ("ﾌｧｲﾙ %s
// は開けません"). bmpfile.cpp lists the forms read and the choices made where
// files leave room.
void ReadBmpFile(const std::string& path, Picture& picture, const ReadOptions& options = {});

// Writes `picture` as a 24-bit bottom-up BMP file through ReplaceFileSafely
// (safereplace.h): the target is replaced only when the whole write
// succeeded, so a failed save never destroys the file that was there; a new
// file gets 0666 less the umask. A device or pipe (say /dev/stdout) is written
// straight to, unless `options` refuse it.
// Failures: "ﾌｧｲﾙ %s を作成できません" when the file cannot be created (missing
// folder, folder not writable, target a folder or write-protected),
// "ｽﾄﾘｰﾑへの書き込みｴﾗｰ" when writing fails (a full disk, the file size
// limit), "ｼｽﾃﾑ ﾘｿｰｽが足りません" when the row buffer cannot be had, and
// "ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です" for an empty picture, which no caller passes and
// which would not read back.
void WriteBmpFile(const std::string& path, const Picture& picture,
                  const ReplaceOptions& options = {});

}  // namespace sw
