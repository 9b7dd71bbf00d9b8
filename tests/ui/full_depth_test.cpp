// Pictures of 16 bits a channel and with alpha in the window: opened from
// PNG, executed and saved at their own depth, run by Live Update, pasted from
// and copied to the clipboard as PNG, shown through display copies; and the
// reason of a failure offered under the error box's details.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "engine/execute.h"
#include "engine/messages.h"
#include "io/picturefile.h"
#include "platform/fileoptions.h"
#include "platform/progressbar.h"
#include "platform/settings.h"
#include "support/event_waits.h"
#include "ui/fullpicture.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ErrorBoxRecorder;
using swtest::Q;
using swtest::SamePicture;
using swtest::SessionForm;
using swtest::WaitFor;

// Values no 8-bit value times 257 gives, alpha from opaque to almost clear,
// an off-centre letter so turns and flips show.
sw::Picture16 Fixture16(int w = 45, int h = 31) {
  sw::Picture16 p(w, h);
  p.SetHasAlpha(true);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool letter = x >= 6 && x < 11 && y >= 4 && y < 24;
      const std::uint64_t r = letter ? 1234 : 30000 + x * 401 + y;
      const std::uint64_t g = (x * 2011 + y * 977) & 0xFFFF;
      const std::uint64_t b = letter ? 65535 - y * 3 : y * 2001 + 7;
      const std::uint64_t a = 65535 - static_cast<std::uint64_t>(x) * 1400;
      p.WritePixel(x, y, r | g << 16 | b << 32 | a << 48);
    }
  }
  return p;
}

struct Engine16 {
  sw::Picture mask;
  sw::Picture16 destination, preview;
};

Engine16 RunEngine(const sw::Picture16& source, sw::TSwMainForm& form) {
  Engine16 e;
  sw::PlainProgressBar bar;
  sw::ExecuteTargets16 targets;
  targets.mask = &e.mask;
  targets.destination = &e.destination;
  targets.preview = &e.preview;
  targets.previewCounts = [&form](const sw::Picture16& d) {
    return sw::CountPreview(form.TileScrollBox->width(), form.TileScrollBox->height(), d.Width(),
                            d.Height());
  };
  sw::ExecuteComposition(source, form.CurrentSettings(), bar, targets);
  return e;
}

sw::Picture Display(const sw::Picture16& p) {
  sw::Picture d;
  sw::MakeDisplayCopy(p, d);
  return d;
}

sw::Picture16 Read16(const std::string& file) {
  sw::PictureFile f = sw::ReadPicture(file);
  EXPECT_TRUE(std::holds_alternative<sw::Picture16>(f.picture)) << file;
  if (!std::holds_alternative<sw::Picture16>(f.picture)) return {};
  return std::get<sw::Picture16>(std::move(f.picture));
}

class FullDepthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    sw::WriteSetting(QStringLiteral("Window/LiveUpdate"), false);
    form = std::make_unique<SessionForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    form.reset();
    sw::WriteSetting(QStringLiteral("Window/LiveUpdate"), false);
    sw::WriteSetting(sw::kMaxPixelsKey, QVariant());
  }
  std::string Path(const char* name) const {
    return dir.filePath(QString::fromLatin1(name)).toStdString();
  }
  void Open(const std::string& file) {
    form->Scripted().openAnswers.push_back(file);
    form->Open1->trigger();
  }

  QTemporaryDir dir;
  std::unique_ptr<SessionForm> form;
};

// Open, Execute and Save of a 16-bit RGBA PNG: the saved file is the engine's
// result at 16 bits with alpha; the pages show its display copies.
TEST_F(FullDepthTest, SixteenBitAlphaPngOpensExecutesAndSavesAtItsDepth) {
  const sw::Picture16 source = Fixture16();
  sw::WritePicture(Path("source.png"), source);
  ErrorBoxRecorder boxes;
  Open(Path("source.png"));
  ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  EXPECT_TRUE(SamePicture(form->SourceImage->Picture(), Display(source)));
  EXPECT_FALSE(form->SourceImage->Picture().HasAlpha());  // the page's copy is opaque

  form->Dx->SetValue(33);
  form->Dy->SetValue(22);
  form->Mx->SetValue(7);
  form->My->SetValue(5);
  form->Execute1->trigger();
  ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  const Engine16 e = RunEngine(source, *form);
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(), Display(e.destination)));
  EXPECT_TRUE(SamePicture(form->TileImage->Picture(), Display(e.preview)));
  EXPECT_TRUE(SamePicture(form->MaskImage->Picture(), e.mask));

  for (const char* name : {"tile.png", "tile.tif"}) {
    form->Scripted().saveAnswers.push_back(Path(name));
    form->SaveAs1->trigger();
    ASSERT_TRUE(boxes.boxes.empty()) << name;
    const sw::Picture16 saved = Read16(Path(name));
    EXPECT_TRUE(saved.HasAlpha()) << name;
    EXPECT_TRUE(SamePicture(saved, e.destination)) << name;
  }
  // A name that names no format is written as BMP, as before: 8 bits, opaque.
  form->Scripted().saveAnswers.push_back(Path("tile.out"));
  form->SaveAs1->trigger();
  const sw::PictureFile bmp = sw::ReadPicture(Path("tile.out"));
  EXPECT_EQ(bmp.format, sw::PictureFormat::kBmp);
}

