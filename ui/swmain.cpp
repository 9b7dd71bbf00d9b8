#include "ui/swmain.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "engine/error.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/period.h"
#include "engine/seams.h"
#include "engine/tile_engine.h"
#include "io/bmpfile.h"
#include "io/picturefile.h"
#include "io/safereplace.h"
#include "platform/busycursor.h"
#include "platform/clipboard.h"
#include "platform/errorbox.h"
#include "platform/fileoptions.h"
#include "platform/progressbar.h"
#include "platform/settings.h"
#include "platform/windowtitle.h"
#include "ui/fileintake.h"
#include "ui/liverun.h"
#include "ui/swabout.h"
#include "ui/tilefinder.h"
#include "ui/toolpictures.h"
#include "ui/toolspanel.h"

namespace sw {
namespace {

const QString kCaption = QStringLiteral("Seamwright");
const QString kLiveUpdateKey = QStringLiteral("Window/LiveUpdate");
const QString kToolsPanelKey = QStringLiteral("Window/ToolsPanel");
// A displayed frame: Live Update starts at most one run per frame.
constexpr int kFrameMs = 16;

// The designed client area below the menu bar, and the fixed parts of it.
constexpr int kClientWidth = 592;
constexpr int kClientHeight = 394;
constexpr int kBevelHeight = 2;
constexpr int kPanelHeight = 111;

QFont WindowFont() {
  QFont font(QStringLiteral("Times New Roman"));
  font.setPixelSize(12);
  return font;
}

QLabel* CreateLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
                    int height, Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(x, y, width, height);
  label->setAlignment(alignment | Qt::AlignTop);
  return label;
}

QToolButton* CreateToolButton(QWidget* parent, const char* name, int x, const QImage& picture,
                              const QString& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, 4, 25, 25);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setIconSize(QSize(16, 16));
  button->setIcon(QIcon(QPixmap::fromImage(picture)));
  button->setToolTip(hint);
  return button;
}

// The field tests compare sums of two values that each fit 32 bits; in 64
// bits the sum cannot wrap, whatever the picture's size.
std::int64_t Sum(int a, int b) {
  return std::int64_t{a} + b;
}

// The presets' fractions, computed without overflow and truncated toward
// zero, as 32-bit arithmetic gives them wherever that does not overflow.
int Fraction(int value, int numerator, int denominator) {
  return static_cast<int>(std::int64_t{value} * numerator / denominator);
}

bool IsShortcutKey(const QKeyEvent* key) {
  const auto mods = key->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier) return key->key() == Qt::Key_C || key->key() == Qt::Key_V;
  if (mods == Qt::NoModifier) return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  return false;
}

// The lighting blur's radius: the panel's, or the default for the region's
// sides, as the command line takes it.
double FlattenRadius(double panel, const CompositionParams& settings) {
  return panel > 0 ? panel : DefaultLightingRadius(settings.Sx, settings.Sy);
}

}  // namespace

// ---------------------------------------------------------------------------
// TSwMainForm: construction

TSwMainForm::TSwMainForm(std::unique_ptr<FileDialogs> dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(std::move(dialogs)) {
  if (!dialogs_) dialogs_ = std::make_unique<QtFileDialogs>();
  setObjectName(QStringLiteral("SwMainForm"));
  setWindowTitle(kCaption);
  setWindowIcon(ProgramIcon());
  setFont(WindowFont());
  QPalette palette = this->palette();
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, Qt::black);
  setPalette(palette);

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("ClientArea"));
  client_->installEventFilter(this);
  setCentralWidget(client_);

  Bevel1 = new QFrame(client_);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setLineWidth(1);

  CreatePanel();
  CreatePages();
  CreateMenus();
  SetFocusOrder();

  // The window's default button: Enter anywhere in the window presses
  // ExecuteButton. A main window has none of its own, so two window
  // shortcuts stand in; a dialog, being another window, keeps its Enter.
  returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
  enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  for (QShortcut* key : {returnKey_, enterKey_}) {
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, Guarded([this] { Execute1Click(); }));
  }

  client_->resize(kClientWidth, kClientHeight);
  LayOutClient();
  FitClientArea();

  AcceptFileDrops(*this);

  live_ = new LiveRun(this);
  connect(live_, &LiveRun::Finished, this, [this] { LiveRunFinished(); });
  liveFrame_ = new QTimer(this);
  liveFrame_->setSingleShot(true);
  liveFrame_->setTimerType(Qt::PreciseTimer);
  connect(liveFrame_, &QTimer::timeout, this, [this] { LiveFrame(); });
  liveBar_ = new QTimer(this);
  liveBar_->setInterval(kFrameMs);
  connect(liveBar_, &QTimer::timeout, this, [this] {
    executeBar_->SetMax(live_->Max());
    executeBar_->SetPosition(live_->Position());
  });
  liveClock_ = std::make_unique<QElapsedTimer>();
  liveClock_->start();
  connect(this, &TSwMainForm::SettingsChanged, this, [this] { ScheduleLiveRun(); });

  // Hidden until asked for; a remembered panel comes back once the window is
  // up, beside it.
  ToolsPanel = new TToolsPanel(this);
  ToolsPanel->hide();
  connect(ToolsPanel, &TToolsPanel::Closed, this, [this] { ToolsPanel1->setChecked(false); });
  connect(ToolsPanel, &TToolsPanel::SeamLinesChanged, this, [this] { UpdateSeamLines(); });
  // Live Update follows the panel's choices as it follows the fields.
  connect(ToolsPanel, &TToolsPanel::ChoicesChanged, this, [this] { ScheduleLiveRun(); });
  connect(ToolsPanel, &TToolsPanel::TileSizeRequested, this,
          [this](bool alsoOrigin) { RunGuarded([&] { FindTileSize(alsoOrigin); }); });
  connect(ToolsPanel, &TToolsPanel::FlattenChanged, this, [this] { ScheduleLiveRun(); });
  finder_ = new TileFinder(this);
  connect(finder_, &TileFinder::Finished, this, [this] { RunGuarded([this] { TileFound(); }); });
  if (ToolsPanel1->isChecked()) QTimer::singleShot(0, this, [this] { ToolsPanel1Click(); });

  RunGuarded([this] { FormCreate(); });
  announced_ = CurrentSettings();
}

TSwMainForm::~TSwMainForm() {
  // The workers read the source view's picture: they stop before the views go.
  live_->CancelAndWait();
  finder_->Wait();
}

