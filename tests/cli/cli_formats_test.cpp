// seamwright-cli with pictures other than 8-bit opaque BMP: the run keeps the
// source's depth and alpha, each output's format comes from its extension, and
// failures carry their reason. A real process, real files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/execute.h"
#include "engine/messages.h"
#include "io/picturefile.h"
#include "run_cli.h"
#include "support/pictures.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::Result;
using cli_test::RunCli;

// 16 bits that no 8-bit value times 257 gives, in every channel, alpha
// falling across the picture, and an off-centre letter so turns show.
sw::Picture16 Fixture16() {
  constexpr int w = 29, h = 19;
  sw::Picture16 p(w, h);
  p.SetHasAlpha(true);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool letter = x >= 5 && x < 9 && y >= 3 && y < 15;
      const std::uint64_t r = letter ? 1234 : 40000 + x * 301 + y;
      const std::uint64_t g = (x * 2011 + y * 977) & 0xFFFF;
      const std::uint64_t b = letter ? 65535 - y * 3 : y * 3001 + 7;
      const std::uint64_t a = 65535 - static_cast<std::uint64_t>(x) * 2000;
      p.WritePixel(x, y, r | g << 16 | b << 32 | a << 48);
    }
  }
  return p;
}

class CliFormats : public ::testing::Test {
 protected:
  swtest::ScratchFolder scratch_{"seamwright-cli-formats"};
  const fs::path& dir_ = scratch_.Path();
};

