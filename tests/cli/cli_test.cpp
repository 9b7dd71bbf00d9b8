// seamwright-cli as a user runs it: a real process, real files. Good runs are
// compared pixel for pixel with the engine called directly on the same
// picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/texts.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/period.h"
#include "engine/seams.h"
#include "engine/verdict.h"
#include "io/bmpfile.h"
#include "support/pictures.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// A row of 37 pixels takes 111 bytes and is padded to 112, so code that forgets the padding slips
// by one byte per row and the picture comparison fails.
constexpr int kW = 37;  // odd, so every BMP row carries padding
constexpr int kH = 23;

// Red-ish background (so Mask Edge Color finds an edge colour), a blue-green
// "L" off centre (so flips and turns show), and a gradient through every
// channel (so red/blue swaps show).
sw::Colour FixturePixel(int x, int y) {
  // Two overlapping bars make the letter: an upright at x 8..11, y 4..18 and a foot at x 8..21, y
  // 15..18. The upper bounds are exclusive.
  const bool letter =
      (x >= 8 && x < 12 && y >= 4 && y < 19) || (x >= 8 && x < 22 && y >= 15 && y < 19);
  // Outside the letter red runs from 200 to 204 while green stays at or below 63, so the
  // background is clearly red. Inside it red drops to 20.
  const std::uint32_t r = letter ? 20 : 200 + (x % 5);
  const std::uint32_t g = letter ? 180 : (x * 3 + y) & 0x3f;
  const std::uint32_t b = letter ? 230 - y : (y * 9) & 0xff;
  // Red sits in the lowest byte, then green, then blue. The BMP writer and the texture makers
  // below rely on the same layout.
  return r | (g << 8) | (b << 16);
}

// Made afresh on each call and free of randomness. The tests depend on that: one call fills the
// source file the program reads, another feeds the engine, and both must hold the same pixels.
sw::Picture FixturePicture() {
  sw::Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p.WritePixel(x, y, FixturePixel(x, y));
  return p;
}

// Appends the low byte first, the byte order of BMP fields, whatever the byte order of the
// machine. Bits above the lowest 16 are dropped.
void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
// The low half goes first, which together with Put16 gives four little-endian bytes: 0x0000FF
// becomes FF 00 00 00.
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

// A 24-bit bottom-up BMP written byte by byte, independent of our writer.
void WriteFixtureBmp(const fs::path& path, const sw::Picture& p) {
  // Rounds the row up to a multiple of four bytes, as BMP requires. For 37 pixels: (111 + 3) / 4 =
  // 28, times 4 = 112. For 10 pixels: 33 / 4 = 8, giving 32.
  const int rowBytes = (p.Width() * 3 + 3) / 4 * 4;
  std::string s = "BM";
  // The whole file's size: 14 bytes of file header, 40 of info header, then the padded rows. The
  // fixture comes to 54 + 112 * 23 = 2630 bytes.
  Put32(s, 54 + rowBytes * p.Height());
  Put32(s, 0);
  // The offset of the pixel data. With 24 bits there is no palette, so the rows follow the two
  // headers directly.
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, p.Width());
  // A positive height means the rows are stored bottom-up, which is why the loop below starts at
  // the last row. Turning only one of the two round would flip the picture.
  Put32(s, p.Height());
  Put16(s, 1);
  Put16(s, 24);
  // The remaining six header fields, from the compression (0 is uncompressed) to the palette
  // counts. They complete the 40 bytes announced above.
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  for (int y = p.Height() - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < p.Width(); ++x) {
      const sw::Colour c = p.ReadPixel(x, y);
      row += static_cast<char>((c >> 16) & 0xff);  // blue, green, red
      row += static_cast<char>((c >> 8) & 0xff);
      row += static_cast<char>(c & 0xff);
    }
    // Appends the zero padding bytes. The row never shrinks here, because rowBytes is at least
    // three times the width.
    row.resize(rowBytes, '\0');
    s += row;
  }
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before a child process opens it.
  std::ofstream(path, std::ios::binary) << s;
}

// Reads the file as raw bytes, so it serves for pictures as well as text. A file that cannot be
// opened gives an empty string rather than an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What one run left behind. The status is the exit code, or 128 plus the signal number when a
// signal ended the process; err stays empty when the caller supplied its own stderr.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the real executable with `args`; stdin is /dev/null, stdout and stderr
// go to files (not a terminal, as in CI). `stderrFd`, when given, replaces
// stderr (a pseudo-terminal in one test); `cwd` is the child's folder.
// `inChild`, when given, runs in the child just before the program starts
// (a resource limit, a different standard input).
Result RunCli(const fs::path& dir, const std::vector<std::string>& args, int stderrFd = -1,
              const char* cwd = nullptr, const std::function<void()>& inChild = {}) {
  // Both capture files are truncated by the next run in the same folder, so a test that needs an
  // earlier run's text must keep its Result. Listing leaves these two names out.
  const fs::path outFile = dir / "stdout.txt";
  const fs::path errFile = dir / "stderr.txt";
  std::vector<char*> argv;
  std::string program = SEAMWRIGHT_CLI;
  argv.push_back(program.data());
  // argv holds bare pointers into `program` and `copy`. Both must stay alive and unchanged until
  // execv, so the arguments are copied completely before the first pointer is taken.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Empties the stdio buffers before the fork, so the child does not start with its own copy of
  // text the test has yet to write.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        stderrFd >= 0 ? stderrFd : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The three standard descriptors are set before chdir and inChild run. The files are therefore
    // opened relative to the test's folder, and inChild can still replace descriptor 0 or 1 with
    // its own.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    if (inChild) inChild();
    // execv returns only when it fails. The child then leaves through _exit, which skips the test
    // program's exit handlers; the codes 126 and 127 stay apart from the 0, 1 and 2 the tests
    // expect.
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  // The capture files may be read only after this wait, when the child has finished writing them.
  waitpid(pid, &status, 0);
  // A crash thus shows as a number of its own, as in a shell: signal 11 gives 139. No test can
  // mistake it for an ordinary refusal.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadText(outFile);
  // With a stderr of the caller's own, errFile is not opened, and reading it could return the text
  // of an earlier run.
  if (stderrFd < 0) r.err = ReadText(errFile);
  return r;
}

// The newline at the end of the last line adds no entry, so "a\nb\n" gives two lines. An empty
// line in the middle does count, which matters to the tests that expect an exact number of lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test its own scratch folder with a fresh source.bmp in it, so files left by one test
// cannot decide the outcome of another. Tests may overwrite the source when they need a different
// one.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_ / "source.bmp";
    WriteFixtureBmp(source_, FixturePicture());
  }

  // The output files a run may write.
  fs::path Tile() const { return dir_ / "tile.bmp"; }
  fs::path Mask() const { return dir_ / "mask.bmp"; }
  fs::path Preview() const { return dir_ / "preview.bmp"; }

  // Source and "-o tile.bmp" first, then `extra`.
  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    // The scratch folder's path is not known when the case tables are built, hence the placeholder
    // words. Only an argument that equals the word exactly is replaced: "--mask-output=MASK" would
    // reach the program as it stands.
    std::vector<std::string> args{source_.string(), "-o", Tile().string()};
    for (const std::string& a : extra) {
      if (a == "MASK") {
        args.push_back(Mask().string());
      } else if (a == "PREVIEW") {
        args.push_back(Preview().string());
      } else {
        args.push_back(a);
      }
    }
    return args;
  }

  // Must stay above dir_. Members are initialised in the order they are declared, and dir_ is a
  // reference obtained from this object.
  swtest::ScratchFolder scratch_{"seamwright-cli-test"};
  const fs::path& dir_ = scratch_.Path();
  fs::path source_;
};

// ---- Good runs: the files equal the engine's own results. ----

struct GoodCase {
  // Also used as the suffix of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  std::vector<std::string> args;  // MASK / PREVIEW stand for the output paths
  // The settings the program should arrive at from args, written out by hand. Deriving them from
  // the arguments would need a second parser that could share the first one's mistakes.
  sw::CompositionParams expected;
  // The two by two default is also what the program uses without --preview-grid; the
  // PreviewDefaultGrid case depends on the two agreeing.
  int cols = 2, rows = 2;
  bool polish = false;  // the engine run with Seam Polish
};

// Takes region, shift, then tile, while the command lines in the table mostly name the tile before
// the shift. For example (3, 2, 30, 20, 5, 4, 17, 11) has the shift 5,4 and the tile 17 x 11.
sw::CompositionParams Params(int ox, int oy, int sx, int sy, int mx, int my, int dx, int dy,
                             int method = sw::MethodFadeMix, bool right = true, bool lower = true,
                             int smooth = 30) {
  return {ox, oy, sx, sy, mx, my, dx, dy, method, right, lower, smooth};
}