// An 8-bit picture with alpha keeps its alpha the same way; BMP gets the
// colours alone.
TEST_F(FullDepthTest, EightBitAlphaKeepsItsAlpha) {
  sw::Picture source(30, 20);
  source.SetHasAlpha(true);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      source.WritePixel(
          x, y,
          static_cast<sw::Colour>((x * 9) | (y * 11) << 8 | (x + y) << 16 | (255 - x * 8) << 24));
  sw::WritePicture(Path("source.png"), source);
  ErrorBoxRecorder boxes;
  Open(Path("source.png"));
  sw::Picture display;
  sw::MakeDisplayCopy(source, display);
  EXPECT_TRUE(SamePicture(form->SourceImage->Picture(), display));
  form->Dx->SetValue(24);
  form->Mx->SetValue(9);
  form->Execute1->trigger();

  sw::Picture mask, destination, preview;
  sw::ExecuteTargets targets;
  targets.mask = &mask;
  targets.destination = &destination;
  targets.preview = &preview;
  targets.previewCounts = [&](const sw::Picture& d) {
    return sw::CountPreview(form->TileScrollBox->width(), form->TileScrollBox->height(), d.Width(),
                            d.Height());
  };
  sw::PlainProgressBar bar;
  sw::ExecuteComposition(source, form->CurrentSettings(), bar, targets);
  form->Scripted().saveAnswers.push_back(Path("tile.png"));
  form->SaveAs1->trigger();
  form->Scripted().saveAnswers.push_back(Path("tile.bmp"));
  form->SaveAs1->trigger();
  ASSERT_TRUE(boxes.boxes.empty());
  sw::PictureFile png = sw::ReadPicture(Path("tile.png"));
  ASSERT_TRUE(std::holds_alternative<sw::Picture>(png.picture));
  EXPECT_TRUE(std::get<sw::Picture>(png.picture).HasAlpha());
  EXPECT_TRUE(SamePicture(std::get<sw::Picture>(png.picture), destination));
  sw::PictureFile bmp = sw::ReadPicture(Path("tile.bmp"));
  const sw::Picture& colours = std::get<sw::Picture>(bmp.picture);
  EXPECT_FALSE(colours.HasAlpha());
  EXPECT_EQ(colours.ReadPixel(3, 2), destination.ReadPixel(3, 2) & 0x00FFFFFFu);
}

// Live Update reads the full-depth source and shows display copies of the
// full-depth results; Save then writes them whole.
TEST_F(FullDepthTest, LiveUpdateRunsAtTheSourcesDepth) {
  const sw::Picture16 source = Fixture16();
  sw::WritePicture(Path("source.png"), source);
  Open(Path("source.png"));
  form->LiveUpdate1->trigger();
  form->Dx->SetValue(30);
  form->Mx->SetValue(11);
  QApplication::processEvents();
  const Engine16 e = RunEngine(source, *form);
  const sw::Picture expected = Display(e.destination);
  ASSERT_TRUE(WaitFor([&] { return bool(SamePicture(form->DestImage->Picture(), expected)); }));
  EXPECT_TRUE(SamePicture(form->TileImage->Picture(), Display(e.preview)));
  form->Scripted().saveAnswers.push_back(Path("live.png"));
  form->SaveAs1->trigger();
  EXPECT_TRUE(SamePicture(Read16(Path("live.png")), e.destination));
  // A new source replaces the one the run reads only once the run is over.
  sw::WritePicture(Path("other.png"), Fixture16(20, 14));
  Open(Path("other.png"));
  EXPECT_EQ(form->SourceImage->Picture().Width(), 20);
}

