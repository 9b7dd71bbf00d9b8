// The safe-replace step every writer shares: what a failed, killed or
// interrupted save leaves, links, and the bits a replaced file keeps. Signals
// are real ones, raised in a child process in the middle of its write.
#include "io/safereplace.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "support/messages.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteText(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}
void PutText(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

using swtest::MessageOf;

// Every case runs with the unnamed temporary and with the named fallback.
class SafeReplace : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { options_.unnamedTemporary = GetParam(); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  // Names in the folder, so that a left-over temporary file shows.
  std::vector<std::string> Listing() const { return scratch_.Listing(); }
  void Replace(const std::string& path, const std::string& text) {
    sw::ReplaceFileSafely(
        path, [&](int fd) { PutText(fd, text); }, options_);
  }
  // Runs `write` as the writer of a save of `path` in a child process;
  // returns the signal that ended the child (0 when it exited).
  int SaveInChild(const std::string& path, const std::function<void(int)>& write,
                  bool cleanUpOnSignals) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (cleanUpOnSignals) sw::RemoveTemporariesOnSignals();
      try {
        sw::ReplaceFileSafely(path, write, options_);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  swtest::ScratchFolder scratch_{"safe-replace"};
  const fs::path& dir_ = scratch_.Path();
  sw::ReplaceOptions options_;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, SafeReplace, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "Named";
                         });

TEST_P(SafeReplace, ReplacesWholeAndTheWriterGetsASeekableFileAtItsStart) {
  const std::string file = Path("tile.bmp");
  WriteText(file, std::string(5000, 'x'));
  sw::ReplaceFileSafely(
      file,
      [&](int fd) {
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
        PutText(fd, "new?");
        ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);  // seekable: a writer may patch its header
        PutText(fd, "!");
      },
      options_);
  EXPECT_EQ(ReadAll(file), "new!");
  EXPECT_EQ(Listing(), std::vector<std::string>{"tile.bmp"});
}

// While the unnamed temporary is written there is nothing to see (and so
// nothing a kill could leave behind).
TEST_P(SafeReplace, WhileWritingTheFolderShowsOnlyWhatWasThere) {
  if (!GetParam()) GTEST_SKIP() << "the named temporary shows by design";
  WriteText(Path("tile.bmp"), "old");
  std::vector<std::string> during;
  sw::ReplaceFileSafely(
      Path("tile.bmp"),
      [&](int fd) {
        PutText(fd, "new");
        during = Listing();
      },
      options_);
  EXPECT_EQ(during, std::vector<std::string>{"tile.bmp"});
  EXPECT_EQ(ReadAll(Path("tile.bmp")), "new");
}

TEST_P(SafeReplace, AWriterThatFailsLeavesTheOldFileAndNoTemporary) {
  const std::string file = Path("tile.bmp");
  WriteText(file, "old content");
  EXPECT_EQ(MessageOf([&] {
              sw::ReplaceFileSafely(
                  file,
                  [](int fd) {
                    PutText(fd, "half");
                    throw sw::Error(sw::msg::kStreamWrite);
                  },
                  options_);
            }),
            sw::msg::kStreamWrite);
  EXPECT_EQ(ReadAll(file), "old content");
  EXPECT_EQ(Listing(), std::vector<std::string>{"tile.bmp"});
}

// A save killed mid-write: the unnamed temporary vanishes with the process.
TEST_P(SafeReplace, AKilledSaveLeavesNothingBehind) {
  if (!GetParam()) GTEST_SKIP() << "nothing removes a named temporary on SIGKILL";
  const std::string file = Path("tile.bmp");
  WriteText(file, "old content");
  const int sig = SaveInChild(
      file,
      [](int fd) {
        PutText(fd, std::string(1 << 20, 'n'));
        kill(getpid(), SIGKILL);
      },
      false);
  EXPECT_EQ(sig, SIGKILL);
  EXPECT_EQ(ReadAll(file), "old content");
  EXPECT_EQ(Listing(), std::vector<std::string>{"tile.bmp"});
}

// Ctrl-C, SIGTERM and a closed terminal mid-write: the temporary is removed
// (the named one by the handler) and the process still ends by the signal.
TEST_P(SafeReplace, AnInterruptedSaveLeavesNothingBehind) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string file = Path("tile.bmp");
    WriteText(file, "old content");
    const int ended = SaveInChild(
        file,
        [sig](int fd) {
          PutText(fd, std::string(1 << 20, 'n'));
          kill(getpid(), sig);
        },
        true);
    EXPECT_EQ(ended, sig) << strsignal(sig);
    EXPECT_EQ(ReadAll(file), "old content") << strsignal(sig);
    EXPECT_EQ(Listing(), std::vector<std::string>{"tile.bmp"}) << strsignal(sig);
  }
}

// ---- Links. ----