TSpinEdit* TSwMainForm::CreateField(QGroupBox* parent, const char* name, int x, int y, int width,
                                    int min, int max, int value, int maxLength) {
  auto* field = new TSpinEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setGeometry(x, y, width, 24);
  field->SetEditorEnabled(false);
  field->SetMaxLength(maxLength);
  field->SetMinValue(min);
  field->SetMaxValue(max);
  field->SetValue(value);
  field->SetEnabled(false);
  field->SetColor(clBtnFace);
  // Ctrl+C, Ctrl+V and Enter belong to the window even while a field has
  // the focus: its editor must not claim them.
  field->installEventFilter(this);
  if (field->Editor()) field->Editor()->installEventFilter(this);
  return field;
}

void TSwMainForm::CreatePanel() {
  Parameter = new QWidget(client_);
  Parameter->setObjectName(QStringLiteral("Parameter"));

  OpenButton = CreateToolButton(Parameter, "OpenButton", 4, OpenPicture(), "Open Source");
  SaveButton = CreateToolButton(Parameter, "SaveButton", 28, SavePicture(), "Save Destination");
  PasteButton = CreateToolButton(Parameter, "PasteButton", 64, PastePicture(), "Paste to Source");
  CopyButton =
      CreateToolButton(Parameter, "CopyButton", 88, CopyPicture(), "Copy from Destination");
  connect(OpenButton, &QToolButton::clicked, this, Guarded([this] { Open1Click(); }));
  connect(SaveButton, &QToolButton::clicked, this, Guarded([this] { Save1Click(); }));
  connect(PasteButton, &QToolButton::clicked, this, Guarded([this] { Paste1Click(); }));
  connect(CopyButton, &QToolButton::clicked, this, Guarded([this] { Copy1Click(); }));

  ExecuteButton = new QPushButton(QStringLiteral("Execute"), Parameter);
  ExecuteButton->setObjectName(QStringLiteral("ExecuteButton"));
  ExecuteButton->setGeometry(180, 4, 65, 25);
  ExecuteButton->setDefault(true);
  connect(ExecuteButton, &QPushButton::clicked, this, Guarded([this] { Execute1Click(); }));

  ExecuteBar = new QProgressBar(Parameter);
  ExecuteBar->setObjectName(QStringLiteral("ExecuteBar"));
  ExecuteBar->setGeometry(252, 8, 89, 17);
  ExecuteBar->setRange(0, 100);
  ExecuteBar->setValue(0);
  ExecuteBar->setTextVisible(false);
  // The engine drives the bar through this adapter for the window's whole
  // life, so the range an Execute sets stays after the run.
  executeBar_ = std::make_unique<QtProgressBar>(ExecuteBar);

  const auto right = Qt::AlignRight;
  const auto left = Qt::AlignLeft;

  Source = new QGroupBox(QStringLiteral("Source"), Parameter);
  Source->setObjectName(QStringLiteral("Source"));
  Source->setGeometry(4, 28, 341, 41);
  Label1 = CreateLabel(Source, "Label1", "Origin  X", 8, 16, 45, 15, right);
  Ox = CreateField(Source, "Ox", 56, 12, 49, 0, 9999, 0, 4);
  Label2 = CreateLabel(Source, "Label2", "Y", 113, 16, 8, 15, right);
  Oy = CreateField(Source, "Oy", 124, 12, 49, 0, 9999, 0, 4);
  Label3 = CreateLabel(Source, "Label3", "Size  X", 182, 16, 35, 15, right);
  Sx = CreateField(Source, "Sx", 220, 12, 49, 1, 9999, 1, 4);
  Label4 = CreateLabel(Source, "Label4", "Y", 273, 16, 8, 15, right);
  Sy = CreateField(Source, "Sy", 284, 12, 49, 1, 9999, 1, 4);

  Dest = new QGroupBox(QStringLiteral("Dest"), Parameter);
  Dest->setObjectName(QStringLiteral("Dest"));
  Dest->setGeometry(4, 68, 341, 41);
  Label5 = CreateLabel(Dest, "Label5", "Shift  X", 15, 16, 38, 15, right);
  Mx = CreateField(Dest, "Mx", 56, 12, 49, 0, 9999, 0, 5);
  Label6 = CreateLabel(Dest, "Label6", "Y", 113, 16, 8, 15, right);
  My = CreateField(Dest, "My", 124, 12, 49, 0, 9999, 0, 5);
  Label7 = CreateLabel(Dest, "Label7", "Size  X", 182, 16, 35, 15, right);
  Dx = CreateField(Dest, "Dx", 220, 12, 49, 1, 9999, 1, 4);
  Label8 = CreateLabel(Dest, "Label8", "Y", 273, 16, 8, 15, right);
  Dy = CreateField(Dest, "Dy", 284, 12, 49, 1, 9999, 1, 4);

  Composition = new QGroupBox(QStringLiteral("Composition"), Parameter);
  Composition->setObjectName(QStringLiteral("Composition"));
  Composition->setGeometry(348, 4, 241, 105);
  Method = new TRadioGroup(QStringLiteral("Method"), Composition);
  Method->setObjectName(QStringLiteral("Method"));
  Method->setGeometry(4, 12, 117, 89);
  Method->SetItems(
      {QStringLiteral("Paste"), QStringLiteral("Fade Mix"), QStringLiteral("Mask Edge Color")});
  Method->SetItemIndex(MethodFadeMix);
  Method->OnClick = Guarded([this] { NoteSettingsChange(), MethodClick(); });
  PileToRight = new QCheckBox(QStringLiteral("Pile to Right"), Composition);
  PileToRight->setObjectName(QStringLiteral("PileToRight"));
  PileToRight->setGeometry(124, 20, 89, 17);
  PileToRight->setChecked(true);
  PileToLower = new QCheckBox(QStringLiteral("Pile to Lower"), Composition);
  PileToLower->setObjectName(QStringLiteral("PileToLower"));
  PileToLower->setGeometry(124, 40, 89, 17);
  PileToLower->setChecked(true);
  Label9 = CreateLabel(Composition, "Label9", "Mask Smooth", 124, 80, 68, 15, left);
  MaskSmooth = CreateField(Composition, "MaskSmooth", 196, 76, 41, 0, 255, 30, 3);

  // Handlers are attached once every field holds its designed value, so
  // that building the window runs none of them.
  Ox->OnChange = Guarded([this] { NoteSettingsChange(), OxChange(); });
  Oy->OnChange = Guarded([this] { NoteSettingsChange(), OyChange(); });
  Sx->OnChange = Guarded([this] { NoteSettingsChange(), SxChange(); });
  Sy->OnChange = Guarded([this] { NoteSettingsChange(), SyChange(); });
  Dx->OnChange = Guarded([this] { NoteSettingsChange(), DxChange(); });
  Dy->OnChange = Guarded([this] { NoteSettingsChange(), DyChange(); });
  // The rest have no handler of their own; they only announce the change.
  for (TSpinEdit* field : {Mx, My, MaskSmooth})
    field->OnChange = [this](TSpinEdit*) { NoteSettingsChange(); };
  for (QCheckBox* box : {PileToRight, PileToLower})
    connect(box, &QCheckBox::toggled, this, [this] { NoteSettingsChange(); });
}

