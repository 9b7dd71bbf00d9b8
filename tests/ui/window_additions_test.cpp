// The window's additions as a person meets them: the Tools panel shows all
// it says at the window's font and a larger one, the seam lines lie where
// the tile's wrap is however the Tile page shows it, Live Update refreshes
// the scores, the panel is remembered across Exit and reached by keyboard,
// the hidden panel is no frame of its own, and a box opens over the window.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <set>

#include "engine/period.h"
#include "platform/errorbox.h"
#include "platform/settings.h"
#include "support/error_boxes.h"
#include "support/event_waits.h"
#include "ui/fileintake.h"
#include "ui/mainform_support.h"
#include "ui/toolspanel.h"

namespace {

using namespace swtest;

void ForgetPanel() {
  for (const char* key :
       {"Window/ToolsPanel", "Window/LiveUpdate", "ToolsPanel/SeamPolish", "ToolsPanel/ShowSeams",
        "ToolsPanel/AlsoOrigin", "ToolsPanel/FlattenLighting"})
    sw::WriteSetting(QString::fromLatin1(key), false);
  sw::WriteSetting(QStringLiteral("ToolsPanel/Method"), QStringLiteral("group"));
}

// Grey noise: the seam lines' magenta never occurs in it, however it is
// folded or reduced.
sw::Picture GreyPicture(int width, int height) {
  sw::Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned v = (x * 73856093u ^ y * 19349663u) % 200 + 20;
      picture.WritePixel(x, y, v | v << 8 | v << 16);
    }
  return picture;
}

bool IsLine(QRgb c) {
  return qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 120;
}

// Live Update has shown the results of the settings the window holds now.
bool LiveCaughtUp(SessionForm& form) {
  return form.ShownSettings() == form.ToolsPanel->Apply(form.CurrentSettings());
}

class WindowAdditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetPanel();
    form = std::make_unique<SessionForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    form.reset();
    ForgetPanel();
  }
  void OpenPanel() {
    form->ToolsPanel1->trigger();
    Settle();
    ASSERT_TRUE(form->ToolsPanel->isVisible());
  }
  sw::TToolsPanel& Panel() { return *form->ToolsPanel; }

  std::unique_ptr<SessionForm> form;
};

// Every visible label of the panel whole: as tall as its text needs at its
// width, inside the panel, no line wrapped that the panel could show whole,
// and no empty label taking a line.
void ExpectPanelFits(sw::TToolsPanel& panel, const char* state) {
  SCOPED_TRACE(state);
  Settle();
  QWidget* body = panel.widget();
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(panel.rect().contains(body->geometry())) << "the body inside the panel";
  for (QLabel* label : body->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&panel)) continue;
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_FALSE(label->text().isEmpty()) << "an empty label takes a line";
    EXPECT_TRUE(body->rect().contains(label->geometry())) << "the label inside the body";
    if (!label->wordWrap()) continue;
    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
        << label->text().toStdString();
    const QFontMetrics metrics(label->font());
    for (const QString& line : label->text().split(QLatin1Char('\n')))
      EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(line))
          << "wrapped mid-phrase: " << line.toStdString();
  }
}