TEST_P(SafeReplace, ADanglingLinkIsWrittenThrough) {
  fs::create_directory(Path("real"));
  fs::create_symlink("real/tile.bmp", Path("link.bmp"));    // relative to the link's folder
  fs::create_symlink(Path("link.bmp"), Path("outer.bmp"));  // a chain, absolute
  Replace(Path("outer.bmp"), "new");
  EXPECT_TRUE(fs::is_symlink(Path("outer.bmp")));
  EXPECT_TRUE(fs::is_symlink(Path("link.bmp")));
  EXPECT_EQ(ReadAll(Path("real/tile.bmp")), "new");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"link.bmp", "outer.bmp", "real"}));
}

TEST_P(SafeReplace, ALinkToAnExistingFileStaysALink) {
  WriteText(Path("real.bmp"), "old");
  fs::create_symlink("real.bmp", Path("link.bmp"));
  Replace(Path("link.bmp"), "new");
  EXPECT_TRUE(fs::is_symlink(Path("link.bmp")));
  EXPECT_EQ(ReadAll(Path("real.bmp")), "new");
}

TEST_P(SafeReplace, ALoopOfLinksCannotBeCreated) {
  fs::create_symlink("b.bmp", Path("a.bmp"));
  fs::create_symlink("a.bmp", Path("b.bmp"));
  fs::create_symlink("self.bmp", Path("self.bmp"));
  for (const char* name : {"a.bmp", "self.bmp"}) {
    EXPECT_EQ(MessageOf([&] { Replace(Path(name), "new"); }),
              sw::msg::Format(sw::msg::kCannotCreateFile, Path(name)));
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.bmp", "b.bmp", "self.bmp"}));
  EXPECT_TRUE(fs::is_symlink(Path("a.bmp")));
}

// The accepted trade-off of replacing: a second hard link keeps the old content.
TEST_P(SafeReplace, AHardLinkKeepsTheOldContent) {
  WriteText(Path("tile.bmp"), "old");
  fs::create_hard_link(Path("tile.bmp"), Path("other.bmp"));
  Replace(Path("tile.bmp"), "new");
  EXPECT_EQ(ReadAll(Path("tile.bmp")), "new");
  EXPECT_EQ(ReadAll(Path("other.bmp")), "old");
}

// ---- What a replaced or new file is given. ----

TEST_P(SafeReplace, AReplacedFileKeepsItsModeWithSetgidAndSetuid) {
  const std::string file = Path("tile.bmp");
  for (mode_t mode : {0640, 02770, 04750, 06711}) {
    WriteText(file, "old");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    Replace(file, "new");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

// The group of a replaced file stays (a new file would get the saver's).
TEST_P(SafeReplace, AReplacedFileKeepsItsGroup) {
  // A group other than our own that we may give a file: any as root, else
  // one of our supplementary groups.
  gid_t other = getegid() + 1000;
  if (geteuid() != 0) {
    gid_t groups[64];
    const int n = getgroups(64, groups);
    other = getegid();
    for (int i = 0; i < n; ++i)
      if (groups[i] != getegid()) other = groups[i];
    if (other == getegid()) GTEST_SKIP() << "no second group to give a file";
  }
  const std::string file = Path("tile.bmp");
  WriteText(file, "old");
  ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), other), 0);
  ASSERT_EQ(chmod(file.c_str(), 02770), 0);
  Replace(file, "new");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, other);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
}

TEST_P(SafeReplace, ANewFileFollowsTheUmask) {
  const mode_t old = umask(027);
  Replace(Path("new.bmp"), "new");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(Path("new.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ---- Targets that are not regular files. ----

TEST_P(SafeReplace, APipeIsWrittenStraightOrRefusedWithoutBlocking) {
  const std::string fifo = Path("pipe.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Refused before it is opened: opening a pipe without a reader would block.
  sw::ReplaceOptions window = options_;
  window.neverBlock = true;
  EXPECT_EQ(MessageOf([&] {
              sw::ReplaceFileSafely(
                  fifo, [](int fd) { PutText(fd, "x"); }, window);
            }),
            sw::msg::Format(sw::msg::kCannotCreateFile, fifo));
  // A device does not wait: written straight to.
  sw::ReplaceFileSafely(
      "/dev/null", [](int fd) { PutText(fd, "x"); }, window);

  // Otherwise a pipe is written straight to, with a reader at the other end.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Replace(fifo, "through");
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 7);
  EXPECT_STREQ(got, "through");
  close(reader);
  EXPECT_EQ(Listing(), std::vector<std::string>{"pipe.bmp"});
}

TEST_P(SafeReplace, AnEmptyNameCannotBeCreated) {
  EXPECT_EQ(MessageOf([&] { Replace("", "new"); }),
            sw::msg::Format(sw::msg::kCannotCreateFile, ""));
}

}  // namespace