void TSwMainForm::CreatePages() {
  ImagePage = new QTabWidget(client_);
  ImagePage->setObjectName(QStringLiteral("ImagePage"));
  struct PageSpec {
    const char* caption;
    const char* sheet;
    const char* box;
    const char* image;
    QWidget** sheetOut;
    QScrollArea** boxOut;
    PictureView** imageOut;
  };
  const PageSpec pages[] = {
      {"Source", "SourceSheet", "SourceScrollBox", "SourceImage", &SourceSheet, &SourceScrollBox,
       &SourceImage},
      {"Mask", "MaskSheet", "MaskScrollBox", "MaskImage", &MaskSheet, &MaskScrollBox, &MaskImage},
      {"Destination", "DestSheet", "DestScrollBox", "DestImage", &DestSheet, &DestScrollBox,
       &DestImage},
      {"Tile", "TileSheet", "TileScrollBox", "TileImage", &TileSheet, &TileScrollBox, &TileImage},
  };
  for (const PageSpec& page : pages) {
    auto* sheet = new QWidget;
    sheet->setObjectName(QString::fromLatin1(page.sheet));
    auto* box = new QScrollArea(sheet);
    box->setObjectName(QString::fromLatin1(page.box));
    box->setFocusPolicy(Qt::NoFocus);
    box->setWidgetResizable(false);
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* image = new PictureView;
    image->setObjectName(QString::fromLatin1(page.image));
    image->resize(0, 0);
    box->setWidget(image);
    ImagePage->addTab(sheet, QString::fromLatin1(page.caption));
    *page.sheetOut = sheet;
    *page.boxOut = box;
    *page.imageOut = image;
  }
  // The Tile page repeats its picture across the whole box, so a seam shows
  // wherever it falls.
  TileImage->SetEndless(true);
  // Every page, shown or not, has the size of the page area, so that the
  // preview's counting rule can measure TileScrollBox at any time.
  pageStack_ = SourceSheet->parentWidget();
  if (pageStack_) pageStack_->installEventFilter(this);
  ImagePage->setCurrentWidget(SourceSheet);
}

void TSwMainForm::CreateMenus() {
  QMenuBar* bar = menuBar();
  auto addMenu = [&](const char* name, const QString& caption) {
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(QString::fromLatin1(name));
    // A drop-down menu is a window of its own and would take the system's
    // font; it speaks in the menu bar's.
    menu->setFont(bar->font());
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    return menu;
  };
  auto addItem = [&](QMenu* menu, const char* name, const QString& caption,
                     std::function<void()> handler) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    if (handler) connect(action, &QAction::triggered, this, Guarded(std::move(handler)));
    return action;
  };
  auto addSeparator = [&](QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };

  File1 = addMenu("File1", QStringLiteral("&File"));
  Open1 = addItem(File1, "Open1", "&Open Source...", [this] { Open1Click(); });
  Save1 = addItem(File1, "Save1", "&Save Destination", [this] { Save1Click(); });
  SaveAs1 = addItem(File1, "SaveAs1", "Save Destination &As...", [this] { SaveAs1Click(); });
  N2 = addSeparator(File1, "N2");
  Exit1 = addItem(File1, "Exit1", "E&xit", [this] { Exit1Click(); });

  Edit1 = addMenu("Edit1", QStringLiteral("&Edit"));
  Execute1 = addItem(Edit1, "Execute1", "&Execute", [this] { Execute1Click(); });
  N3 = addSeparator(Edit1, "N3");
  Paste1 = addItem(Edit1, "Paste1", "&Paste to Source", [this] { Paste1Click(); });
  Copy1 = addItem(Edit1, "Copy1", "&Copy from Destination", [this] { Copy1Click(); });
  N5 = addSeparator(Edit1, "N5");
  ToolsPanel1 = addItem(Edit1, "ToolsPanel1", "&Tools Panel", nullptr);
  ToolsPanel1->setCheckable(true);
  ToolsPanel1->setChecked(ReadSetting(kToolsPanelKey, false).toBool());
  connect(ToolsPanel1, &QAction::toggled, this, Guarded([this] { ToolsPanel1Click(); }));
  LiveUpdate1 = addItem(Edit1, "LiveUpdate1", "&Live Update", nullptr);
  LiveUpdate1->setCheckable(true);
  LiveUpdate1->setChecked(ReadSetting(kLiveUpdateKey, false).toBool());
  connect(LiveUpdate1, &QAction::toggled, this, Guarded([this] { LiveUpdate1Click(); }));
  // The shortcuts act anywhere in the window: the items are also the
  // window's own actions, so they work while the menus are closed.
  Paste1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  Copy1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  for (QAction* action : {Paste1, Copy1}) {
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
  }

  Size1 = addMenu("Size1", QStringLiteral("&Size"));
  SeletAllofSource1 = addItem(Size1, "SeletAllofSource1", "Selet &All of Source",
                              [this] { SeletAllofSource1Click(); });
  N4 = addSeparator(Size1, "N4");
  DestinationSizeSourceSize3 =
      addItem(Size1, "DestinationSizeSourceSize3", "&Destination Size = Source Size",
              [this] { DestinationSizeSourceSize3Click(); });
  DestinationSize12Source1 =
      addItem(Size1, "DestinationSize12Source1", "Destination Size = 8/10 Source",
              [this] { DestinationSize12Source1Click(); });
  DestinationSizeSourceSize2 =
      addItem(Size1, "DestinationSizeSourceSize2", "Destination Size = 9/10 Source",
              [this] { DestinationSizeSourceSize2Click(); });
  DestinationSize32x321 = addItem(Size1, "DestinationSize32x321", "Destination Size = 32 x 32",
                                  [this] { DestinationSize32x321Click(); });
  DestinationSize64x641 = addItem(Size1, "DestinationSize64x641", "Destination Size = 64 x 64",
                                  [this] { DestinationSize64x641Click(); });
  DestinationSize128x1281 =
      addItem(Size1, "DestinationSize128x1281", "Destination Size = 128 x 128",
              [this] { DestinationSize128x1281Click(); });
  DestinationSize256x2561 =
      addItem(Size1, "DestinationSize256x2561", "Destination Size = 256 x 256",
              [this] { DestinationSize256x2561Click(); });
  N1 = addSeparator(Size1, "N1");
  Shift12x122 = addItem(Size1, "Shift12x122", "&Shift = 0 x 0", [this] { Shift12x122Click(); });
  Shift12x123 = addItem(Size1, "Shift12x123", "Shift = 1/2 x 1/2", [this] { Shift12x123Click(); });
  Shift14x141 = addItem(Size1, "Shift14x141", "Shift = 1/4 x 1/4", [this] { Shift14x141Click(); });
  Shift12x121 =
      addItem(Size1, "Shift12x121", "Shift = -1/4 x -1/4", [this] { Shift12x121Click(); });

  Help1 = addMenu("Help1", QStringLiteral("&Help"));
  Contents1 = addItem(Help1, "Contents1", "&Contents", nullptr);
  Contents1->setEnabled(false);
  SearchforHelpOn1 = addItem(Help1, "SearchforHelpOn1", "&Search for Help On...", nullptr);
  SearchforHelpOn1->setEnabled(false);
  SearchforHelpOn1->setVisible(false);
  About1 = addItem(Help1, "About1", "&About...", [this] { About1Click(); });
}