TEST_F(WindowAdditionsTest, PanelTextFitsInEveryStateAtTheWindowsFontAndLarger) {
  form->LoadPicture(GreyPicture(120, 100));
  OpenPanel();
  sw::TToolsPanel& panel = Panel();
  // The window's font and spacing, not the system's.
  EXPECT_EQ(panel.font().family(), form->font().family());
  EXPECT_EQ(panel.font().pixelSize(), form->font().pixelSize());
  EXPECT_EQ(panel.SeamScores->font().pixelSize(), form->font().pixelSize());

  sw::TileSizeChoice choice;
  choice.period.x = 110;
  choice.period.y = 97;
  choice.period.confidenceX = 0.93;
  choice.period.confidenceY = 0.88;
  sw::OriginChoice origin;
  origin.x = 12;
  origin.y = 3;
  origin.scoreX = 1.02;
  origin.scoreY = 1.01;

  // Chosen apart from the group: the group greyed, and seen to be.
  panel.ChooseMethod(sw::MethodPaste);
  EXPECT_FALSE(form->Method->isEnabled());
  EXPECT_NE(form->Method->Item(0)->palette().color(QPalette::Disabled, QPalette::WindowText),
            form->Method->Item(0)->palette().color(QPalette::Active, QPalette::WindowText));
  EXPECT_TRUE(panel.MethodNote->text().contains(QStringLiteral("Paste")));
  // Mask Smooth follows the method in force, and the group's own again.
  panel.ChooseMethod(sw::MethodMaskEdgeColor);
  EXPECT_TRUE(form->MaskSmooth->isEnabled());
  panel.ChooseMethod(-1);
  EXPECT_FALSE(form->MaskSmooth->isEnabled());
  EXPECT_TRUE(form->Method->isEnabled());
  // The same method as the group's: nothing is overridden.
  panel.ChooseMethod(sw::MethodFadeMix);
  EXPECT_TRUE(form->Method->isEnabled());
  EXPECT_TRUE(panel.MethodNote->isHidden());
  panel.ChooseMethod(-1);

  for (const double scale : {1.0, 1.5}) {
    SCOPED_TRACE(scale);
    QFont font = form->font();
    font.setPixelSize(static_cast<int>(form->font().pixelSize() * scale));
    panel.setFont(font);
    ExpectPanelFits(panel, "at first");
    panel.ChooseMethod(sw::MethodBalancedBlend);
    ExpectPanelFits(panel, "Balanced Blend chosen");
    form->Execute1Click();
    EXPECT_TRUE(panel.SeamScores->text().contains(QStringLiteral("detail kept")));
    ExpectPanelFits(panel, "scores after Execute");
    panel.ShowProblems({QStringLiteral("x seam: a step in brightness across the wrap"),
                        QStringLiteral("y seam: lines cut at the wrap")});
    ExpectPanelFits(panel, "problems listed");
    panel.ShowProblems({});
    panel.ShowMeasuring();
    ExpectPanelFits(panel, "measuring");
    panel.ShowTileFound(choice, 110, 97, &origin);
    EXPECT_EQ(panel.PeriodFound->text().count(QLatin1Char('\n')), 2);
    ExpectPanelFits(panel, "period, tile and origin found");
    panel.ShowTileDropped(sw::TToolsPanel::Dropped::Failed);
    ExpectPanelFits(panel, "find failed");
    panel.ShowTileDropped(sw::TToolsPanel::Dropped::RegionChanged);
    ExpectPanelFits(panel, "region changed");
    panel.ChooseMethod(-1);
    form->LoadPicture(GreyPicture(120, 100));
    ExpectPanelFits(panel, "results reset");
  }
}

// The seam lines on the Tile page against the pattern shown, at 100 %: the
// viewport columns showing the destination's column Mx, and no other.
// The columns of `shown` that a vertical seam line runs down (a line's dashes
// cover most of its column; a horizontal line crosses a column only once).
std::vector<int> LineColumns(const QImage& shown) {
  std::vector<int> columns;
  for (int x = 0; x < shown.width(); ++x) {
    int count = 0;
    for (int y = 0; y < shown.height(); ++y) count += IsLine(shown.pixel(x, y));
    if (count > shown.height() / 3) columns.push_back(x);
  }
  return columns;
}

QImage GrabViewport(SessionForm& form) {
  QWidget* viewport = form.TileScrollBox->viewport();
  viewport->repaint();
  return viewport->grab().toImage();
}

void ExpectLinesOnTheWrap(SessionForm& form, const char* state) {
  SCOPED_TRACE(state);
  Settle();
  QCheckBox* show = form.ToolsPanel->ShowSeams;
  show->setChecked(false);
  const QImage plain = GrabViewport(form);
  show->setChecked(true);
  const QImage lined = GrabViewport(form);
  const sw::Picture& tile = form.DestImage->Picture();
  const int w = tile.Width(), h = tile.Height();
  ASSERT_GT(w, 0);
  // Where the pattern stands: the phase at which the page's pixels are the
  // destination's.
  int phaseX = -1;
  for (int py = 0; py < h && phaseX < 0; ++py)
    for (int px = 0; px < w && phaseX < 0; ++px) {
      bool all = true;
      for (int x = 1; x < plain.width() && all; x += 7) {
        const int y = (x * 13) % plain.height();
        const sw::Colour c = tile.ReadPixel(((x - px) % w + w) % w, ((y - py) % h + h) % h);
        all = (plain.pixel(x, y) & 0xffffff) ==
              ((c & 0xff) << 16 | (c & 0xff00) | ((c >> 16) & 0xff));
      }
      if (all) phaseX = px;
    }
  ASSERT_GE(phaseX, 0) << "the page shows the destination repeated";
  std::vector<int> want;
  const int mx = form.Mx->Value() % w;
  for (int x = 0; x < lined.width(); ++x)
    if (((x - phaseX) % w + w) % w == mx) want.push_back(x);
  EXPECT_EQ(LineColumns(lined), want);
}

