#include "io/safereplace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>

#include "engine/error.h"
#include "engine/messages.h"
#include "io/fullpath.h"

namespace sw {
namespace {

[[noreturn]] void Fail(std::string_view message) {
  throw Error(message);
}

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// The named temporaries being written, for the signal handler. An entry
// points at a string that lives while the entry is set.
constexpr int kSlots = 16;
std::atomic<const char*> gTemporaries[kSlots];

int Register(const char* name) {
  for (int i = 0; i < kSlots; ++i) {
    const char* expected = nullptr;
    if (gTemporaries[i].compare_exchange_strong(expected, name)) return i;
  }
  return -1;  // more at once than any caller writes: only the signal clean-up misses it
}

void Unregister(int& slot) {
  if (slot >= 0) gTemporaries[slot].store(nullptr);
  slot = -1;
}

void RemoveTemporariesAndStop(int sig) {
  for (auto& entry : gTemporaries) {
    if (const char* name = entry.load()) unlink(name);
  }
  // SA_RESETHAND has put the default action back; the signal is blocked
  // until this returns, and then ends the process as it would have.
  raise(sig);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the links of a name that does not exist to the name to create: the
// name itself, or the missing end of a dangling link. False for a loop.
bool FollowDangling(std::string& name) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return false;  // appeared meanwhile: not ours to guess about
    std::string to(PATH_MAX, '\0');
    const ssize_t n = readlink(name.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return false;
    to.resize(static_cast<std::size_t>(n));
    name = to[0] == '/' ? to : FolderOf(name) + to;
  }
  return false;
}

mode_t CurrentUmask() {
  // umask() cannot be read without being set; /proc shows it without
  // touching the process state.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// Six characters for a hidden name beside the target.
std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string s(6, 'X');
  for (char& c : s) c = kChars[device() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& path, const ReplaceOptions& options)
    : cannotCreate_(msg::Format(msg::kCannotCreateFile, FullPath(path))) {
  if (path.empty()) Fail(cannotCreate_);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail(cannotCreate_);
    // A write-protected file is not replaced behind its owner's back.
    if (access(path.c_str(), W_OK) != 0) Fail(cannotCreate_);
    if (!S_ISREG(st.st_mode)) {
      if (options.neverBlock && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) Fail(cannotCreate_);
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | (options.neverBlock ? O_NONBLOCK : 0));
      if (fd_ < 0) Fail(cannotCreate_);
      direct_ = true;
      return;
    }
    // A symbolic link stays a link: the file it names is the one replaced.
    char* resolved = realpath(path.c_str(), nullptr);
    target_ = resolved != nullptr ? resolved : path;
    std::free(resolved);
    existed_ = true;
    old_ = st;
  } else {
    // A loop of links, a file where a folder should be, a folder we may not
    // search: nothing can be created there.
    if (errno != ENOENT) Fail(cannotCreate_);
    target_ = path;
    if (!FollowDangling(target_)) Fail(cannotCreate_);
  }
  folder_ = FolderOf(target_);

  // The unnamed temporary needs /proc to be linked in by an ordinary user.
  if (options.unnamedTemporary && access("/proc/self/fd", X_OK) == 0) {
    const std::string folder = folder_.empty() ? "." : folder_;
    fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);  // the umask applies
    unnamed_ = fd_ >= 0;
  }
  if (fd_ < 0) {
    // Short enough that the added characters never make an over-long name.
    const std::string name = target_.substr(folder_.size());
    std::string temp = folder_ + "." + name.substr(0, 200) + ".XXXXXX";
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(cannotCreate_);
    tempName_ = std::move(temp);
    slot_ = Register(tempName_.c_str());
  }
}

FileReplacement::~FileReplacement() {
  if (!committed_) Discard();
  DropOld();
}

void FileReplacement::Discard() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tempName_.empty()) unlink(tempName_.c_str());
  Unregister(slot_);
}

void FileReplacement::Finish() {
  if (finished_) return;
  if (!direct_) {
    if (existed_) {
      // After the writes, which clear setgid/setuid; owner and group before
      // the mode, as changing them clears those bits too. Each only where
      // the saver may: the kernel drops setgid for a group we are not in.
      if (fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
        [[maybe_unused]] const int ignored = fchown(fd_, static_cast<uid_t>(-1), old_.st_gid);
      }
      fchmod(fd_, old_.st_mode & 07777);
    } else if (!unnamed_) {
      fchmod(fd_, 0666 & ~CurrentUmask());  // mkostemp made it 0600
    }
  }
  if (unnamed_) {
    // Every close() reports what the file system deferred; a duplicate stays
    // open to link the file in by.
    const int keep = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    const int closed = close(fd_);
    fd_ = keep;
    if (keep < 0 || closed != 0) Fail(msg::kStreamWrite);
  } else {
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) Fail(msg::kStreamWrite);
  }
  finished_ = true;
}

void FileReplacement::LinkUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (!existed_) {
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
    if (errno != EEXIST) Fail(cannotCreate_);
  }
  // link() does not replace a name: link under a fresh hidden one, then
  // rename that over the target.
  const std::string name = target_.substr(folder_.size());
  for (int attempt = 0;; ++attempt) {
    tempName_ = folder_ + "." + name.substr(0, 200) + "." + RandomSuffix();
    slot_ = Register(tempName_.c_str());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempName_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    const int error = errno;
    Unregister(slot_);
    tempName_.clear();
    if (error != EEXIST || attempt == 100) Fail(cannotCreate_);
  }
  if (rename(tempName_.c_str(), target_.c_str()) != 0) Fail(cannotCreate_);
  Unregister(slot_);
  tempName_.clear();
}

void FileReplacement::Commit() {
  Finish();
  if (committed_) return;
  if (!direct_) {
    if (unnamed_) {
      LinkUnnamed();
    } else if (rename(tempName_.c_str(), target_.c_str()) != 0) {
      Fail(cannotCreate_);
    } else {
      Unregister(slot_);
      tempName_.clear();
    }
  }
  committed_ = true;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool FileReplacement::KeepOld() {
  if (direct_ || !existed_ || !oldName_.empty()) return true;
  const std::string name = target_.substr(folder_.size());
  for (int attempt = 0; attempt <= 100; ++attempt) {
    oldName_ = folder_ + "." + name.substr(0, 200) + "." + RandomSuffix();
    oldSlot_ = Register(oldName_.c_str());
    if (link(target_.c_str(), oldName_.c_str()) == 0) return true;
    const int error = errno;
    Unregister(oldSlot_);
    oldName_.clear();
    if (error != EEXIST) break;
  }
  return false;
}

void FileReplacement::TakeBack() noexcept {
  if (!committed_ || direct_) return;
  if (!existed_) {
    unlink(target_.c_str());
  } else if (!oldName_.empty() && rename(oldName_.c_str(), target_.c_str()) == 0) {
    Unregister(oldSlot_);
    oldName_.clear();
  }
}

void FileReplacement::DropOld() noexcept {
  if (oldName_.empty()) return;
  unlink(oldName_.c_str());
  Unregister(oldSlot_);
  oldName_.clear();
}

void ReplaceFileSafely(const std::string& path, const std::function<void(int fd)>& write,
                       const ReplaceOptions& options) {
  FileReplacement replacement(path, options);
  write(replacement.Fd());
  replacement.Commit();
}

void ReplaceFileSafely(const std::string& path, const std::function<void(int fd)>& write) {
  ReplaceFileSafely(path, write, ReplaceOptions{});
}

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndStop;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : signals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESETHAND;
  for (int sig : signals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep theirs
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace sw