void TSwMainForm::SetFocusOrder() {
  QWidget* order[] = {ExecuteButton,
                      Ox,
                      Oy,
                      Sx,
                      Sy,
                      Mx,
                      My,
                      Dx,
                      Dy,
                      PileToRight,
                      PileToLower,
                      MaskSmooth,
                      Method->Item(0),
                      Method->Item(1),
                      Method->Item(2),
                      ImagePage};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TSwMainForm::FitClientArea() {
  // The client area has the designed size below the menu bar as this
  // platform and style lay the bar out: the window's layout gives the bar its
  // height for the window's width, which can be a pixel more than its size
  // hint. So the window is laid out once and then sized by what the client
  // area actually got.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  layout()->activate();
  resize(kClientWidth, height() + kClientHeight - client_->height());
}

void TSwMainForm::LayOutClient() {
  // The line and the panel keep their height and stretch across; the pages
  // take the rest. The panel's controls keep their places.
  const int width = client_->width();
  Bevel1->setGeometry(0, 0, width, kBevelHeight);
  Parameter->setGeometry(0, kBevelHeight, width, kPanelHeight);
  const int top = kBevelHeight + kPanelHeight;
  ImagePage->setGeometry(0, top, width, std::max(0, client_->height() - top));
}

void TSwMainForm::LayOutPages() {
  if (!pageStack_) return;
  const QRect area = pageStack_->rect();
  for (QWidget* sheet : {SourceSheet, MaskSheet, DestSheet, TileSheet}) sheet->setGeometry(area);
  for (QScrollArea* box : {SourceScrollBox, MaskScrollBox, DestScrollBox, TileScrollBox})
    box->setGeometry(0, 0, area.width(), area.height());
}

bool TSwMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == client_) LayOutClient();
    if (watched == pageStack_) LayOutPages();
  } else if (event->type() == QEvent::ShortcutOverride &&
             IsShortcutKey(static_cast<QKeyEvent*>(event))) {
    // Not claimed by the field: the window's shortcut runs.
    event->ignore();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Start-up, results and caption

void TSwMainForm::FormCreate() {
  ResetResults();
}

void TSwMainForm::SetCaption(const QString& caption) {
  SetLiteralWindowTitle(this, caption);
  SetApplicationTitle(caption);
}

void TSwMainForm::ResetResults() {
  DestFileName.clear();
  SetCaption(kCaption);
  ImagePage->setCurrentWidget(SourceSheet);
  DestImage->Empty();
  TileImage->Empty();
  MaskImage->Empty();
  destFull_.reset();
  if (ToolsPanel != nullptr) {
    ToolsPanel->ClearScores();
    ToolsPanel->ClearTileFound();
    UpdateSeamLines();
  }
}

void TSwMainForm::Exit1Click() {
  close();
}

void TSwMainForm::About1Click() {
  if (!aboutBox_) aboutBox_ = new TSwAboutBox(this);
  aboutBox_->exec();
}

// ---------------------------------------------------------------------------
// Source intake

void TSwMainForm::Open1Click() {
  const auto fileName = dialogs_->RunOpen(this);
  if (!fileName) return;
  LoadSource(*fileName);
}

void TSwMainForm::OpenNamedFile(const std::string& fileName) {
  LoadSource(fileName);
}

void TSwMainForm::LoadSource(const std::string& fileName) {
  ResetResults();
  PictureFile file = ReadPicture(fileName, WindowReadOptions());
  ReplaceSource(std::move(file.picture));
  sourceProfile_ = std::move(file.iccProfile);
  SourceChanged();
}

void TSwMainForm::ReplaceSource(sw::Picture&& picture) {
  // A picture without pixels would leave nothing to divide the preview by
  // and no valid bounds for the fields.
  if (picture.IsEmpty()) throw Error(msg::kInvalidBitmap);
  if (NeedsFullPicture(picture)) {
    ReplaceSource(AnyPicture(std::move(picture)));
    return;
  }
  live_->CancelAndWait();  // it may be reading the old source
  sourceFull_.reset();
  sourceProfile_.clear();
  ForgetSourceCopies();
  SourceImage->Picture() = std::move(picture);
  SourceImage->PictureChanged();
}

void TSwMainForm::ReplaceSource(AnyPicture&& picture) {
  const bool full = std::visit(
      [](const auto& p) {
        if (p.IsEmpty()) throw Error(msg::kInvalidBitmap);
        return NeedsFullPicture(p);
      },
      picture);
  if (!full) {
    ReplaceSource(std::get<sw::Picture>(std::move(picture)));
    return;
  }
  // The display copy first: should it fail, the source stays as it was.
  sw::Picture display;
  MakeDisplayCopy(picture, display);
  live_->CancelAndWait();  // it may be reading the old source
  ForgetSourceCopies();
  sourceFull_ = std::move(picture);
  sourceProfile_.clear();
  SourceImage->Picture() = std::move(display);
  SourceImage->PictureChanged();
}

void TSwMainForm::Paste1Click() {
  ResetResults();
  // Into a temporary first: a failed paste leaves the source as it was.
  AnyPicture picture;
  PasteClipboardFullPicture(picture);
  ReplaceSource(std::move(picture));
  SourceChanged();
}

void TSwMainForm::SourceChanged() {
  const sw::Picture& source = SourceImage->Picture();
  const int w = source.Width();
  const int h = source.Height();

  // The preview first; should it fail for want of memory, the fields are
  // still reset to the new picture, so they never describe a region outside
  // it, and then the failure is reported.
  std::exception_ptr previewFailure;
  try {
    LayOutPages();
    const PreviewCounts counts =
        CountPreview(TileScrollBox->width(), TileScrollBox->height(), w, h);
    TileImage->Empty();
    // From the page's own picture (a display copy where the source has one,
    // its checkerboard repeated with it): no full-depth repeat is held.
    TileRepeat(TileImage->Picture(), source, counts.cols, counts.rows);
    TileImage->PictureChanged();
  } catch (...) {
    previewFailure = std::current_exception();
    TileImage->Empty();
  }

  Sx->SetMaxValue(w);
  Sy->SetMaxValue(h);
  Sx->SetValue(Sx->MaxValue());
  Sy->SetValue(Sy->MaxValue());
  Sx->SetEnabled(true);
  Sy->SetEnabled(true);
  Sx->SetColor(clWindow);
  Sy->SetColor(clWindow);

  Ox->SetMaxValue(w - 1);
  Oy->SetMaxValue(h - 1);
  Ox->SetValue(0);
  Oy->SetValue(0);
  Ox->SetEnabled(true);
  Oy->SetEnabled(true);
  Ox->SetColor(clWindow);
  Oy->SetColor(clWindow);

  Dx->SetMaxValue(Sx->MaxValue());
  Dy->SetMaxValue(Sy->MaxValue());
  Dx->SetValue(Dx->MaxValue());
  Dy->SetValue(Dy->MaxValue());
  Dx->SetEnabled(true);
  Dy->SetEnabled(true);
  Dx->SetColor(clWindow);
  Dy->SetColor(clWindow);

  Mx->SetMaxValue(Dx->Value());
  My->SetMaxValue(Dy->Value());
  Mx->SetValue(0);
  My->SetValue(0);
  Mx->SetEnabled(true);
  My->SetEnabled(true);
  Mx->SetColor(clWindow);
  My->SetColor(clWindow);

  // A new source is a change even where the fields end as they were.
  ScheduleLiveRun();
  if (previewFailure) std::rethrow_exception(previewFailure);
}

// ---------------------------------------------------------------------------
// Execute and destination output

namespace {

// Shows the result views as the engine left them, also when it stopped half
// way: a picture that failed to take its size is empty now.
class ResultViewsRefresh {
 public:
  explicit ResultViewsRefresh(std::initializer_list<PictureView*> views) : views_(views) {}
  ~ResultViewsRefresh() {
    for (PictureView* view : views_) view->PictureChanged();
  }
  ResultViewsRefresh(const ResultViewsRefresh&) = delete;
  ResultViewsRefresh& operator=(const ResultViewsRefresh&) = delete;

 private:
  std::vector<PictureView*> views_;
};

}  // namespace

void TSwMainForm::Execute1Click() {
  if (SourceImage->Picture().IsEmpty()) return;
  const BusyCursor busy;  // restored on every way out
  // A live run of the same settings would only write the same results late.
  live_->CancelAndWait();
  liveBar_->stop();
  const sw::Picture& source = sourceFull_ ? SourceImage->Picture() : FoldSource();
  const AnyPicture* foldedFull = sourceFull_ ? &FoldFullSource() : nullptr;

  // The Tools panel, while shown, may choose the method and the polish.
  const CompositionParams settings = ToolsPanel->Apply(CurrentSettings());
  const bool polish = ToolsPanel->Polish();
  if (sourceFull_) {
    std::visit([&](const auto& full) { ExecuteAtDepth(full, settings, polish); }, *foldedFull);
  } else {
    ExecuteAtDepth(source, settings, polish);
  }

  if (ToolsPanel->isVisible()) {
    const Rect region{settings.Ox, settings.Oy, settings.Ox + settings.Sx,
                      settings.Oy + settings.Sy};
    // Measured at the pictures' own depth.
    const auto judge = [&](const auto& tile, const auto& full) {
      using P = typename std::remove_cvref_t<decltype(full)>::Pixel;
      // Ghosting is the fold's: not read through Equalize's reshading.
      return JudgeTile(tile, full, region, settings.Mx, settings.My, settings.Method, polish,
                       ToolsPanel->EqualizeRadius() ? std::nullopt
                                                    : AffordableGhosting<P>()(tile, full, region));
    };
    TileVerdict verdict;
    if (sourceFull_ && destFull_ && sourceFull_->index() == destFull_->index()) {
      verdict = std::visit(
          [&](const auto& full) {
            using P = std::remove_cvref_t<decltype(full)>;
            return judge(std::get<P>(*destFull_), full);
          },
          *sourceFull_);
    } else {
      verdict = judge(DestImage->Picture(), source);
    }
    ToolsPanel->ShowVerdict(verdict);
  }
  seamShift_ = QPoint(settings.Mx, settings.My);
  UpdateSeamLines();

  if (ImagePage->currentWidget() == SourceSheet) ImagePage->setCurrentWidget(DestSheet);
  executeBar_->SetPosition(0);
}

template <class Px>
void TSwMainForm::ExecuteAtDepth(const BasicPicture<Px>& source, const CompositionParams& settings,
                                 bool polish) {
  if (sourceFull_) {
    // The results at the source's depth; the pages get display copies of
    // those the run reached, however it ended (one that failed to take its
    // size is empty, and so is its copy; one not reached stays as it was).
    BasicPicture<Px> destination, preview;
    bool destinationReached = false, previewReached = false;
    BasicExecuteTargets<Px> targets;
    targets.polish = polish;
    targets.equalize = ToolsPanel->EqualizeRadius();
    targets.mask = &MaskImage->Picture();
    targets.destination = &destination;
    targets.preview = &preview;
    targets.changed = [&](BasicPicture<Px>& p) {
      (&p == &destination ? destinationReached : previewReached) = true;
    };
    targets.previewCounts = [this](const BasicPicture<Px>& d) {
      LayOutPages();
      return CountPreview(TileScrollBox->width(), TileScrollBox->height(), d.Width(), d.Height());
    };
    const ResultViewsRefresh refresh{MaskImage, DestImage, TileImage};
    const auto show = [&] {
      if (destinationReached) {
        destFull_.reset();
        if (!destination.IsEmpty()) destFull_ = AnyPicture(std::move(destination));
        ShowFullDestination();
      }
      if (previewReached) {
        if (preview.IsEmpty()) {
          TileImage->Picture().Clear();
        } else {
          MakeDisplayCopy(preview, TileImage->Picture());
        }
      }
    };
    try {
      ExecuteComposition(source, settings, *executeBar_, targets);
    } catch (...) {
      try {
        show();
      } catch (...) {  // the run's own failure is the one to report
      }
      throw;
    }
    show();
    return;
  }
  if constexpr (std::is_same_v<Px, Colour>) {
    destFull_.reset();
    ExecuteTargets targets;
    targets.polish = polish;
    targets.equalize = ToolsPanel->EqualizeRadius();
    targets.mask = &MaskImage->Picture();
    targets.destination = &DestImage->Picture();
    targets.preview = &TileImage->Picture();
    targets.previewCounts = [this](const sw::Picture& destination) {
      LayOutPages();
      return CountPreview(TileScrollBox->width(), TileScrollBox->height(), destination.Width(),
                          destination.Height());
    };
    {
      // Nothing paints while the run goes on but the bar, so the views are
      // told once, at the end, however the run ended.
      const ResultViewsRefresh refresh{MaskImage, DestImage, TileImage};
      ExecuteComposition(source, settings, *executeBar_, targets);
    }
  }
}

void TSwMainForm::ShowLiveResults(LiveRun::Results& results) {
  const bool sixteen = std::holds_alternative<Picture16>(*sourceFull_);
  destFull_.reset();
  if (sixteen) {
    destFull_ = AnyPicture(std::move(results.destination16));
    MakeDisplayCopy(results.preview16, TileImage->Picture());
  } else {
    destFull_ = AnyPicture(std::move(results.destination));
    MakeDisplayCopy(results.preview, TileImage->Picture());
  }
  ShowFullDestination();
}

void TSwMainForm::ShowFullDestination() {
  if (!destFull_) {
    DestImage->Picture().Clear();
    return;
  }
  MakeDisplayCopy(*destFull_, DestImage->Picture());
}

void TSwMainForm::ToolsPanel1Click() {
  WriteSetting(kToolsPanelKey, ToolsPanel1->isChecked());
  if (ToolsPanel1->isChecked()) {
    if (!ToolsPanel->isVisible()) ToolsPanel->PlaceBeside(this);
    ToolsPanel->show();
  } else {
    ToolsPanel->hide();
  }
}

void TSwMainForm::ForgetSourceCopies() {
  if (finder_->Running()) {
    finder_->Wait();  // so may Find Tile Size, whose answer is for the old one
    ToolsPanel->ShowTileDropped(TToolsPanel::Dropped::SourceChanged);
  }
  flattenedValid_ = false;
  flattened_ = sw::Picture();
  flattenedFull_.reset();
}

const AnyPicture& TSwMainForm::FoldFullSource() {
  if (!ToolsPanel->Flatten()) return *sourceFull_;
  const double radius = FlattenRadius(ToolsPanel->LightingRadius(), CurrentSettings());
  if (!flattenedFull_ || radius != flattenedRadius_) {
    live_->CancelAndWait();  // a run may be reading the old copy
    flattenedFull_.reset();
    flattenedValid_ = false;
    flattenedFull_ = std::visit(
        [&](const auto& full) {
          auto copy = full.Clone();
          FlattenLighting(copy, radius);
          return AnyPicture(std::move(copy));
        },
        *sourceFull_);
    flattenedRadius_ = radius;
  }
  return *flattenedFull_;
}

const sw::Picture& TSwMainForm::FoldSource() {
  const sw::Picture& source = SourceImage->Picture();
  if (!ToolsPanel->Flatten()) return source;
  const double radius = FlattenRadius(ToolsPanel->LightingRadius(), CurrentSettings());
  if (!flattenedValid_ || radius != flattenedRadius_) {
    live_->CancelAndWait();  // a run may be reading the old copy
    flattenedValid_ = false;
    flattened_ = source.Clone();
    FlattenLighting(flattened_, radius);
    flattenedRadius_ = radius;
    flattenedValid_ = true;
  }
  return flattened_;
}

void TSwMainForm::FindTileSize(bool alsoOrigin) {
  const sw::Picture& source = SourceImage->Picture();
  // A second press while the texture is measured has nothing to add.
  if (source.IsEmpty() || finder_->Running()) return;
  const CompositionParams settings = CurrentSettings();
  findRegion_ =
      Rect{settings.Ox, settings.Oy, settings.Ox + settings.Sx, settings.Oy + settings.Sy};
  ToolsPanel->ShowMeasuring();
  const bool right = settings.PileToRight, lower = settings.PileToLower;
  // At the source's own depth (a display copy would show the checkerboard
  // under transparent pixels as a period), flattened as Execute folds it (the
  // finder flattens a copy of its own), and the origin judged for the method
  // and polish Execute runs. The source waits for the finder before it is
  // replaced.
  TileFinder::Fold fold;
  if (ToolsPanel->Flatten())
    fold.flattenRadius = FlattenRadius(ToolsPanel->LightingRadius(), settings);
  fold.settings = ToolsPanel->Apply(settings);
  fold.polish = ToolsPanel->Polish();
  if (sourceFull_) {
    std::visit(
        [&](const auto& full) {
          finder_->Start(full, findRegion_, alsoOrigin, right, lower, fold);
        },
        *sourceFull_);
  } else {
    finder_->Start(source, findRegion_, alsoOrigin, right, lower, fold);
  }
}

void TSwMainForm::TileFound() {
  const std::exception_ptr failure = finder_->TakeFailure();
  const std::unique_ptr<TileFinder::Result> found = finder_->TakeResult();
  if (failure) {
    ToolsPanel->ShowTileDropped(TToolsPanel::Dropped::Failed);
    RunGuarded([&] { std::rethrow_exception(failure); });
    return;
  }
  if (!found) return;
  const CompositionParams settings = CurrentSettings();
  if (Rect{settings.Ox, settings.Oy, settings.Ox + settings.Sx, settings.Oy + settings.Sy} !=
      findRegion_) {
    // Typed over while it was measured: the answer is for another region.
    ToolsPanel->ShowTileDropped(TToolsPanel::Dropped::RegionChanged);
    return;
  }
  if (found->origin) {
    // The region keeps its size and stays inside the picture, so neither
    // key press moves Sx or Sy; the origin first, then the tile it bounds.
    Ox->SetValue(found->origin->x);
    Oy->SetValue(found->origin->y);
  }
  Dx->SetValue(found->choice.width);
  Dy->SetValue(found->choice.height);
  ToolsPanel->ShowTileFound(found->choice, Dx->Value(), Dy->Value(),
                            found->origin ? &*found->origin : nullptr);
}

void TSwMainForm::UpdateSeamLines() {
  // The destination is the tile shifted by (Mx, My): its wrap lies at
  // column Mx and row My of every copy on the Tile page.
  const sw::Picture& tile = DestImage->Picture();
  if (!ToolsPanel->SeamsShown() || tile.IsEmpty()) {
    TileImage->SetGuides(0, 0, 0, 0);
    return;
  }
  TileImage->SetGuides(tile.Width(), seamShift_.x() % tile.Width(), tile.Height(),
                       seamShift_.y() % tile.Height());
}

CompositionParams TSwMainForm::CurrentSettings() const {
  CompositionParams settings;
  settings.Ox = Ox->Value();
  settings.Oy = Oy->Value();
  settings.Sx = Sx->Value();
  settings.Sy = Sy->Value();
  settings.Mx = Mx->Value();
  settings.My = My->Value();
  settings.Dx = Dx->Value();
  settings.Dy = Dy->Value();
  settings.Method = Method->ItemIndex();
  settings.PileToRight = PileToRight->isChecked();
  settings.PileToLower = PileToLower->isChecked();
  settings.MaskSmooth = MaskSmooth->Value();  // read also while disabled
  return settings;
}

double TSwMainForm::LiveEngineMs() const {
  return live_->LastRunMs();
}

void TSwMainForm::NoteSettingsChange() {
  if (announcePending_) return;
  announcePending_ = true;
  QTimer::singleShot(0, this, [this] { AnnounceSettings(); });
}

void TSwMainForm::AnnounceSettings() {
  announcePending_ = false;
  const CompositionParams settings = CurrentSettings();
  if (settings == announced_) return;
  announced_ = settings;
  emit SettingsChanged();
}

// ---------------------------------------------------------------------------
// Live Update

void TSwMainForm::LiveUpdate1Click() {
  WriteSetting(kLiveUpdateKey, LiveUpdate1->isChecked());
  if (LiveUpdate1->isChecked())
    ScheduleLiveRun();
  else
    StopLiveRun();
}

void TSwMainForm::StopLiveRun() {
  livePending_ = false;
  liveFrame_->stop();
  liveBar_->stop();
  if (live_->Running()) {
    live_->CancelAndWait();
    executeBar_->SetPosition(0);
  }
}

void TSwMainForm::ScheduleLiveRun() {
  if (!LiveUpdate1->isChecked() || SourceImage->Picture().IsEmpty()) return;
  livePending_ = true;
  if (live_->Running()) {
    live_->Cancel();  // stale now; its end starts the next run
    return;
  }
  if (liveFrame_->isActive()) return;
  const qint64 since = liveStartedAt_ < 0 ? kFrameMs : liveClock_->elapsed() - liveStartedAt_;
  if (since >= kFrameMs) {
    StartLiveRun();  // the handlers have settled: SettingsChanged comes after them
    return;
  }
  liveFrame_->start(static_cast<int>(kFrameMs - since));
}

void TSwMainForm::LiveFrame() {
  if (!livePending_ || !LiveUpdate1->isChecked()) return;
  if (live_->Running()) {
    live_->Cancel();
    return;
  }
  StartLiveRun();
}

void TSwMainForm::StartLiveRun() {
  const sw::Picture& source = SourceImage->Picture();
  if (source.IsEmpty()) return;
  livePending_ = false;
  // With the Tools panel shown, its method and polish as Execute takes them.
  const CompositionParams settings = ToolsPanel->Apply(CurrentSettings());
  LayOutPages();
  const PreviewCounts counts =
      CountPreview(TileScrollBox->width(), TileScrollBox->height(), settings.Dx, settings.Dy);
  const sw::Picture* folded = &source;
  const AnyPicture* foldedFull = nullptr;
  try {
    if (sourceFull_) {
      foldedFull = &FoldFullSource();
    } else {
      folded = &FoldSource();
    }
  } catch (...) {
    // As a failed run: shown once, and the window goes on without Live Update.
    const std::exception_ptr failure = std::current_exception();
    livePending_ = false;
    LiveUpdate1->setChecked(false);
    RunGuarded([&] { std::rethrow_exception(failure); });
    return;
  }
  liveStartedAt_ = liveClock_->elapsed();
  // The full-depth source when there is one; ReplaceSource waits for the
  // run before it replaces either.
  const bool polish = ToolsPanel->Polish();
  if (sourceFull_) {
    std::visit(
        [&](const auto& full) {
          live_->Start(full, settings, counts, polish, ToolsPanel->EqualizeRadius());
        },
        *foldedFull);
  } else {
    live_->Start(*folded, settings, counts, polish, ToolsPanel->EqualizeRadius());
  }
  liveBar_->start();
}

void TSwMainForm::LiveRunFinished() {
  liveBar_->stop();
  executeBar_->SetPosition(0);
  std::exception_ptr failure = live_->TakeFailure();
  if (std::unique_ptr<LiveRun::Results> results = live_->TakeResults()) {
    std::swap(MaskImage->Picture(), results->mask);
    if (sourceFull_) {
      RunGuarded([&] { ShowLiveResults(*results); });
    } else {
      std::swap(DestImage->Picture(), results->destination);
      std::swap(TileImage->Picture(), results->preview);
    }
    for (PictureView* view : {MaskImage, DestImage, TileImage}) view->PictureChanged();
    live_->Recycle(std::move(results));
    emit LiveResultsShown();
  }
  if (failure) {
    // Shown once; the window goes on without Live Update.
    livePending_ = false;
    LiveUpdate1->setChecked(false);
    RunGuarded([&] { std::rethrow_exception(failure); });
    return;
  }
  if (livePending_) ScheduleLiveRun();
}

void TSwMainForm::Save1Click() {
  if (DestFileName.isEmpty())
    SaveDestinationAs();
  else
    SaveDestination(DestFileName.toStdString());
}

void TSwMainForm::SaveAs1Click() {
  SaveDestinationAs();
}

void TSwMainForm::SaveDestinationAs() {
  if (DestImage->Picture().IsEmpty()) return;
  const auto fileName = dialogs_->RunSave(this);
  if (!fileName) return;
  SaveDestination(*fileName);
}

void TSwMainForm::SaveDestination(const std::string& fileName) {
  if (DestImage->Picture().IsEmpty()) return;
  WriteDestination(fileName);
  DestFileName = QString::fromStdString(fileName);
  SetCaption(kCaption + QStringLiteral(" - ") + DestFileName);
}

// The format the name's extension names; a name that names none is written
// as BMP, as every name was before.
void TSwMainForm::WriteDestination(const std::string& fileName) {
  WriteOptions options;
  options.replace = WindowReplaceOptions();
  options.iccProfile = sourceProfile_;
  if (!FormatFromExtension(fileName)) {
    if (!destFull_) {
      WriteBmpFile(fileName, DestImage->Picture(), options.replace);
      return;
    }
    ReplaceFileSafely(
        fileName,
        [&](int fd) {
          std::visit([&](const auto& p) { EncodePictureToFd(fd, PictureFormat::kBmp, p, options); },
                     *destFull_);
        },
        options.replace);
    return;
  }
  if (destFull_) {
    WritePicture(fileName, *destFull_, options);
  } else {
    WritePicture(fileName, DestImage->Picture(), options);
  }
}

void TSwMainForm::Copy1Click() {
  if (DestImage->Picture().IsEmpty()) return;
  if (destFull_) {
    CopyFullPictureToClipboard(*destFull_, DestImage->Picture());
  } else {
    CopyPictureToClipboard(DestImage->Picture());
  }
}

// ---------------------------------------------------------------------------
// Field handlers: each step reads the fields afresh, since the chain set off
// by an earlier step may have changed them.

void TSwMainForm::OxChange() {
  if (Sum(Ox->Value(), Sx->Value()) > Sx->MaxValue()) Sx->SetValue(Sx->MaxValue() - Ox->Value());
}

void TSwMainForm::OyChange() {
  if (Sum(Oy->Value(), Sy->Value()) > Sy->MaxValue()) Sy->SetValue(Sy->MaxValue() - Oy->Value());
}

void TSwMainForm::SxChange() {
  Dx->SetMaxValue(Sx->Value());
  if (Dx->Value() > Sx->Value()) Dx->SetValue(Sx->Value());
  if (Sum(Ox->Value(), Sx->Value()) > Sx->MaxValue()) Ox->SetValue(Sx->MaxValue() - Sx->Value());
}

void TSwMainForm::SyChange() {
  Dy->SetMaxValue(Sy->Value());
  if (Dy->Value() > Sy->Value()) Dy->SetValue(Sy->Value());
  if (Sum(Oy->Value(), Sy->Value()) > Sy->MaxValue()) Oy->SetValue(Sy->MaxValue() - Sy->Value());
}

void TSwMainForm::DxChange() {
  Mx->SetMaxValue(Dx->Value());
  if (Mx->Value() > Dx->Value()) Mx->SetValue(Dx->Value());
}

void TSwMainForm::DyChange() {
  My->SetMaxValue(Dy->Value());
  if (My->Value() > Dy->Value()) My->SetValue(Dy->Value());
}

void TSwMainForm::MethodClick() {
  if (Method->ItemIndex() == MethodMaskEdgeColor) {
    MaskSmooth->SetEnabled(true);
    MaskSmooth->SetColor(clWindow);
  } else {
    MaskSmooth->SetEnabled(false);
    MaskSmooth->SetColor(clBtnFace);
  }
}

// ---------------------------------------------------------------------------
// The Size presets: x field first, then y, each through the field's clamping.

void TSwMainForm::SeletAllofSource1Click() {
  const sw::Picture& source = SourceImage->Picture();
  if (source.IsEmpty()) return;
  Ox->SetValue(0);
  Oy->SetValue(0);
  Sx->SetValue(source.Width());
  Sy->SetValue(source.Height());
}

void TSwMainForm::DestinationSizeSourceSize3Click() {
  Dx->SetValue(Sx->Value());
  Dy->SetValue(Sy->Value());
}

void TSwMainForm::DestinationSize12Source1Click() {
  Dx->SetValue(Fraction(Sx->Value(), 8, 10));
  Dy->SetValue(Fraction(Sy->Value(), 8, 10));
}

void TSwMainForm::DestinationSizeSourceSize2Click() {
  Dx->SetValue(Fraction(Sx->Value(), 9, 10));
  Dy->SetValue(Fraction(Sy->Value(), 9, 10));
}

void TSwMainForm::DestinationSize32x321Click() {
  Dx->SetValue(std::min(Sx->Value(), 32));
  Dy->SetValue(std::min(Sy->Value(), 32));
}

void TSwMainForm::DestinationSize64x641Click() {
  Dx->SetValue(std::min(Sx->Value(), 64));
  Dy->SetValue(std::min(Sy->Value(), 64));
}

void TSwMainForm::DestinationSize128x1281Click() {
  Dx->SetValue(std::min(Sx->Value(), 128));
  Dy->SetValue(std::min(Sy->Value(), 128));
}

void TSwMainForm::DestinationSize256x2561Click() {
  Dx->SetValue(std::min(Sx->Value(), 256));
  Dy->SetValue(std::min(Sy->Value(), 256));
}

void TSwMainForm::Shift12x122Click() {
  Mx->SetValue(0);
  My->SetValue(0);
}

void TSwMainForm::Shift12x123Click() {
  Mx->SetValue(Dx->Value() / 2);
  My->SetValue(Dy->Value() / 2);
}

void TSwMainForm::Shift14x141Click() {
  Mx->SetValue(Dx->Value() / 4);
  My->SetValue(Dy->Value() / 4);
}

void TSwMainForm::Shift12x121Click() {
  Mx->SetValue(Fraction(Dx->Value(), 3, 4));
  My->SetValue(Fraction(Dy->Value(), 3, 4));
}

}  // namespace sw