TEST_F(WindowAdditionsTest, SeamLinesFollowThePictureShown) {
  form->LoadPicture(GreyPicture(140, 150));
  OpenPanel();
  Panel().ShowSeams->setChecked(true);
  form->Dx->SetValue(110);
  form->Dy->SetValue(128);
  form->Mx->SetValue(30);
  form->My->SetValue(40);
  form->Execute1Click();
  form->ImagePage->setCurrentWidget(form->TileSheet);
  ExpectLinesOnTheWrap(*form, "after Execute");

  // A middle-button drag far past the scroll range moves the pattern on.
  QWidget* viewport = form->TileScrollBox->viewport();
  const QPoint at(200, 100);
  auto mouse = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, p, viewport->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  mouse(QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton);
  for (int step = 1; step <= 10; ++step)
    mouse(QEvent::MouseMove, at + QPoint(37 * step, 0), Qt::NoButton, Qt::MiddleButton);
  mouse(QEvent::MouseButtonRelease, at + QPoint(370, 0), Qt::MiddleButton, Qt::NoButton);
  ExpectLinesOnTheWrap(*form, "after a pan past the range");

  // Live Update's results move the lines as Execute's do.
  form->LiveUpdate1->trigger();
  for (const auto& [dx, mx] : {std::pair{110, 55}, std::pair{90, 20}}) {
    form->Dx->SetValue(dx);
    form->Mx->SetValue(mx);
    ASSERT_TRUE(WaitFor([&] { return LiveCaughtUp(*form); }));
    Settle();
    ExpectLinesOnTheWrap(*form, dx == 110 ? "after Live Update moved the shift"
                                          : "after Live Update changed the tile size");
  }
  form->LiveUpdate1->trigger();

  // Zoomed out: evenly spaced lines across the whole page, not the first
  // block of repeats alone.
  form->TileImage->ZoomBy(-1, QPointF(0, 0));
  form->TileImage->ZoomBy(-1, QPointF(0, 0));
  Settle();
  const double zoom = form->TileImage->Zoom();
  ASSERT_LT(zoom, 1.0);
  const QImage shown = GrabViewport(*form);
  std::vector<int> columns;
  for (int x : LineColumns(shown))
    if (columns.empty() || x > columns.back() + 1) columns.push_back(x);
  const double step = form->DestImage->Picture().Width() * zoom;
  ASSERT_GE(columns.size(), 3u);
  EXPECT_GT(columns.back(), shown.width() - step - 2) << "lines reach the page's far side";
  for (std::size_t i = 1; i < columns.size(); ++i)
    EXPECT_NEAR(columns[i] - columns[i - 1], step, 1.5);
}

TEST_F(WindowAdditionsTest, LiveUpdateRefreshesThePanelsScores) {
  form->LoadPicture(GreyPicture(120, 110));
  OpenPanel();
  form->Dx->SetValue(90);
  form->Dy->SetValue(80);
  form->Execute1Click();
  const QString first = Panel().SeamScores->text();
  form->LiveUpdate1->trigger();
  form->Mx->SetValue(45);
  form->Dx->SetValue(70);
  ASSERT_TRUE(WaitFor([&] { return LiveCaughtUp(*form); }));
  EXPECT_EQ(form->DestImage->Picture().Width(), 70);
  EXPECT_NE(Panel().SeamScores->text(), first);
  Settle();
  const QString live = Panel().SeamScores->text();
  const QString hint = Panel().SeamHintText->text();
  form->LiveUpdate1->trigger();
  form->Execute1Click();
  EXPECT_EQ(live, Panel().SeamScores->text()) << "the scores of the tile shown";
  EXPECT_EQ(hint, Panel().SeamHintText->text());
}

TEST_F(WindowAdditionsTest, ThePanelIsRememberedAcrossExit) {
  OpenPanel();
  form->Exit1Click();
  // As the application quits: the windows still open (the panel) close.
  QApplication::closeAllWindows();
  Settle();
  EXPECT_TRUE(sw::ReadSetting(QStringLiteral("Window/ToolsPanel"), false).toBool());
  SessionForm next;
  next.show();
  Settle();
  EXPECT_TRUE(next.ToolsPanel->isVisible());
}

TEST_F(WindowAdditionsTest, TheHiddenPanelIsNoFrameOfItsOwn) {
  QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
  ASSERT_NE(app, nullptr);
  auto frames = [&] {
    std::vector<QObject*> objects;
    for (int i = 0; i < app->childCount(); ++i)
      if (QAccessibleInterface* child = app->child(i)) objects.push_back(child->object());
    return objects;
  };
  EXPECT_EQ(form->ToolsPanel->windowHandle(), nullptr);
  for (QObject* object : frames()) EXPECT_NE(object, form->ToolsPanel) << "hidden, yet exposed";
  ASSERT_FALSE(frames().empty());
  EXPECT_EQ(frames().front(), form.get()) << "the program's frame comes first";
  OpenPanel();
  EXPECT_EQ(frames().front(), form.get()) << "the program's frame still first";
  form->ToolsPanel1->trigger();  // hidden again
  Settle();
  ASSERT_FALSE(form->ToolsPanel->isVisible());
  for (QObject* object : frames()) EXPECT_NE(object, form->ToolsPanel) << "hidden, yet exposed";
}