// Paste takes a 16-bit RGBA PNG from the clipboard whole; Copy offers the
// destination as a PNG that keeps 16 bits and alpha, and BMP beside it.
TEST_F(FullDepthTest, PasteAndCopyKeepSixteenBitsAndAlpha) {
  const sw::Picture16 source = Fixture16();
  const std::vector<std::uint8_t> png =
      sw::EncodePicture(sw::PictureFormat::kPng, sw::AnyPicture(source.Clone()));
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("image/png"), QByteArray(reinterpret_cast<const char*>(png.data()),
                                                        static_cast<qsizetype>(png.size())));
  QGuiApplication::clipboard()->setMimeData(mime);
  ErrorBoxRecorder boxes;
  form->Paste1->trigger();
  ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  EXPECT_TRUE(SamePicture(form->SourceImage->Picture(), Display(source)));

  form->Execute1->trigger();
  const Engine16 e = RunEngine(source, *form);
  form->Copy1->trigger();
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->hasImage());
  EXPECT_TRUE(copied->formats().contains(QStringLiteral("image/bmp")));
  const QByteArray bytes = copied->data(QStringLiteral("image/png"));
  const sw::PictureFile back =
      sw::DecodePicture(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
  ASSERT_TRUE(std::holds_alternative<sw::Picture16>(back.picture));
  EXPECT_TRUE(SamePicture(std::get<sw::Picture16>(back.picture), e.destination));

  // Pasting it back gives the same 16-bit source.
  form->Paste1->trigger();
  form->Scripted().saveAnswers.push_back(Path("again.png"));
  form->Execute1->trigger();
  form->SaveAs1->trigger();
  EXPECT_EQ(Read16(Path("again.png")).Width(), e.destination.Width());
  EXPECT_TRUE(boxes.boxes.empty());
}

// The box keeps its text exactly; the reason is offered as its details.
// The window's pixel limit covers PNG.
TEST_F(FullDepthTest, TheErrorBoxOffersTheReasonAsDetails) {
  sw::WritePicture(Path("good.png"), Fixture16());
  std::ifstream in(Path("good.png"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(bytes.size() / 2);
  std::ofstream(Path("cut.png"), std::ios::binary) << bytes;
  std::ofstream(Path("zip.png"), std::ios::binary) << "PK not a picture";

  struct Case {
    const char* file;
    std::string_view message;
    const char* reasonStart;
    int maxPixels;
  };
  const Case cases[] = {
      {"cut.png", sw::msg::kStreamRead, "PNG: ", 0},
      {"zip.png", sw::msg::kInvalidBitmap, "the content is none", 0},
      {"good.png", sw::msg::kSystemResources, "PNG: ", 100},
  };
  for (const Case& c : cases) {
    sw::WriteSetting(sw::kMaxPixelsKey, c.maxPixels > 0 ? QVariant(c.maxPixels) : QVariant());
    ErrorBoxRecorder boxes;
    QString text, details;
    const auto previous = sw::SetErrorDetailsSink([&](const QString& t, const QString& d) {
      text = t;
      details = d;
    });
    Open(Path(c.file));
    sw::SetErrorDetailsSink(previous);
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.file;
    EXPECT_EQ(boxes.boxes[0].text, Q(c.message) + QLatin1Char('.')) << c.file;
    EXPECT_EQ(text, boxes.boxes[0].text);
    EXPECT_TRUE(details.startsWith(QLatin1String(c.reasonStart)))
        << c.file << ": " << details.toStdString();
  }
}

// The display copy: channels rounded to 8 bits, alpha over the checkerboard
// by c * a + under * (max - a), rounded, at the picture's own depth.
TEST(DisplayCopy, RoundsAndLaysAlphaOverTheCheckerboard) {
  sw::Picture16 p(17, 2);
  p.SetHasAlpha(true);
  for (int x = 0; x < 17; ++x) p.WritePixel(x, 0, 0);  // clear
  const std::uint64_t half = 0x8000;
  p.WritePixel(0, 1, 0xFFFFull << 48 | 0x1234);      // opaque, red 0x1234
  p.WritePixel(8, 1, half << 48 | 0xFFFFull << 32);  // half blue over dark
  const sw::Picture d = Display(p);
  EXPECT_EQ(d.ReadPixel(0, 0), sw::kCheckerLight);
  EXPECT_EQ(d.ReadPixel(7, 0), sw::kCheckerLight);
  EXPECT_EQ(d.ReadPixel(8, 0), sw::kCheckerDark);
  EXPECT_EQ(d.ReadPixel(16, 0), sw::kCheckerLight);
  EXPECT_EQ(d.ReadPixel(0, 1), (0x1234u * 255 + 32767) / 65535);
  const std::uint32_t dark = 0xD6 * 257;
  const auto over = [&](std::uint32_t c) {
    const std::uint32_t v = (c * half + dark * (65535 - half) + 32767) / 65535;
    return (v * 255 + 32767) / 65535;
  };
  EXPECT_EQ(d.ReadPixel(8, 1), over(0) | over(0) << 8 | over(0xFFFF) << 16);
  // An 8-bit opaque picture's copy is the picture itself.
  sw::Picture eight(3, 1);
  for (int x = 0; x < 3; ++x) eight.WritePixel(x, 0, 0x00102030u * (x + 1));
  sw::Picture copy;
  sw::MakeDisplayCopy(eight, copy);
  EXPECT_TRUE(SamePicture(copy, eight));
}

}  // namespace