// GoogleTest finds this overload through the argument's namespace and prints the case's name in a
// failure instead of the bytes of the struct. It must stay in the namespace of GoodCase.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.name;
}

class CliGoodRun : public CliTest, public ::testing::WithParamInterface<GoodCase> {};

// Runs the program on the source file, then calls the engine in this process with the case's
// expected settings, and compares the files with the engine's pictures. A wrong parse, a wrong
// default or a wrongly written file each show as differing pixels.
TEST_P(CliGoodRun, WritesWhatTheEngineMakes) {
  const GoodCase& c = GetParam();
  const Result r = RunCli(dir_, Args(c.args));
  // Stops here on failure, since the output files read further down would not exist and their
  // errors would hide the program's own message in r.err.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // not a terminal: no progress bar

  // Built in memory and not read back from source.bmp, so a mistake in how the program reads the
  // file cannot appear on both sides of the comparison.
  const sw::Picture source = FixturePicture();
  sw::Picture mask, tile, preview;
  sw::ExecuteTargets targets;
  targets.mask = &mask;
  targets.destination = &tile;
  targets.preview = &preview;
  // Lets the engine fill the mask for Fade Mix as well, which the FadeMixWithMask case compares.
  // For cases that ask for no mask file the picture is simply not looked at.
  targets.maskForEveryMethod = true;
  targets.polish = c.polish;
  // The engine asks for the grid through a callback that receives a picture. The grid here is
  // fixed by the case, so that argument is ignored.
  targets.previewCounts = [&](const sw::Picture&) { return sw::PreviewCounts{c.cols, c.rows}; };
  sw::PlainProgressBar bar;
  sw::ExecuteComposition(source, c.expected, bar, targets);

  sw::Picture written;
  sw::ReadBmpFile(Tile().string(), written);
  EXPECT_TRUE(swtest::SamePicture(written, tile)) << "tile";
  // The case's own argument list decides which files must exist. Checking both ways also catches a
  // mask or preview that is written without having been asked for.
  const bool maskAsked = std::find(c.args.begin(), c.args.end(), "MASK") != c.args.end();
  const bool previewAsked = std::find(c.args.begin(), c.args.end(), "PREVIEW") != c.args.end();
  EXPECT_EQ(fs::exists(Mask()), maskAsked);
  EXPECT_EQ(fs::exists(Preview()), previewAsked);
  if (maskAsked) {
    // `written` is reused for each file and holds the tile until this read, so the tile has to be
    // compared before this point.
    sw::ReadBmpFile(Mask().string(), written);
    EXPECT_TRUE(swtest::SamePicture(written, mask)) << "mask";
  }
  if (previewAsked) {
    sw::ReadBmpFile(Preview().string(), written);
    EXPECT_TRUE(swtest::SamePicture(written, preview)) << "preview";
  }
}