TEST_F(WindowAdditionsTest, AMessageBoxOpensOverTheWindowAndIsTransientForIt) {
  form->move(300, 200);
  Settle();
  QApplication::setActiveWindow(nullptr);
  QMessageBox* seen = nullptr;
  QWindow* transientParent = nullptr;
  QRect boxFrame;
  QTimer::singleShot(0, [&] {
    seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!seen) return;
    boxFrame = seen->frameGeometry();
    if (seen->windowHandle()) transientParent = seen->windowHandle()->transientParent();
    seen->accept();
  });
  sw::ShowErrorMessage(QStringLiteral("Something failed"));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(transientParent, form->windowHandle());
  EXPECT_TRUE(form->frameGeometry().contains(boxFrame.center()))
      << "box centre " << boxFrame.center().x() << "," << boxFrame.center().y();
}

TEST(FileUrls, LocalhostAndAnEmptyHostNameLocalFiles) {
  const struct {
    const char* name;
    std::optional<std::string> file;
    bool otherUrl;
  } cases[] = {
      {"file://localhost/tmp/a.bmp", "/tmp/a.bmp", false},
      {"file://LOCALHOST/tmp/with%20space.bmp", "/tmp/with space.bmp", false},
      {"file:///tmp/b.bmp", "/tmp/b.bmp", false},
      {"file://elsewhere/tmp/c.bmp", std::nullopt, true},
      {"http://example.org/a.bmp", std::nullopt, true},
      {"sftp://host/a.bmp", std::nullopt, true},
      {"/tmp/d.bmp", "/tmp/d.bmp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sw::LocalFileName(QString::fromUtf8(c.name)), c.file) << c.name;
    EXPECT_EQ(sw::IsOtherUrl(QString::fromUtf8(c.name)), c.otherUrl) << c.name;
  }
}

TEST_F(WindowAdditionsTest, AStartupUrlOfAnotherKindSaysOnlyLocalFilesOpen) {
  ErrorBoxRecorder boxes;
  sw::OpenStartupFile(*form, {"seamwright", "http://example.org/a.bmp"});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("only local files")))
      << boxes.boxes[0].text.toStdString();
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("http://example.org/a.bmp")));
  EXPECT_TRUE(form->SourceImage->Picture().IsEmpty());
}

TEST_F(WindowAdditionsTest, ThePanelIsReachedByKeyboard) {
  // The shortcut is shown in the Edit menu and works from the window.
  EXPECT_EQ(form->ToolsPanel1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
  Settle();
  ASSERT_TRUE(form->ToolsPanel->isVisible());
  sw::TToolsPanel& panel = Panel();
  panel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));

  // Each control by its access key.
  const struct {
    Qt::Key key;
    QWidget* widget;
  } keys[] = {
      {Qt::Key_M, panel.PanelMethod},     {Qt::Key_P, panel.SeamPolish},
      {Qt::Key_S, panel.ShowSeams},       {Qt::Key_O, panel.AlsoOrigin},
      {Qt::Key_F, panel.FlattenLighting}, {Qt::Key_R, panel.FlattenRadius},
  };
  for (const auto& k : keys) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &panel, k.key,
                    Qt::AltModifier);
    Settle();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus == k.widget || (focus && k.widget->isAncestorOf(focus)))
        << k.widget->objectName().toStdString();
  }
  // Every control by Tab from the panel, round to the first again.
  std::vector<QWidget*> controls = {panel.PanelMethod,  panel.SeamPolish, panel.ShowSeams,
                                    panel.FindTileSize, panel.AlsoOrigin, panel.FlattenLighting,
                                    panel.FlattenRadius};
  panel.PanelMethod->setFocus();
  Settle();
  std::set<QWidget*> reached;
  for (std::size_t i = 0; i < controls.size() + 2; ++i) {
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* c : controls)
      if (focus == c || (focus && c->isAncestorOf(focus))) reached.insert(c);
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  EXPECT_EQ(reached.size(), controls.size());
  // The scores are read by name.
  for (QLabel* label : {panel.SeamScores, panel.SeamHintText, panel.PeriodFound, panel.MethodNote})
    EXPECT_FALSE(label->accessibleName().isEmpty()) << label->objectName().toStdString();
  // The shortcut closes the panel from the panel too.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
  Settle();
  EXPECT_FALSE(form->ToolsPanel->isVisible());
  EXPECT_FALSE(form->ToolsPanel1->isChecked());
}

}  // namespace
