// Replacing a file safely, shared by every picture writer.
//
// The new content goes to a temporary file in the target's folder and takes
// the target's place only once complete, so a failed or interrupted save never
// leaves a half-written target. The temporary is unnamed (O_TMPFILE, linked in
// when complete) where the file system has it, so even a killed save leaves
// nothing behind; elsewhere it is a hidden ".NAME.XXXXXX" beside the target,
// removed on every failure and, once RemoveTemporariesOnSignals() is called,
// on SIGINT, SIGTERM and SIGHUP too.
//
// What a replaced file keeps: its permission bits, its setgid/setuid bits and
// its group where the saver may set them (its owner only when root saves).
// A symbolic link keeps pointing at its file, which is the one replaced; a
// dangling link is written through (the file it names is created); a loop of
// links cannot be created. A device or a pipe (/dev/stdout, say) has nothing
// to keep and is written straight to.
//
// The accepted trade-off: replacing gives the target a new inode, so a file
// with several hard links stops sharing its content: the name saved to gets
// the new content, the other names keep the old. Writing in place would keep
// the links but destroy the old content when the save fails half way.
//
// No fsync: the aim is to survive a failing write (a full disk, a size limit),
// not a power cut, and flushing a large file would cost more than the save;
// close() still reports errors that a file system delays.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace sw {

struct ReplaceOptions {
  // Never wait on another process: a pipe (whose opening waits for a reader)
  // is refused ("ﾌｧｲﾙ %s を作成できません") and a device is opened without
  // waiting. The window must never block.
  bool neverBlock = false;
  // False makes the named temporary be used even where an unnamed one could
  // be had (the tests use it to try the fallback).
  bool unnamedTemporary = true;
};

// Writes the file at `path` through `write`, which gets a descriptor open for
// writing (seekable when the target is a regular file, positioned at 0) and
// throws sw::Error on failure. Failures: "ﾌｧｲﾙ %s を作成できません" when the
// file cannot be created (missing folder, folder not writable, target a
// folder, write-protected, a loop of links), "ｽﾄﾘｰﾑへの書き込みｴﾗｰ" when
// writing or closing fails (a full disk, the file size limit), and whatever
// `write` throws. The target is untouched on every failure.
void ReplaceFileSafely(const std::string& path, const std::function<void(int fd)>& write);
void ReplaceFileSafely(const std::string& path, const std::function<void(int fd)>& write,
                       const ReplaceOptions& options);

// The two halves of ReplaceFileSafely, for a caller that writes several files
// and replaces them only when all were written: construct (resolves the
// target and opens the temporary; throws the create message), write to Fd(),
// Finish() (closes and checks; throws the write message), then Commit() each
// (puts each in place). Destroying one that was not committed discards its
// temporary and leaves the target as it was.
class FileReplacement {
 public:
  explicit FileReplacement(const std::string& path, const ReplaceOptions& options = {});
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  int Fd() const { return fd_; }
  // A device or a pipe, written straight to: there is nothing to commit.
  bool Direct() const { return direct_; }
  void Finish();
  void Commit();

  // For a caller that puts several files in place and must be able to take
  // them back when a later one fails: KeepOld() before Commit() keeps the old
  // file under a hidden name beside it (a hard link: nothing is copied);
  // after Commit(), TakeBack() puts the old file back (or, where there was
  // none, removes the new one), and DropOld() removes the kept name once the
  // set stands. KeepOld() is false when the old file could not be kept (a
  // file system without hard links): TakeBack() then leaves the new file.
  bool KeepOld();
  void TakeBack() noexcept;
  void DropOld() noexcept;

 private:
  void Discard() noexcept;
  void LinkUnnamed();

  std::string cannotCreate_;
  std::string target_;  // links resolved
  std::string folder_;  // the target's folder, "" or ending in '/'
  int fd_ = -1;
  bool direct_ = false;
  bool unnamed_ = false;
  bool existed_ = false;
  bool finished_ = false;
  bool committed_ = false;
  struct stat old_ {};
  std::string tempName_;  // the named temporary, when there is one
  int slot_ = -1;         // its place in the list removed on a signal
  std::string oldName_;   // the old file kept by KeepOld()
  int oldSlot_ = -1;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the named temporaries being written,
// then end the process as the signal would (signals ignored at start-up stay
// ignored). For a program that does not catch those signals itself: the
// command-line tool.
void RemoveTemporariesOnSignals();

}  // namespace sw