// Where flags contradict each other the later one wins: FadeMixWithMask gives --no-pile-lower and
// then --pile-lower, and expects lower to be true. Shares are cut down to whole pixels: in
// DecimalShares 62.5 % of 37 is 23.125, giving 23, and 50.5 % of 23 is 11.615, giving 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliGoodRun,
    ::testing::Values(
        // No settings: the window's state after loading a 37 x 23 source.
        GoodCase{"Defaults", {}, Params(0, 0, kW, kH, 0, 0, kW, kH)},
        // A region alone makes the tile the region's size.
        GoodCase{"RegionAlone", {"--region", "3,2,30,20"}, Params(3, 2, 30, 20, 0, 0, 30, 20)},
        GoodCase{"FadeMixFolded",
                 {"--region", "3,2,30,20", "--tile", "17,11", "--shift", "5,4"},
                 Params(3, 2, 30, 20, 5, 4, 17, 11)},
        // The thread count changes no byte.
        GoodCase{"OneThread",
                 {"--threads", "1", "--method", "mask-edge-color", "--tile", "17,11",
                  "--mask-output", "MASK"},
                 Params(0, 0, kW, kH, 0, 0, 17, 11, sw::MethodMaskEdgeColor)},
        GoodCase{"ManyThreads",
                 {"--threads", "7", "--method", "mask-edge-color", "--tile", "17,11",
                  "--mask-output", "MASK"},
                 Params(0, 0, kW, kH, 0, 0, 17, 11, sw::MethodMaskEdgeColor)},
        GoodCase{"PureShift",
                 {"--method", "paste", "--shift", "12,5"},
                 Params(0, 0, kW, kH, 12, 5, kW, kH, sw::MethodPaste)},
        GoodCase{"PasteFolded",
                 {"--method", "paste", "--tile", "10,7", "--no-pile-lower"},
                 Params(0, 0, kW, kH, 0, 0, 10, 7, sw::MethodPaste, true, false)},
        GoodCase{"MaskEdgeColorWithMask",
                 {"--method", "mask-edge-color", "--mask-smooth", "80", "--tile", "20,15",
                  "--no-pile-right", "--mask-output", "MASK"},
                 Params(0, 0, kW, kH, 0, 0, 20, 15, sw::MethodMaskEdgeColor, false, true, 80)},
        // The mask picture is written for Fade Mix too when asked for.
        GoodCase{"FadeMixWithMask",
                 {"--tile", "25,9", "--shift", "25,9", "--no-pile-lower", "--mask-output", "MASK",
                  "--pile-lower", "--no-pile-right"},
                 Params(0, 0, kW, kH, 25, 9, 25, 9, sw::MethodFadeMix, false, true)},
        GoodCase{"Preview",
                 {"--tile", "10,7", "--preview-output", "PREVIEW", "--preview-grid", "3x2"},
                 Params(0, 0, kW, kH, 0, 0, 10, 7),
                 3,
                 2},
        GoodCase{"PreviewDefaultGrid",
                 {"--tile", "10,7", "--preview-output", "PREVIEW", "--mask-output", "MASK"},
                 Params(0, 0, kW, kH, 0, 0, 10, 7)},
        GoodCase{"EqualsForms",
                 {"--tile=20,15", "--method=paste", "--region=1,1,36,22", "--shift=20,15"},
                 Params(1, 1, 36, 22, 20, 15, 20, 15, sw::MethodPaste)},
        GoodCase{"LastPixelRegion", {"--region", "36,22,1,1"}, Params(36, 22, 1, 1, 0, 0, 1, 1)},
        // Shares, rounded down: 75 % of 37 x 23 is 27 x 17, half of that 13 x 8.
        GoodCase{"TileAndShiftShares",
                 {"--tile", "75%", "--shift", "50%"},
                 Params(0, 0, kW, kH, 13, 8, 27, 17)},
        GoodCase{"SharesOfTheRegionAndPixels",
                 {"--region", "3,2,30,20", "--tile", "50%,7", "--shift", "0%,100%"},
                 Params(3, 2, 30, 20, 0, 7, 15, 7)},
        GoodCase{"DecimalShares", {"--tile", "62.5%,50.5%"}, Params(0, 0, kW, kH, 0, 0, 23, 11)},
        // 1 % of 37 is 0.37: at least one pixel.
        GoodCase{"SharesAtLeastOnePixel",
                 {"--tile", "1%", "--shift", "1%"},
                 Params(0, 0, kW, kH, 1, 1, 1, 1)},
        GoodCase{"BalancedBlend",
                 {"--method", "balanced-blend", "--tile", "25,17", "--shift", "7,3",
                  "--preview-output", "PREVIEW", "--no-pile-right"},
                 Params(0, 0, kW, kH, 7, 3, 25, 17, sw::MethodBalancedBlend, false, true)},
        // Polish before the preview is made from the tile.
        GoodCase{"FadeMixPolished",
                 {"--tile", "25,17", "--shift", "7,3", "--polish", "--preview-output", "PREVIEW"},
                 Params(0, 0, kW, kH, 7, 3, 25, 17),
                 2,
                 2,
                 true},
        GoodCase{"SeamCutWithMask",
                 {"--method", "seam-cut", "--tile", "28,19", "--shift", "5,4", "--mask-output",
                  "MASK", "--preview-output", "PREVIEW"},
                 Params(0, 0, kW, kH, 5, 4, 28, 19, sw::MethodSeamCut)},
        GoodCase{
            "BalancedBlendPolishedWithMask",
            {"--method=balanced-blend", "--polish", "--tile", "30,20", "--mask-output", "MASK"},
            Params(0, 0, kW, kH, 0, 0, 30, 20, sw::MethodBalancedBlend),
            2,
            2,
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Settings outside the window's bounds: exit 2, one line, nothing written. ----

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  // Only a fragment, so that a case fixes the setting, its value and its range without tying
  // itself to the rest of the wording.
  const char* line;  // what the one line must contain
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class CliRefused : public CliTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refusal for a value out of bounds must come before any output is touched. The old tile shows
// that nothing is replaced, and the missing mask and preview show that nothing is created, even in
// the cases that ask for them.
TEST_P(CliRefused, NamesTheSettingAndWritesNothing) {
  const RefusedCase& c = GetParam();
  // An older tile must survive a refused run.
  std::ofstream(Tile(), std::ios::binary) << "old tile";
  const Result r = RunCli(dir_, Args(c.args));
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> lines = Lines(r.err);
  // A well-formed value that is out of bounds gives one line without the usage hint. The malformed
  // command lines further down give two.
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadText(Tile()), "old tile");
  EXPECT_FALSE(fs::exists(Mask()));
  EXPECT_FALSE(fs::exists(Preview()));
}

// The bounds hang on one another. With Ox = 30 a region may be at most 37 - 30 = 7 wide, a tile at
// most as wide as the region, and a shift at most the tile's size, that value included. Shares
// become pixels before the check: 200 % of 37 is reported as 74, and 150 % of a 10-pixel tile as
// 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefused,
    ::testing::Values(
        RefusedCase{
            "OxPastRight", {"--region", "37,0,1,1"}, "--region: Ox = 37 is out of bounds (0..36"},
        RefusedCase{"OxNegative", {"--region", "-1,0,5,5"}, "Ox = -1 is out of bounds (0..36"},
        RefusedCase{"OyPastBottom", {"--region", "0,23,1,1"}, "Oy = 23 is out of bounds (0..22"},
        RefusedCase{"SxZero", {"--region", "0,0,0,5"}, "Sx = 0 is out of bounds (1..37"},
        RefusedCase{"SxPastEdge", {"--region", "30,0,8,5"}, "Sx = 8 is out of bounds (1..7"},
        RefusedCase{"SyPastEdge", {"--region", "0,20,5,4"}, "Sy = 4 is out of bounds (1..3"},
        RefusedCase{
            "DxWiderThanPicture", {"--tile", "38,5"}, "--tile: Dx = 38 is out of bounds (1..37"},
        RefusedCase{"DxWiderThanRegion",
                    {"--region", "0,0,10,10", "--tile", "11,5"},
                    "Dx = 11 is out of bounds (1..10"},
        RefusedCase{"DyZero", {"--tile", "5,0"}, "Dy = 0 is out of bounds (1..23"},
        RefusedCase{"MxPastTile",
                    {"--tile", "10,10", "--shift", "11,0"},
                    "--shift: Mx = 11 is out of bounds (0..10"},
        RefusedCase{"MxPastDefaultTile", {"--shift", "38,0"}, "Mx = 38 is out of bounds (0..37"},
        RefusedCase{"MyNegative", {"--shift", "0,-1"}, "My = -1 is out of bounds (0..23"},
        RefusedCase{"MaskSmoothHigh",
                    {"--mask-smooth", "256", "--mask-output", "MASK"},
                    "--mask-smooth: MaskSmooth = 256 is out of bounds (0..255)"},
        RefusedCase{
            "MaskSmoothNegative", {"--mask-smooth", "-1"}, "MaskSmooth = -1 is out of bounds"},
        RefusedCase{"GridColumnsZero",
                    {"--preview-output", "PREVIEW", "--preview-grid", "0x2"},
                    "--preview-grid: columns = 0 is out of bounds"},
        RefusedCase{"TileShareWiderThanPicture",
                    {"--tile", "200%"},
                    "--tile: Dx = 74 is out of bounds (1..37"},
        RefusedCase{"ShiftSharePastTile",
                    {"--tile", "10,10", "--shift", "150%"},
                    "--shift: Mx = 15 is out of bounds (0..10"},
        RefusedCase{"GridRowsNegative",
                    {"--preview-output", "PREVIEW", "--preview-grid", "2x-3"},
                    "rows = -3 is out of bounds"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Malformed command lines: exit 2, the reason and the usage hint. ----

struct MalformedCase {
  const char* name;
  // SRC and TILE stand for the scratch paths. The cases spell out everything because some of them
  // leave out the source or the output, which Args would always add.
  std::vector<std::string> args;  // the whole command line this time
  const char* line;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class CliMalformed : public CliTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(CliMalformed, ExplainsAndHints) {
  const MalformedCase& c = GetParam();
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    // Other words pass through unchanged, including the empty strings that the empty file name
    // cases are about.
    args.push_back(a == "SRC" ? source_.string() : a == "TILE" ? Tile().string() : a);
  }
  const Result r = RunCli(dir_, args);
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> lines = Lines(r.err);
  // Two lines exactly: the reason, then the hint. That tells a line that could not be understood
  // from a value that is merely out of bounds, although both exit with 2.
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], sw::cli::text::kUsageHint);
  EXPECT_FALSE(fs::exists(Tile()));
}

// These fail on form, before any picture size matters: "5," has no second number, whereas "5,0"
// can be read and is refused by the bounds above. "--threads 0" and "--max-pixels 0" belong here
// too, since values below 1 are not accepted as numbers for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMalformed,
    ::testing::Values(
        MalformedCase{
            "Overflow", {"SRC", "-o", "TILE", "--tile", "99999999999,5"}, "'99999999999,5' is not"},
        MalformedCase{
            "NoThreads", {"SRC", "-o", "TILE", "--threads", "0"}, "--threads: '0' is not"},
        MalformedCase{"RegionThreeNumbers",
                      {"SRC", "-o", "TILE", "--region", "1,2,3"},
                      "--region: '1,2,3' is not"},
        MalformedCase{"RegionFiveNumbers",
                      {"SRC", "-o", "TILE", "--region", "1,2,3,4,5"},
                      "--region: '1,2,3,4,5'"},
        MalformedCase{
            "NotANumber", {"SRC", "-o", "TILE", "--shift", "a,b"}, "--shift: 'a,b' is not"},
        MalformedCase{
            "Fraction", {"SRC", "-o", "TILE", "--mask-smooth", "1.5"}, "--mask-smooth: '1.5'"},
        MalformedCase{"Space", {"SRC", "-o", "TILE", "--tile", " 5,5"}, "--tile: ' 5,5'"},
        MalformedCase{"EmptyNumber", {"SRC", "-o", "TILE", "--tile", "5,"}, "--tile: '5,'"},
        MalformedCase{"ReportAndStandardOutput",
                      {"SRC", "-o", "-", "--report"},
                      "--report writes standard output, which an output '-' already does"},
        MalformedCase{"EmptyReportName",
                      {"SRC", "-o", "TILE", "--report="},
                      "--report: the file name is empty"},
        MalformedCase{"UnknownMethod",
                      {"SRC", "-o", "TILE", "--method", "blend"},
                      "'blend' is not paste, fade-mix"},
        MalformedCase{
            "UnknownOption", {"SRC", "-o", "TILE", "--bogus"}, "unknown option '--bogus'"},
        MalformedCase{"MissingValue", {"SRC", "-o", "TILE", "--tile"}, "--tile needs a value"},
        MalformedCase{"FlagWithValue",
                      {"SRC", "-o", "TILE", "--pile-right=yes"},
                      "--pile-right takes no value"},
        MalformedCase{"NoSource", {"-o", "TILE"}, "no SOURCE"},
        MalformedCase{"NoTile", {"SRC"}, "no tile file"},
        MalformedCase{"TwoSources", {"SRC", "SRC", "-o", "TILE"}, "unexpected argument"},
        MalformedCase{"GridWithoutPreview",
                      {"SRC", "-o", "TILE", "--preview-grid", "3x3"},
                      "--preview-grid needs --preview-output"},
        MalformedCase{"EmptySource", {"", "-o", "TILE"}, "SOURCE: the file name is empty"},
        MalformedCase{"EmptyTile", {"SRC", "-o", ""}, "-o: the file name is empty"},
        MalformedCase{"EmptyMask",
                      {"SRC", "-o", "TILE", "--mask-output", ""},
                      "--mask-output: the file name is empty"},
        MalformedCase{"EmptyPreview",
                      {"SRC", "-o", "TILE", "--preview-output="},
                      "--preview-output: the file name is empty"},
        MalformedCase{"TwoStandardOutputs",
                      {"SRC", "-o", "-", "--mask-output", "-"},
                      "only one output can be '-'"},
        MalformedCase{"MaxPixelsZero",
                      {"SRC", "-o", "TILE", "--max-pixels", "0"},
                      "--max-pixels: '0' is not a whole number of at least 1"},
        MalformedCase{"TilePixelsForBothSides",
                      {"SRC", "-o", "TILE", "--tile", "75"},
                      "--tile: '75' is not DX,DY"},
        MalformedCase{
            "TileAutoAndANumber", {"SRC", "-o", "TILE", "--tile", "auto,5"}, "'auto,5' is not"},
        MalformedCase{"ShareTwoDots", {"SRC", "-o", "TILE", "--tile", "7.5.5%"}, "'7.5.5%' is not"},
        MalformedCase{"ShareFourDecimals",
                      {"SRC", "-o", "TILE", "--shift", "7.5555%,1"},
                      "--shift: '7.5555%,1' is not"},
        MalformedCase{"NegativeShare", {"SRC", "-o", "TILE", "--tile", "-5%"}, "'-5%' is not"},
        MalformedCase{"RangeWithoutAuto",
                      {"SRC", "-o", "TILE", "--tile-range", "60%-90%"},
                      "--tile-range needs --tile auto"},
        MalformedCase{"RangeOneSize",
                      {"SRC", "-o", "TILE", "--tile", "auto", "--tile-range", "60%"},
                      "--tile-range: '60%' is not MIN-MAX"},
        MalformedCase{"RangeReversed",
                      {"SRC", "-o", "TILE", "--tile", "auto", "--tile-range", "90%-60%"},
                      "the smallest size 90% is more than the largest 60%"},
        MalformedCase{"RangeOfNoPixels",
                      {"SRC", "-o", "TILE", "--tile", "auto", "--tile-range", "0-20"},
                      "--tile-range: '0-20' is not"},
        MalformedCase{"OriginNumbers",
                      {"SRC", "-o", "TILE", "--origin", "3,4"},
                      "--origin: '3,4' is not auto"},
        MalformedCase{"FlattenRadiusZero",
                      {"SRC", "-o", "TILE", "--flatten-lighting=0"},
                      "--flatten-lighting: '0' is not a radius"},
        MalformedCase{"FlattenRadiusEmpty",
                      {"SRC", "-o", "TILE", "--flatten-lighting="},
                      "--flatten-lighting needs a value"},
        MalformedCase{"GridBadForm",
                      {"SRC", "-o", "TILE", "--preview-output", "p.bmp", "--preview-grid", "3,3"},
                      "'3,3' is not COLSxROWS"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files that cannot be read or written: the program's message, exit 1. ----

TEST_F(CliTest, MissingSourceGivesTheOpenMessage) {
  const std::string missing = (dir_ / "no-such.bmp").string();
  // Args would put the fixture's source first, so the command line is written out here.
  const Result r = RunCli(dir_, {missing, "-o", Tile().string()});
  EXPECT_EQ(r.status, 1);
  // The whole of stderr is compared: the program's prefix, the shared message with the path filled
  // in, the system's reason and one newline. Additional output would fail the test as well.
  EXPECT_EQ(r.err, "seamwright-cli: " + sw::msg::Format(sw::msg::kCannotOpenFile, missing) +
                       ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(Tile()));
}

TEST_F(CliTest, SourceThatIsNoBitmapGivesTheReadersMessage) {
  // Replaces the bitmap the fixture wrote. The file opens without trouble, so the run gets past
  // the open error tested above and fails on the content.
  std::ofstream(source_, std::ios::binary | std::ios::trunc) << "PK this is a zip, not a picture";
  const Result r = RunCli(dir_, Args({}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "seamwright-cli: " + std::string(sw::msg::kInvalidBitmap) +
          ": the content is none of the forms read (BMP, PNG, JPEG, WebP, TIFF, OpenEXR, TGA)\n");
  EXPECT_FALSE(fs::exists(Tile()));
}

TEST_F(CliTest, OutputIntoMissingFolderGivesTheCreateMessage) {
  // The parent folder does not exist and the program is expected not to make it. Unlike the
  // message for a missing source, this one ends after the path, with no system reason.
  const std::string target = (dir_ / "no-such-folder" / "tile.bmp").string();
  const Result r = RunCli(dir_, {source_.string(), "-o", target});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "seamwright-cli: " + sw::msg::Format(sw::msg::kCannotCreateFile, target) + "\n");
}

// ---- Outputs: all written, or none replaced. ----

// Names in the run's folder, so that a left-over temporary file shows.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Leaves out only RunCli's own capture files; other names stay in the list, so an unexpected
    // temporary makes the comparison fail.
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  // A directory is listed in no particular order, so the names are sorted to be comparable with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// A target that cannot be created is found before anything is written: the
// tile and the preview stay as they were.
TEST_F(CliTest, AnOutputThatCannotBeCreatedLeavesEveryOutputAsItWas) {
  std::ofstream(Tile()) << "old tile";
  std::ofstream(Preview()) << "old preview";
  // Given as a full path and not through the MASK placeholder, because the failure has to come
  // from the folder that does not exist.
  const std::string badMask = (dir_ / "no-such-folder" / "mask.bmp").string();
  const Result r = RunCli(
      dir_, Args({"--tile", "10,7", "--mask-output", badMask, "--preview-output", "PREVIEW"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "seamwright-cli: " + sw::msg::Format(sw::msg::kCannotCreateFile, badMask) + "\n");
  EXPECT_EQ(ReadText(Tile()), "old tile");
  EXPECT_EQ(ReadText(Preview()), "old preview");
  // The exact listing covers what the content checks cannot: a temporary made for the tile or the
  // preview before the mask's failure was noticed would appear here.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"preview.bmp", "source.bmp", "tile.bmp"}));
}

// Under a file size limit that the last output passes, the real program (its
// own SIGXFSZ handling, not the test's) reports the write error and every
// output stays as it was, without a temporary left.
TEST_F(CliTest, AFileSizeLimitGivesTheWriteErrorAndKeepsEveryOutput) {
  std::ofstream(Tile()) << "old tile";
  std::ofstream(Mask()) << "old mask";
  std::ofstream(Preview()) << "old preview";
  // Tile 10 x 7 (264 bytes), mask 37 x 23 (2630 bytes), preview 20 x 14 (894 bytes).
  const auto limit = [](rlim_t bytes) {
    // The returned function runs in the child between fork and exec. The limit and the signal
    // setting carry over into the program, while the test process stays unlimited. `bytes` is
    // captured by value because the outer call has ended by then.
    return [bytes] {
      // An ignored signal stays ignored across exec. Without this reset a test runner that ignores
      // SIGXFSZ would hide whether the program deals with the signal itself.
      signal(SIGXFSZ, SIG_DFL);  // as a shell starts it, whatever the test runner does
      rlimit small{bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &small);
    };
  };
  // 100 bytes is too little even for the tile; 1000 lets the tile through but not the mask. The
  // second round is the harder one, as one output is complete when the failure comes. The captured
  // stderr.txt is under the same limit, so the error message has to fit in 100 bytes.
  for (rlim_t bytes : {100, 1000}) {  // the first output fails; then the second
    const Result r = RunCli(
        dir_, Args({"--tile", "10,7", "--mask-output", "MASK", "--preview-output", "PREVIEW"}), -1,
        nullptr, limit(bytes));
    EXPECT_EQ(r.status, 1) << bytes;
    EXPECT_EQ(r.err, "seamwright-cli: " + std::string(sw::msg::kStreamWrite) +
                         ": BMP: " + std::strerror(EFBIG) + "\n")
        << bytes;
    EXPECT_EQ(ReadText(Tile()), "old tile") << bytes;
    EXPECT_EQ(ReadText(Mask()), "old mask") << bytes;
    EXPECT_EQ(ReadText(Preview()), "old preview") << bytes;
    EXPECT_EQ(Listing(dir_),
              (std::vector<std::string>{"mask.bmp", "preview.bmp", "source.bmp", "tile.bmp"}));
  }
  // The same command under a limit that all three outputs fit into. Its success shows that the
  // failures above came from the limit and not from the arguments.
  const Result r =
      RunCli(dir_, Args({"--tile", "10,7", "--mask-output", "MASK", "--preview-output", "PREVIEW"}),
             -1, nullptr, limit(10000));
  EXPECT_EQ(r.status, 0) << r.err;
  // The mask has the size of the source: 54 + 112 * 23 = 2630 bytes. The size also shows that the
  // old text was replaced.
  EXPECT_EQ(ReadText(Mask()).size(), 2630u);
}

// "-" is standard input as SOURCE and standard output as an output, with the
// same bytes as files.
TEST_F(CliTest, DashReadsStandardInputAndWritesStandardOutput) {
  // An ordinary run from file to file supplies the expected bytes. The two rounds below and the
  // pipe are compared with it byte for byte, not only pixel for pixel.
  const Result toFile = RunCli(dir_, Args({"--tile", "10,7", "--method", "paste"}));
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  const std::string expected = ReadText(Tile());
  // Removed so that the check in the loop means something: a tile found there must have been
  // written by a run that was told to use standard output.
  fs::remove(Tile());
  const std::string source = source_.string();
  for (const std::string& input : {source, std::string("-")}) {
    const Result r = RunCli(dir_, {input, "-o", "-", "--tile", "10,7", "--method", "paste"}, -1,
                            nullptr, [source] {
                              // Puts the source on descriptor 0 in place of the /dev/null that
                              // RunCli placed there. In the round that names the file it is
                              // connected too, but not asked for.
                              const int fd = open(source.c_str(), O_RDONLY);
                              dup2(fd, 0);
                            });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << input;
    EXPECT_FALSE(fs::exists(Tile()));
  }
  // Through a pipe as well: a BMP on standard input.
  const std::string command = std::string("cat '") + source + "' | '" + SEAMWRIGHT_CLI +
                              "' - -o '" + Tile().string() + "' --tile 10,7 --method paste";
  // A pipe cannot be rewound and does not tell its length, unlike the redirected file above, so
  // this covers a reader that relies on either. The paths are in single quotes for the shell.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadText(Tile()), expected);
}

// A picture is never poured onto a terminal: "-" there is refused, with the
// reason and the hint, before the source is read.
TEST_F(CliTest, StandardOutputOnATerminalIsRefused) {
  // Opens a pseudo-terminal pair. grantpt and unlockpt have to come before the other end is
  // opened, and O_NOCTTY keeps it from becoming the test's controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // RunCli has no parameter for stdout, so the terminal is put in place in the child, over the
  // capture file. Stderr keeps its file and the message can be read from r.err.
  const Result r = RunCli(dir_, {source_.string(), "-o", "-"}, -1, nullptr,
                          [slave] { dup2(slave, STDOUT_FILENO); });
  close(slave);
  close(master);
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[0].find("-o: a picture is not written to a terminal"), std::string::npos);
  EXPECT_EQ(lines[1], sw::cli::text::kUsageHint);
}

// --max-pixels bounds pictures from compressed data.
TEST_F(CliTest, MaxPixelsBoundsCompressedSources) {
  // A 40 x 30 RLE8 picture: a run of 40 per row.
  std::string s = "BM";
  std::string rle;
  // Each row is four bytes: 0x28 is a run of 40 pixels, 0x01 their palette index, and the two
  // zeros end the row. The explicit length is needed because the literal contains zero bytes.
  for (int y = 0; y < 30; ++y) rle += std::string("\x28\x01\x00\x00", 4);
  // The mark that ends the bitmap. The data comes to 30 * 4 + 2 = 122 bytes, and with headers and
  // palette the file is 184 bytes for 1200 pixels.
  rle += std::string("\x00\x01", 2);
  Put32(s, static_cast<std::uint32_t>(54 + 8 + rle.size()));
  Put32(s, 0);
  // The palette's two entries of four bytes each lie between the headers and the data, so the
  // offset grows by 8. It has to agree with the two colours announced further down.
  Put32(s, 54 + 8);
  Put32(s, 40);
  Put32(s, 40);
  Put32(s, 30);
  Put16(s, 1);
  Put16(s, 8);
  Put32(s, 1);  // RLE8
  Put32(s, static_cast<std::uint32_t>(rle.size()));
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 2);
  Put32(s, 0);
  Put32(s, 0x000000);
  // Palette entry 1, which every pixel uses. Stored low byte first it reads FF 00 00 00, and as
  // BMP palettes go blue, green, red, it is pure blue.
  Put32(s, 0x0000FF);
  std::ofstream(source_, std::ios::binary | std::ios::trunc) << s << rle;
  // 40 x 30 is 1200 pixels, so 1199 is one too few and 1200 just enough. The two runs together
  // show that the limit itself is still allowed.
  const Result refused = RunCli(dir_, Args({"--max-pixels", "1199"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "seamwright-cli: " + std::string(sw::msg::kSystemResources) +
                ": BMP: 40 x 30 pixels, more than the 1199 pixels a picture may have\n");
  EXPECT_FALSE(fs::exists(Tile()));
  const Result allowed = RunCli(dir_, Args({"--max-pixels", "1200"}));
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(RunCli(dir_, Args({})).status, 0);  // the default is far above
}

// A file name starting with "-" is reached after "--".
TEST_F(CliTest, DoubleDashEndsOptions) {
  const fs::path dashed = dir_ / "-dashed.bmp";
  fs::copy_file(source_, dashed);
  // The bare name must begin with the dash, as a folder in front would hide it. The child
  // therefore runs inside dir_, where that name leads to the copy.
  const Result r = RunCli(dir_, {"-o", Tile().string(), "--method", "paste", "--", "-dashed.bmp"},
                          -1, dir_.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Tile()));
}

// ---- --report: a JSON record of the run ----

// The text of `key`'s value in a one-level-deep JSON record: a number, a
// quoted string (quotes kept), true/false or a [list].
std::string JsonValue(const std::string& json, const std::string& key) {
  // The opening quote is part of the search, so "x" cannot match inside "score_x". The first match
  // wins: where a key also occurs deeper in the record, the caller has to pass the text from the
  // right place on. The single space after the colon must match the report's layout.
  const std::string tag = "\"" + key + "\": ";
  const std::size_t at = json.find(tag);
  // Text that is no valid number, so a test that passes it on to std::stod fails with an exception
  // instead of comparing a made-up value.
  if (at == std::string::npos) return "(missing)";
  const std::size_t from = at + tag.size();
  std::size_t to = from;
  if (json[from] == '"') {
    // Ends at the next quote and knows nothing of escapes, so it fits only strings without a quote
    // inside. Both quotes are kept, which is why the tests compare with quoted text.
    to = json.find('"', from + 1) + 1;
  } else if (json[from] == '[') {
    to = json.find(']', from) + 1;
  } else {
    // A bare value runs to the next comma or closing brace. In {"polish": true, "seconds": 0.1}
    // the two values come out as true and 0.1.
    to = json.find_first_of(",}", from);
  }
  return json.substr(from, to - from);
}

TEST_F(CliTest, ReportOnStandardOutputHoldsTheSettingsScoresAndTime) {
  const Result r =
      RunCli(dir_, Args({"--tile", "25,17", "--shift", "7,3", "--polish", "--report"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The record must be a single line and the only thing on standard output, so that other programs
  // can read it line by line.
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(JsonValue(r.out, "region"), "[0, 0, 37, 23]");
  EXPECT_EQ(JsonValue(r.out, "tile"), "[25, 17]");
  EXPECT_EQ(JsonValue(r.out, "shift"), "[7, 3]");
  EXPECT_EQ(JsonValue(r.out, "method"), "\"fade-mix\"");
  EXPECT_EQ(JsonValue(r.out, "polish"), "true");
  EXPECT_EQ(JsonValue(r.out, "equalize"), "null");
  // The time differs from run to run, so only its sign is checked. std::stod also throws if the
  // key is missing.
  EXPECT_GE(std::stod(JsonValue(r.out, "seconds")), 0.0);

  // The scores are those of the tile written, against the source region.
  sw::Picture tile;
  sw::ReadBmpFile(Tile().string(), tile);
  // Measured from the tile read back from disk, with the shift 7,3 of the command line. The
  // figures in the report must therefore describe the finished file.
  const sw::SeamScores s = sw::MeasureSeams(tile, FixturePicture(), {0, 0, kW, kH}, 7, 3);
  const std::pair<const char*, double> figures[] = {{"score_x", s.scoreX},
                                                    {"score_y", s.scoreY},
                                                    {"worst_x", s.worstX},
                                                    {"worst_y", s.worstY},
                                                    {"detail", s.detail}};
  for (const auto& [key, value] : figures) {
    // The tolerance grows with the value, leaving room for the digits lost when a number is
    // written as text: for a score of 2 it is 0.00002.
    EXPECT_NEAR(std::stod(JsonValue(r.out, key)), value, 1e-5 * value) << key;
  }
  EXPECT_EQ(JsonValue(r.out, "verdict_x"),
            "\"" + std::string(sw::VerdictName(sw::Verdict(s.scoreX))) + "\"");
  EXPECT_EQ(JsonValue(r.out, "hint"), "\"" + sw::SeamHint(s, sw::MethodFadeMix, true) + "\"");

  // Equalize's radius as it ran: 0 for its default.
  for (const auto& [option, radius] : {std::pair{"--equalize", "0"}, {"--equalize=6", "6"}}) {
    const Result e = RunCli(dir_, Args({"--tile", "25,17", option, "--report"}));
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(JsonValue(e.out, "equalize"), radius) << option;
  }

  // Without --report nothing is said on standard output.
  const Result quiet = RunCli(dir_, Args({"--tile", "25,17"}));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

// The report in a file: as --report=FILE, or the next argument when it is a
// .json file; any other next argument is not taken (here it is SOURCE).
TEST_F(CliTest, ReportFileForms) {
  // The two endings matter. Only the .json name may follow --report as a separate word; the .log
  // name has to be attached with an equals sign to be taken as the report.
  const std::string json = (dir_ / "run.json").string(), log = (dir_ / "run.log").string();
  struct Case {
    std::vector<std::string> args;
    const std::string* file;  // nullptr: standard output
  } cases[] = {
      {{"--report", json, "--method", "balanced-blend"}, &json},
      {{"--report=" + log, "--method", "balanced-blend"}, &log},
      {{"--report=-", "--method", "balanced-blend"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The source and output are added after the report options, so the word following --report is
    // the one each case is about.
    for (const std::string& a : Args({})) args.push_back(a);
    const Result r = RunCli(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = c.file ? ReadText(*c.file) : r.out;
    if (c.file) {
      // A report that goes to a file must not appear on standard output as well.
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(JsonValue(report, "method"), "\"balanced-blend\"") << report;
    EXPECT_EQ(JsonValue(report, "polish"), "false");
  }
  // "--report SOURCE -o TILE": SOURCE stays the source.
  const Result r = RunCli(dir_, {"--report", source_.string(), "-o", Tile().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(JsonValue(r.out, "method"), "\"fade-mix\"");
}

// An infinite score is the string "inf": a tile whose only changes are a step
// inside and one at the wrap.
TEST_F(CliTest, ReportSaysInfAsAString) {
  // Ten black columns, then ten white ones, in identical rows. Across, the picture changes only
  // between columns 9 and 10 and at the wrap from 19 to 0.
  sw::Picture halves(20, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x) halves.WritePixel(x, y, x < 10 ? 0x000000u : 0xFFFFFFu);
  const fs::path src = dir_ / "halves.bmp";
  WriteFixtureBmp(src, halves);
  const Result r = RunCli(dir_, {src.string(), "-o", Tile().string(), "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(JsonValue(r.out, "score_x"), "\"inf\"");
  EXPECT_EQ(JsonValue(r.out, "verdict_x"), "\"visible\"");
  // Down the tile no row differs from the next, and the report is expected to give exactly 1 for
  // this flat case, not infinity.
  EXPECT_EQ(std::stod(JsonValue(r.out, "score_y")), 1.0);
}

// A report that cannot be written fails the run like any output: nothing is
// written.
TEST_F(CliTest, UnwritableReportWritesNothing) {
  // The picture outputs are all valid here. The missing tile shows that the report's target counts
  // among the outputs that must be possible before any is put in place.
  const Result r =
      RunCli(dir_, Args({"--report", (dir_ / "no-such-folder" / "run.json").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("run.json"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Tile()));
  EXPECT_EQ(r.out, "");
}

// ---- --help, --version ----

TEST_F(CliTest, HelpListsEveryOption) {
  // Help that was asked for is a success: it goes to standard output with status 0, and stderr
  // stays empty.
  const Result r = RunCli(dir_, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* option : {"-o",
                             "--region",
                             "--tile",
                             "--shift",
                             "--method",
                             "paste",
                             "fade-mix",
                             "mask-edge-color",
                             "balanced-blend",
                             "--polish",
                             "--report",
                             "--pile-right",
                             "--no-pile-right",
                             "--pile-lower",
                             "--no-pile-lower",
                             "--mask-smooth",
                             "--mask-output",
                             "--preview-output",
                             "--preview-grid",
                             "--max-pixels",
                             "--help",
                             "--version"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

TEST_F(CliTest, HelpWinsOverTheRestOfTheLine) {
  // The line has no source, no output and an unknown option after --help. Each would give status 2
  // by itself, so the 0 shows that help is settled first.
  const Result r = RunCli(dir_, {"--region", "1,1,1,1", "--help", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: seamwright-cli"), std::string::npos);
}

TEST_F(CliTest, Version) {
  const Result r = RunCli(dir_, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "seamwright-cli 1.0\n");
  EXPECT_EQ(r.err, "");
}

// ---- The progress bar ----

// On a terminal the bar is drawn on stderr and wiped at the end.
TEST_F(CliTest, DrawsProgressOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // The terminal becomes the child's stderr, so r.err is empty and the bar has to be read from the
  // master end. Nothing reads that end while the child runs, so what the bar draws must fit into
  // the terminal's buffer.
  const Result r = RunCli(dir_, Args({"--tile", "10,7"}), slave);
  close(slave);
  std::string shown;
  char buf[4096];
  // The child has already exited and what it drew is waiting. Without blocking, the read loop ends
  // once the buffer is empty, whatever the platform does with a terminal whose other end is
  // closed.
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, n);
  close(master);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  // The last thing written leaves the cursor at the start of a blank line.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\r');
}

// A full engine run redraws once per new percentage, never for a step that
// leaves the percentage as it was.
TEST(TerminalProgressBar, RedrawsOnlyWhenThePercentageChanges) {
  std::vector<std::string> draws;
  // The bar hands its text to a function, so no terminal is needed here. Each piece is stored as a
  // string of its own, because a string_view does not keep its text alive.
  sw::cli::TerminalProgressBar bar([&](std::string_view s) { draws.emplace_back(s); });
  // 500 rows: Max = 1500, so most engine steps move the bar by less than 1%.
  sw::Picture source(3, 500);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 3; ++x) source.WritePixel(x, y, FixturePixel(x, y % kH));
  sw::Picture mask, tile;
  sw::ExecuteTargets targets;
  targets.mask = &mask;
  targets.destination = &tile;
  sw::ExecuteComposition(source, Params(0, 0, 3, 500, 0, 0, 2, 7, sw::MethodMaskEdgeColor), bar,
                         targets);
  ASSERT_FALSE(draws.empty());
  // Starts below zero so that a first draw of 0% is accepted. After that each percentage must be
  // strictly larger, which catches a repeated draw as well as a bar that goes backwards.
  int last = -1;
  for (const std::string& d : draws) {
    const std::size_t at = d.rfind('%');
    ASSERT_NE(at, std::string::npos) << d;
    // The number takes the three characters before the percent sign. std::stoi skips leading
    // blanks, so "  7" and "100" are both read correctly.
    const int percent = std::stoi(d.substr(at - 3, 3));
    EXPECT_GT(percent, last) << "redrawn without a change";
    last = percent;
  }
  EXPECT_EQ(last, 100);
  bar.Finish();
  // After Finish the last draw may hold only carriage returns and blanks, which wipe the bar and
  // leave an empty line.
  EXPECT_EQ(draws.back().find_first_not_of("\r "), std::string::npos);
}

}  // namespace

// ---- Settings the picture decides: --tile auto, --origin auto, --flatten-lighting. ----

namespace {

// The project's periodic test texture, made the same way: six soft blobs and
// a groove on a 97 x 61 cell, repeated from part-way into a cell, with light
// noise.
sw::Picture PeriodicTexture(int w, int h) {
  constexpr int kPx = 97, kPy = 61;
  // The fixed seed makes the texture the same on every run. The calls to the generator must keep
  // their order, as each blob and the noise take their values from one sequence.
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> cell(kPx * kPy * 3);
  // Starts the cell at 90, 80 and 70 for red, green and blue; the three channels of a pixel lie
  // next to each other in the array.
  for (std::size_t i = 0; i < cell.size(); ++i) cell[i] = 90.0 - 10 * (i % 3);
  for (int blob = 0; blob < 6; ++blob) {
    const double y0 = unit(rng) * kPy, x0 = unit(rng) * kPx, r = 4 + 10 * unit(rng);
    const double amp[3] = {30 + 90 * unit(rng), 30 + 90 * unit(rng), 30 + 90 * unit(rng)};
    for (int y = 0; y < kPy; ++y)
      for (int x = 0; x < kPx; ++x) {
        // The distance is taken the short way round the cell: from row 60 to a centre in row 1 it
        // is 2, not 59. Blobs thus run on across the cell's edges, and the repeated cell has no
        // seams of its own.
        const double dy = std::min(std::abs(y - y0), kPy - std::abs(y - y0));
        const double dx = std::min(std::abs(x - x0), kPx - std::abs(x - x0));
        const double k = std::exp(-(dx * dx + dy * dy) / (2 * r * r));
        for (int c = 0; c < 3; ++c) cell[(y * kPx + x) * 3 + c] += k * amp[c];
      }
  }
  // Three rows of 97 pixels with three channels each. Done after the blobs are added, so the
  // groove darkens them too and crosses the whole width.
  for (int i = 0; i < 3 * kPx * 3; ++i) cell[i] *= 0.6;  // the groove: rows 0..2
  std::normal_distribution<double> noise(0, 4);
  sw::Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      sw::Colour c = 0;
      for (int k = 0; k < 3; ++k) {
        // The offsets 7 and 5 start the picture inside a cell, so its corner is not a corner of
        // the pattern: the first whole groove lies in rows 56..58. The noise is drawn anew for
        // each sample and does not repeat with the cell.
        const double v = cell[(((y + 5) % kPy) * kPx + (x + 7) % kPx) * 3 + k] + noise(rng);
        // Rounded and clamped before the shift, since noise can push a value below 0 or above 255,
        // and the surplus would spill into the neighbouring channel.
        c |= static_cast<sw::Colour>(std::clamp(std::lround(v), 0l, 255l)) << 8 * k;
      }
      p.WritePixel(x, y, c);
    }
  return p;
}

// The periodic texture under a left-to-right lighting ramp.
sw::Picture LitPeriodicTexture(int w, int h) {
  sw::Picture p = PeriodicTexture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const sw::Colour c = p.ReadPixel(x, y);
      // The brightness factor climbs from 0.6 at the left edge to just under 1.4 at the right,
      // passing 1 in the middle. 0.8 * x is computed first, which keeps the division out of whole
      // numbers.
      const double k = 0.6 + 0.8 * x / w;
      sw::Colour out = 0;
      for (int i = 0; i < 3; ++i)
        out |= static_cast<sw::Colour>(std::min(255.0, ((c >> 8 * i) & 0xFF) * k)) << 8 * i;
      p.WritePixel(x, y, out);
    }
  return p;
}

}  // namespace

TEST_F(CliTest, TileAutoFindsThePeriodOfThePeriodicTexture) {
  const fs::path texture = dir_ / "periodic.bmp";
  WriteFixtureBmp(texture, PeriodicTexture(640, 600));
  const std::string tile = Tile().string();
  // Sizes from 10 % to 20 % of 512 (51..102): the period itself. With the
  // origin found too, Balanced Blend folds it without a seam. (Where the wrap
  // falls matters: left at 0,0 it crosses rows that change fast, 1.4.)
  Result r = RunCli(dir_, {texture.string(), "-o", tile, "--region", "0,0,512,512", "--tile",
                           "auto", "--tile-range", "10%-20%", "--origin", "auto", "--method",
                           "balanced-blend", "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both parts of the period fit the range 51..102 exactly once, as twice 61 is already 122. The
  // tile must therefore equal the period itself.
  EXPECT_EQ(JsonValue(r.out, "tile"), "[97, 61]");
  EXPECT_EQ(JsonValue(r.out, "period"), "[97, 61]");
  EXPECT_GE(std::stod(JsonValue(r.out, "confidence")), 0.5);
  EXPECT_NE(JsonValue(r.out, "origin"), "null");
  EXPECT_LE(std::stod(JsonValue(r.out, "score_x")), 1.1);
  EXPECT_LE(std::stod(JsonValue(r.out, "score_y")), 1.1);
  sw::Picture written;
  sw::ReadBmpFile(tile, written);
  EXPECT_EQ(written.Width(), 97);
  EXPECT_EQ(written.Height(), 61);

  // The default range, 60 % to 90 % (307..460): the largest multiples in it,
  // with a fold as seamless.
  r = RunCli(dir_, {texture.string(), "-o", tile, "--region", "0,0,512,512", "--tile", "auto",
                    "--origin", "auto", "--method", "balanced-blend", "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One more period would pass the upper end of 460: 5 x 97 is 485 and 8 x 61 is 488.
  EXPECT_EQ(JsonValue(r.out, "tile"), "[388, 427]");  // 4 x 97, 7 x 61
  EXPECT_LE(std::stod(JsonValue(r.out, "score_x")), 1.1);
  EXPECT_LE(std::stod(JsonValue(r.out, "score_y")), 1.1);
  // A range in pixels, without --origin auto (the origin stays); and a later
  // --tile takes over from auto.
  r = RunCli(dir_, {texture.string(), "-o", tile, "--tile", "auto", "--tile-range", "150-200",
                    "--report"});
  // 2 x 97 and 3 x 61, the multiples inside 150..200. Pixel limits apply to both directions alike,
  // whereas percentages follow each side of the region.
  EXPECT_EQ(JsonValue(r.out, "tile"), "[194, 183]");
  EXPECT_EQ(JsonValue(r.out, "region"), "[0, 0, 640, 600]");
  EXPECT_EQ(JsonValue(r.out, "origin"), "null");
  r = RunCli(dir_, {texture.string(), "-o", tile, "--tile", "auto", "--tile", "50,40", "--report"});
  EXPECT_EQ(JsonValue(r.out, "tile"), "[50, 40]");
  // With a later fixed size no search takes place, and the report leaves the key out altogether
  // instead of giving it an empty value.
  EXPECT_EQ(JsonValue(r.out, "found"), "(missing)");
}

TEST_F(CliTest, OriginAutoAndFlattenLightingMakeWhatTheEngineMakes) {
  const sw::Picture lit = LitPeriodicTexture(420, 330);
  const fs::path texture = dir_ / "lit.bmp";
  WriteFixtureBmp(texture, lit);
  const Result r = RunCli(
      dir_, {texture.string(), "-o", Tile().string(), "--region", "10,20,400,300", "--tile",
             "194,122", "--shift", "50%", "--origin", "auto", "--flatten-lighting=60", "--report"});
  ASSERT_EQ(r.status, 0) << r.err;

  // The same by hand: flatten, the period, the origin within one period.
  sw::Picture source = lit.Clone();
  // Works in place, hence the clone: `lit` is needed untouched for the second half of the test.
  // The period and the origin are sought in the flattened picture, so this has to come first.
  sw::FlattenLighting(source, 60);
  // The rectangle holds its right and lower ends, not sizes: the region 10,20,400,300 ends at 10 +
  // 400 = 410 and 20 + 300 = 320.
  const sw::Rect region{10, 20, 410, 320};
  const sw::PeriodEstimate period = sw::FindPeriod(source, region);
  ASSERT_TRUE(period.Found());
  const sw::OriginChoice o =
      sw::FindOrigin(source, region, 194, 122, period.x, period.y, true, true);
  EXPECT_EQ(JsonValue(r.out, "origin"),
            "[" + std::to_string(o.x) + ", " + std::to_string(o.y) + "]");
  // The region in the report has moved to the origin that was found but keeps its size of 400 x
  // 300.
  EXPECT_EQ(JsonValue(r.out, "region"),
            "[" + std::to_string(o.x) + ", " + std::to_string(o.y) + ", 400, 300]");
  sw::Picture tile;
  sw::ExecuteTargets targets;
  targets.destination = &tile;
  sw::PlainProgressBar bar;
  // The shift of 50 % is written out: half of 194 x 122 is 97 x 61. The composition must read the
  // flattened source, like the program.
  sw::ExecuteComposition(source, Params(o.x, o.y, 400, 300, 97, 61, 194, 122), bar, targets);
  sw::Picture written;
  sw::ReadBmpFile(Tile().string(), written);
  EXPECT_TRUE(swtest::SamePicture(written, tile));

  // The default radius is a 14th of the region's larger side.
  const Result byDefault = RunCli(dir_, {texture.string(), "-o", Tile().string(), "--region",
                                         "10,20,400,300", "--flatten-lighting"});
  ASSERT_EQ(byDefault.status, 0) << byDefault.err;
  // Starts again from the unflattened picture, because `source` has already been through the pass
  // with radius 60.
  source = lit.Clone();
  // The radius is a fraction, about 28.57. Dividing whole numbers would give 28 and might no
  // longer match the program's pixels.
  sw::FlattenLighting(source, 400 / 14.0);
  sw::ExecuteComposition(source, Params(10, 20, 400, 300, 0, 0, 400, 300), bar, targets);
  sw::ReadBmpFile(Tile().string(), written);
  EXPECT_TRUE(swtest::SamePicture(written, tile));
}

TEST_F(CliTest, HelpListsTheSettingsThePictureDecides) {
  const Result r = RunCli(dir_, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"--tile auto", "--tile-range", "--origin auto", "--flatten-lighting[=RADIUS]", "75%"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

// ---- The verdict in the report, --equalize, and --origin auto that never makes the tile worse.
// ----

namespace {

// Vertical planks 40 pixels wide with a dark 2-pixel gap, grain and noise.
sw::Picture Planks(int w, int h) {
  // A fixed seed again, and here the tests rely on it directly: Planks(256, 256) is called several
  // times and must give the same picture as the one in the file.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 5);
  sw::Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int plank = x / 40, u = x % 40;
      // The plank's number shifts the phase of both waves, so neighbouring planks have different
      // grain. Together the waves move the brightness by at most 20.
      const double grain =
          12 * std::sin(0.7 * u + 0.05 * y + plank) + 8 * std::sin(0.11 * y + plank);
      // The first two columns of each plank are the gap, at 40. Plank tones step through 140, 155
      // and 170, so the tone repeats only every 120 pixels although the gaps repeat every 40.
      const double v = (u < 2 ? 40 : 140 + 15 * (plank % 3) + grain) + noise(rng);
      sw::Colour c = 0;
      // One value serves all three channels at 100, 75 and 50 percent, noise included; the gap's
      // 40 becomes 40, 30 and 20 before noise.
      for (int k = 0; k < 3; ++k)
        c |= static_cast<sw::Colour>(std::clamp(std::lround(v * (1 - 0.25 * k)), 0l, 255l))
             << 8 * k;
      p.WritePixel(x, y, c);
    }
  return p;
}

}  // namespace

TEST_F(CliTest, ReportHoldsTheVerdictWithEachProblemWhereAndWhatToTry) {
  const fs::path texture = dir_ / "blocks.bmp";
  WriteFixtureBmp(texture, Planks(256, 256));
  // Paste butts two stretches of planks together across the grain.
  const Result r = RunCli(dir_, {texture.string(), "-o", Tile().string(), "--tile", "170,256",
                                 "--method", "paste", "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  sw::Picture tile;
  sw::ReadBmpFile(Tile().string(), tile);
  // Judged from the file that was written, with the method and region of the command line. The
  // report must agree with it for every figure compared below.
  const sw::TileVerdict v = sw::JudgeTile(tile, Planks(256, 256), {0, 0, 256, 256}, 0, 0,
                                          sw::MethodPaste, false, std::nullopt);
  EXPECT_NEAR(std::stod(JsonValue(r.out, "inner_x")), v.innerX, 1e-5 * v.innerX);
  EXPECT_NEAR(std::stod(JsonValue(r.out, "inner_y")), v.innerY, 1e-5 * v.innerY);
  // The small fixed part is for a banding of exactly 0, where the relative tolerance alone would
  // be 0 too.
  EXPECT_NEAR(std::stod(JsonValue(r.out, "banding")), v.banding, 1e-5 * v.banding + 1e-9);
  EXPECT_EQ(JsonValue(r.out, "verdict"), "\"" + std::string(v.Name()) + "\"");
  EXPECT_NE(JsonValue(r.out, "ghosting"), "null");  // small enough to measure
  // The checks below read problems[0], which exists only if the tile has a problem. The 170-pixel
  // tile is four planks and 10 pixels wide, so the gaps do not meet at the wrap.
  ASSERT_FALSE(v.Clean());
  const std::size_t problems = r.out.find("\"problems\": [{");
  ASSERT_NE(problems, std::string::npos) << r.out;
  // JsonValue takes the first match, and "hint" is also a key of the record as a whole. Cutting
  // the text at the list makes it find the first problem's entry.
  const std::string first = r.out.substr(problems);
  EXPECT_EQ(JsonValue(first, "problem"),
            "\"" + std::string(sw::ProblemName(v.problems[0].kind)) + "\"");
  EXPECT_EQ(JsonValue(first, "hint"), "\"" + v.problems[0].hint + "\"");
  EXPECT_EQ(JsonValue(first, "text"), "\"" + v.problems[0].text + "\"");
  // The old keys keep their meaning.
  const sw::SeamScores s = sw::MeasureSeams(tile, Planks(256, 256), {0, 0, 256, 256});
  EXPECT_NEAR(std::stod(JsonValue(r.out, "worst_x")), s.worstX, 1e-5 * s.worstX);
  EXPECT_EQ(JsonValue(r.out, "hint"), "\"" + sw::SeamHint(s, sw::MethodPaste, false) + "\"");
}

TEST_F(CliTest, EqualizeRunsAfterThePolishAndTakesItsRadius) {
  const fs::path texture = dir_ / "lit.bmp";
  const sw::Picture lit = LitPeriodicTexture(300, 240);
  WriteFixtureBmp(texture, lit);
  for (const std::string option : {"--equalize", "--equalize=6"}) {
    const Result r = RunCli(dir_, {texture.string(), "-o", Tile().string(), "--tile", "200,160",
                                   "--method", "balanced-blend", "--polish", option});
    ASSERT_EQ(r.status, 0) << r.err;
    sw::Picture tile;
    sw::ExecuteTargets targets;
    targets.destination = &tile;
    targets.polish = true;
    // 0 is how the engine is told to use its default radius, the same value the report shows for a
    // plain --equalize.
    targets.equalize = option == "--equalize" ? 0.0 : 6.0;
    sw::PlainProgressBar bar;
    sw::ExecuteComposition(lit, Params(0, 0, 300, 240, 0, 0, 200, 160, sw::MethodBalancedBlend),
                           bar, targets);
    sw::Picture written;
    sw::ReadBmpFile(Tile().string(), written);
    EXPECT_TRUE(swtest::SamePicture(written, tile)) << option;
  }
  // A radius of 0 may not be typed, although 0 stands for the default inside the engine. To get
  // the default the option is given without a value.
  for (const std::string bad : {"--equalize=0", "--equalize=x", "--equalize=-3"}) {
    const Result r = RunCli(dir_, {texture.string(), "-o", Tile().string(), bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--equalize"), std::string::npos) << r.err;
  }
  const Result help = RunCli(dir_, {"--help"});
  EXPECT_NE(help.out.find("--equalize[=RADIUS]"), std::string::npos);
}

// Planks whose gaps fall near the wrap: --origin auto may move the region,
// but the tile it makes is never worse by the verdict than the given one's.
TEST_F(CliTest, OriginAutoNeverMakesTheTileWorse) {
  const sw::Picture planks = Planks(420, 300);
  const fs::path texture = dir_ / "planks.bmp";
  WriteFixtureBmp(texture, planks);
  for (const char* method : {"fade-mix", "balanced-blend", "paste"}) {
    for (const char* tile : {"auto", "205,150"}) {
      // Runs one command with or without the search for an origin and returns its report. The
      // status uses EXPECT because ASSERT would need a function that returns nothing.
      auto run = [&](bool origin) {
        std::vector<std::string> args = {
            texture.string(), "-o",   Tile().string(), "--region", "30,20,320,240", "--tile", tile,
            "--method",       method, "--shift",       "50%",      "--report"};
        if (origin) args.insert(args.end(), {"--origin", "auto"});
        const Result r = RunCli(dir_, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
      };
      // Both runs write to the same tile file, so only the reports are compared; after this line
      // the file holds the second run's tile.
      const std::string given = run(false), moved = run(true);
      auto count = [](const std::string& json) {
        std::size_t n = 0;
        // The closing quote and colon belong to the search text, so the key "problems" of the list
        // itself is not counted, only its entries.
        for (std::size_t at = json.find("\"problem\": "); at != std::string::npos;
             at = json.find("\"problem\": ", at + 1))
          ++n;
        return n;
      };
      const std::string where = std::string(method) + " " + tile;
      // Fewer problems is always acceptable, whatever the scores do. The scores are looked at only
      // when the counts are equal and the region has really moved from 30,20.
      EXPECT_LE(count(moved), count(given)) << where << "\n" << given << "\n" << moved;
      if (count(moved) == count(given) && JsonValue(moved, "origin") != "[30, 20]") {
        // Moved with as many problems: the wrap seams are not harder for it
        // than the two together were.
        const double before =
            std::stod(JsonValue(given, "score_x")) + std::stod(JsonValue(given, "score_y"));
        const double after =
            std::stod(JsonValue(moved, "score_x")) + std::stod(JsonValue(moved, "score_y"));
        // The two directions are added up, so a harder seam in one may be made up for by a softer
        // one in the other. With 1.5 and 1.5 before, the moved tile may reach 4.0 in total.
        EXPECT_LE(after, before + 1.0) << where;
      }
    }
  }
}