// A 16-bit RGBA PNG gives 16-bit RGBA PNGs: exactly what the engine makes of
// it, the mask as 8-bit grey, and nothing said on standard error.
TEST_F(CliFormats, SixteenBitAlphaPngRunsAtItsDepth) {
  const sw::Picture16 source = Fixture16();
  const std::string in = scratch_.File("source.png");
  sw::WritePicture(in, source);
  const Result r = RunCli(dir_, {in, "-o", scratch_.File("tile.png"), "--tile", "21,13", "--shift",
                                 "5,4", "--mask-output", scratch_.File("mask.png"),
                                 "--preview-output", scratch_.File("preview.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  sw::Picture mask;
  sw::Picture16 tile, preview;
  sw::ExecuteTargets16 targets;
  targets.mask = &mask;
  targets.destination = &tile;
  targets.preview = &preview;
  targets.maskForEveryMethod = true;
  targets.previewCounts = [](const sw::Picture16&) { return sw::PreviewCounts{2, 2}; };
  sw::PlainProgressBar bar;
  sw::CompositionParams params{0, 0, 29, 19, 5, 4, 21, 13, sw::MethodFadeMix, true, true, 30};
  sw::ExecuteComposition(source, params, bar, targets);
  ASSERT_TRUE(tile.HasAlpha());

  const auto read16 = [&](const char* name) {
    sw::PictureFile f = sw::ReadPicture(scratch_.File(name));
    EXPECT_TRUE(std::holds_alternative<sw::Picture16>(f.picture)) << name;
    return std::get<sw::Picture16>(std::move(f.picture));
  };
  const sw::Picture16 writtenTile = read16("tile.png");
  EXPECT_TRUE(writtenTile.HasAlpha());
  EXPECT_TRUE(swtest::SamePicture(writtenTile, tile));
  EXPECT_TRUE(swtest::SamePicture(read16("preview.tif"), preview));
  sw::PictureFile writtenMask = sw::ReadPicture(scratch_.File("mask.png"));
  ASSERT_TRUE(std::holds_alternative<sw::Picture>(writtenMask.picture));
  EXPECT_TRUE(swtest::SamePicture(std::get<sw::Picture>(writtenMask.picture), mask));
}

// A destination that cannot hold what the picture has says so, one line per
// output, and writes what it holds; standard output and unknown names stay BMP.
TEST_F(CliFormats, WhatAFormatCannotHoldIsSaidOnOneLine) {
  const std::string in = scratch_.File("source.png");
  sw::WritePicture(in, Fixture16());
  const std::string jpeg = scratch_.File("tile.jpg");
  const std::string webp = scratch_.File("preview.webp");
  const Result r = RunCli(dir_, {in, "-o", jpeg, "--preview-output", webp, "--quality", "80"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "seamwright-cli: " + jpeg +
                       ": written as JPEG without alpha, at 8 bits a channel (all the format "
                       "holds)\n"
                       "seamwright-cli: " +
                       webp + ": written as WebP at 8 bits a channel (all the format holds)\n");
  EXPECT_EQ(sw::ReadPicture(jpeg).format, sw::PictureFormat::kJpeg);
  const sw::PictureFile preview = sw::ReadPicture(webp);
  ASSERT_TRUE(std::holds_alternative<sw::Picture>(preview.picture));
  EXPECT_TRUE(std::get<sw::Picture>(preview.picture).HasAlpha());

  const std::string plain = scratch_.File("tile.out");
  ASSERT_EQ(RunCli(dir_, {in, "-o", plain}).status, 0);
  EXPECT_EQ(sw::ReadPicture(plain).format, sw::PictureFormat::kBmp);
}

// --quality sets JPEG's quality (a larger file at a higher one) and lossy
// WebP's; --lossy makes WebP lossy; a quality outside 1..100 is refused.
TEST_F(CliFormats, QualityAndLossy) {
  const std::string in = scratch_.File("source.png");
  sw::WritePicture(in, Fixture16());
  const auto size = [&](const std::vector<std::string>& extra, const char* out) {
    std::vector<std::string> args{in, "-o", scratch_.File(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = RunCli(dir_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return fs::file_size(scratch_.File(out));
  };
  EXPECT_LT(size({"--quality", "10"}, "low.jpg"), size({"--quality", "100"}, "high.jpg"));
  size({}, "lossless.webp");
  size({"--lossy", "--quality", "50"}, "lossy.webp");
  // A lossless WebP holds a "VP8L" chunk, a lossy one "VP8 ".
  EXPECT_NE(ReadText(scratch_.File("lossless.webp")).find("VP8L"), std::string::npos);
  EXPECT_NE(ReadText(scratch_.File("lossy.webp")).find("VP8 "), std::string::npos);
  for (const char* bad : {"0", "101", "x"}) {
    const Result r = RunCli(dir_, {in, "-o", scratch_.File("t.jpg"), "--quality", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err.rfind("seamwright-cli: --quality: ", 0), 0u) << r.err;
  }
}

// Failures give the program's message, then the reader's English reason.
TEST_F(CliFormats, CorruptPngGivesTheMessageAndTheReason) {
  const std::string good = scratch_.File("good.png");
  sw::WritePicture(good, Fixture16());
  std::string bytes = ReadText(good);
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view message;
  };
  std::string badCrc = bytes;
  const std::size_t idat = badCrc.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  badCrc[idat + 6] = static_cast<char>(badCrc[idat + 6] ^ 0x55);  // data, not its CRC
  const Case cases[] = {
      {"crc", badCrc, sw::msg::kStreamRead},
      {"truncated", bytes.substr(0, idat + 20), sw::msg::kStreamRead},
  };
  for (const Case& c : cases) {
    const std::string in = scratch_.Write(std::string(c.name) + ".png", c.bytes);
    const std::string out = scratch_.File(std::string(c.name) + "-tile.png");
    const Result r = RunCli(dir_, {in, "-o", out});
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string start = "seamwright-cli: " + std::string(c.message) + ": PNG: ";
    EXPECT_EQ(r.err.substr(0, start.size()), start) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line";
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // The pixel limit covers PNG too.
  const Result big = RunCli(dir_, {good, "-o", scratch_.File("t.png"), "--max-pixels", "100"});
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err.substr(0, 16 + std::string(sw::msg::kSystemResources).size() + 7),
            "seamwright-cli: " + std::string(sw::msg::kSystemResources) + ": PNG: ");
}

}  // namespace

namespace {

// What a command writes to standard output.
std::string OutputOf(const fs::path& dir, std::vector<std::string> args) {
  const fs::path outFile = dir / "stdout.txt";
  std::string program = SEAMWRIGHT_CLI;
  std::vector<char*> argv{program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(outFile.c_str(), "w", stdout)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text = ReadText(outFile);
  // One space for every run of blanks and line breaks: the help's lines wrap.
  std::string flat;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || (!flat.empty() && flat.back() != ' ')) flat += blank ? ' ' : c;
  }
  return flat;
}

// The help texts name every format's usual extension, in the table's order.
TEST(CliFormatText, TheHelpNamesTheTablesExtensions) {
  swtest::ScratchFolder scratch("seamwright-cli-help-formats");
  std::string dotted = ".";
  dotted += sw::UsualExtensions(", .");
  EXPECT_NE(OutputOf(scratch.Path(), {"--help"}).find("(" + dotted + ")"), std::string::npos);
  std::string listed = sw::UsualExtensions();
  const std::size_t last = listed.rfind(", ");
  listed.replace(last, 2, " or ");
  EXPECT_NE(OutputOf(scratch.Path(), {"batch", "--help"}).find("the tiles' format: " + listed),
            std::string::npos)
      << listed;
}

// batch's --format names every format's usual extension when it refuses one.
TEST(CliFormatText, ARefusedFormatListsTheTablesExtensions) {
  swtest::ScratchFolder scratch("seamwright-cli-format-text");
  const Result r = RunCli(scratch.Path(), {"batch", scratch.Path().string(), "-o",
                                           (scratch.Path() / "out").string(), "--format", "xyz"});
  EXPECT_EQ(r.status, 2) << r.err;
  std::string list = "(";
  list += sw::UsualExtensions();
  list += ')';
  EXPECT_NE(r.err.find(list), std::string::npos) << r.err;
}

}  // namespace
