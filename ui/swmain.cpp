#include "ui/swmain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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
#include "ui/materialset.h"
#include "ui/swabout.h"
#include "ui/tilecontroller.h"
#include "ui/tilefinder.h"
#include "ui/toolpictures.h"
#include "ui/toolspanel.h"

namespace sw {
namespace {

const QString kCaption = QStringLiteral("Seamwright");
const QString kLiveUpdateKey = QStringLiteral("Window/LiveUpdate");
const QString kToolsPanelKey = QStringLiteral("Window/ToolsPanel");
// A displayed frame: how often the bar follows a live run.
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

void MakeDisplayCopy(const MapPicture& picture, sw::Picture& display) {
  std::visit([&](const auto& p) { sw::MakeDisplayCopy(p, display); }, picture);
}

// `use` given the integer picture `tile` holds, lent as an AnyPicture and
// given back however `use` ends (a large tile is not copied); a float one
// as its 16-bit copy.
template <class Use>
void LendAsAny(MapPicture& tile, Use&& use) {
  AnyPicture lent = std::visit(
      [](auto& p) -> AnyPicture {
        if constexpr (std::decay_t<decltype(p)>::kFloat) {
          return Narrow16(p);  // a copy at 16 bits, for a use that holds no floats
        } else {
          return std::move(p);
        }
      },
      tile);
  struct GiveBack {
    MapPicture& tile;
    AnyPicture& lent;
    ~GiveBack() {
      if (std::holds_alternative<PictureF>(tile)) return;
      std::visit([&](auto& p) { tile = std::move(p); }, lent);
    }
  } giveBack{tile, lent};
  use(std::as_const(lent));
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
  AskRoles = [this](const RoleQuestion& question) { return AskMapRoles(this, question); };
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

  controller_ = new TileController(this);
  controller_->liveRequest = [this] { return std::optional<TileRequest>(CurrentRequest()); };
  controller_->onLiveStarted = [this] { liveBar_->start(); };
  controller_->onLiveEnded = [this] {
    liveBar_->stop();
    executeBar_->SetPosition(0);
  };
  controller_->onLiveResults = [this] {
    RunGuarded([this] { ShowResults(); });
    emit LiveResultsShown();
  };
  controller_->onLiveFailure = [this](std::exception_ptr failure) {
    // Shown once; the window goes on without Live Update.
    LiveUpdate1->setChecked(false);
    RunGuarded([&] { std::rethrow_exception(failure); });
  };
  controller_->SetLiveEnabled(LiveUpdate1->isChecked());
  liveBar_ = new QTimer(this);
  liveBar_->setInterval(kFrameMs);
  connect(liveBar_, &QTimer::timeout, this, [this] {
    executeBar_->SetMax(controller_->LiveMax());
    executeBar_->SetPosition(controller_->LivePosition());
  });
  // The views show the controller's pictures from the start, so a picture
  // put in a view is the model's.
  ShowSource();
  ShowResults();
  connect(this, &TSwMainForm::SettingsChanged, this, [this] { controller_->ScheduleLive(); });

  // Hidden until asked for; a remembered panel comes back once the window is
  // up, beside it.
  ToolsPanel = new TToolsPanel(this);
  ToolsPanel->hide();
  connect(ToolsPanel, &TToolsPanel::Closed, this, [this] {
    // The window closing closes its panel too: that is no choice to keep.
    if (!closing_) ToolsPanel1->setChecked(false);
  });
  connect(ToolsPanel, &TToolsPanel::SeamLinesChanged, this, [this] { UpdateSeamLines(); });
  // Live Update follows the panel's choices as it follows the fields.
  connect(ToolsPanel, &TToolsPanel::ChoicesChanged, this, [this] {
    ShowMethodInForce();
    controller_->ScheduleLive();
  });
  connect(ToolsPanel, &TToolsPanel::TileSizeRequested, this,
          [this](bool alsoOrigin) { RunGuarded([&] { FindTileSize(alsoOrigin); }); });
  connect(ToolsPanel, &TToolsPanel::FlattenChanged, this, [this] { controller_->ScheduleLive(); });
  finder_ = new TileFinder(this);
  connect(finder_, &TileFinder::Finished, this, [this] { RunGuarded([this] { TileFound(); }); });
  if (ToolsPanel1->isChecked()) QTimer::singleShot(0, this, [this] { ToolsPanel1Click(); });

  RunGuarded([this] { FormCreate(); });
  announced_ = CurrentSettings();
}

TSwMainForm::~TSwMainForm() {
  // The workers read the source: they stop before it goes.
  controller_->StopLive();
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
  {
    // Greyed while the Tools panel overrides it: the window's black text
    // would hide that, so its disabled colours are the style's own.
    QPalette greyed = Method->palette();
    const QPalette style = QApplication::palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      greyed.setColor(QPalette::Disabled, role, style.color(QPalette::Disabled, role));
    Method->setPalette(greyed);
  }
  Method->OnClick = Guarded([this] { NoteSettingsChange(), MethodClick(), ShowMethodInForce(); });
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
  SaveMaterialAs1 =
      addItem(File1, "SaveMaterialAs1", "Save &Material As...", [this] { SaveMaterialAs1Click(); });
  SaveMaterialAs1->setEnabled(false);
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
  // Shown in the menu, and working from the panel too (another window).
  ToolsPanel1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  ToolsPanel1->setShortcutContext(Qt::ApplicationShortcut);
  addAction(ToolsPanel1);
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
  SeletAllofSource1 =
      addItem(Size1, "SeletAllofSource1", "Selet &All of Source", [this] { SelectAllOfSource(); });
  N4 = addSeparator(Size1, "N4");
  DestinationSizeSourceSize3 =
      addItem(Size1, "DestinationSizeSourceSize3", "&Destination Size = Source Size",
              [this] { TileSizeOfRegion(); });
  DestinationSize12Source1 =
      addItem(Size1, "DestinationSize12Source1", "Destination Size = 8/10 Source",
              [this] { TileSizeEightTenths(); });
  DestinationSizeSourceSize2 =
      addItem(Size1, "DestinationSizeSourceSize2", "Destination Size = 9/10 Source",
              [this] { TileSizeNineTenths(); });
  DestinationSize32x321 = addItem(Size1, "DestinationSize32x321", "Destination Size = 32 x 32",
                                  [this] { TileSize32(); });
  DestinationSize64x641 = addItem(Size1, "DestinationSize64x641", "Destination Size = 64 x 64",
                                  [this] { TileSize64(); });
  DestinationSize128x1281 = addItem(Size1, "DestinationSize128x1281",
                                    "Destination Size = 128 x 128", [this] { TileSize128(); });
  DestinationSize256x2561 = addItem(Size1, "DestinationSize256x2561",
                                    "Destination Size = 256 x 256", [this] { TileSize256(); });
  N1 = addSeparator(Size1, "N1");
  Shift12x122 = addItem(Size1, "Shift12x122", "&Shift = 0 x 0", [this] { ShiftNone(); });
  Shift12x123 = addItem(Size1, "Shift12x123", "Shift = 1/2 x 1/2", [this] { ShiftHalf(); });
  Shift14x141 = addItem(Size1, "Shift14x141", "Shift = 1/4 x 1/4", [this] { ShiftQuarter(); });
  Shift12x121 =
      addItem(Size1, "Shift12x121", "Shift = -1/4 x -1/4", [this] { ShiftThreeQuarters(); });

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
  int top = kBevelHeight + kPanelHeight;
  if (MapSelector != nullptr && !MapSelector->isHidden()) {
    // A material's map selector: a row of its own above the pages.
    const int height = MapSelector->sizeHint().height();
    MapSelector->setGeometry(4, top + 2, std::min(360, std::max(0, width - 204)), height);
    MapRole->setGeometry(MapSelector->geometry().right() + 8, top + 2, 100, height);
    GuideMap->setGeometry(MapRole->geometry().right() + 8, top + 2, 80, height);
    top += height + 4;
  }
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
  if (controller_ != nullptr) {
    controller_->ClearResults();
    ShowResults();
  }
  if (ToolsPanel != nullptr) ToolsPanel->ClearTileFound();
}

void TSwMainForm::Exit1Click() {
  close();
}

void TSwMainForm::closeEvent(QCloseEvent* event) {
  closing_ = true;
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) closing_ = false;
}

void TSwMainForm::About1Click() {
  if (!aboutBox_) aboutBox_ = new TSwAboutBox(this);
  aboutBox_->exec();
}

// ---------------------------------------------------------------------------
// Source intake

void TSwMainForm::Open1Click() {
  const auto fileNames = dialogs_->RunOpenFiles(this);
  if (!fileNames || fileNames->empty()) return;
  OpenNamedFiles(*fileNames);
}

void TSwMainForm::OpenNamedFile(const std::string& fileName) {
  LoadSource(fileName);
}

void TSwMainForm::OpenNamedFiles(const std::vector<std::string>& fileNames) {
  if (fileNames.empty()) return;
  if (fileNames.size() == 1) {
    LoadSource(fileNames.front());
    return;
  }
  LoadMaterial(fileNames);
}

void TSwMainForm::LoadSource(const std::string& fileName) {
  ResetResults();
  ReadOptions options = WindowReadOptions();
  options.keepFloat = true;
  PictureFile file = ReadPicture(fileName, options);
  if (file.floatPicture) {
    // Folded at float as the command line folds it; the window's source is
    // its 16-bit copy, as it was before floats were kept.
    AnyPicture source = Narrow16(*file.floatPicture);
    auto set = std::make_unique<MaterialSet>(
        SingleFloatSet(fileName, std::move(*file.floatPicture), file.iccProfile));
    ReplaceSource(std::move(source));
    controller_->SetProfile(std::move(file.iccProfile));
    shownMap_ = 0;
    controller_->SetMaterial(std::move(set));
    ShowMaterialState();
    SourceChanged();
    return;
  }
  ReplaceSource(std::move(file.picture));
  controller_->SetProfile(std::move(file.iccProfile));
  controller_->SetLayout(std::move(file.layout));
  SourceChanged();
}

void TSwMainForm::LoadMaterial(const std::vector<std::string>& fileNames) {
  GivenRoles given(fileNames.size());
  const std::vector<std::size_t> unnamed = UnnamedMaps(fileNames);
  if (!unnamed.empty()) {
    // Two maps named for one role are refused before anyone is asked.
    CheckNamedRoles(fileNames);
    RoleQuestion question;
    for (std::size_t i = 0, u = 0; i < fileNames.size(); ++i) {
      if (u < unnamed.size() && unnamed[u] == i) {
        question.files.push_back(fileNames[i]);
        ++u;
      } else {
        question.namedFiles.push_back(fileNames[i]);
        question.namedRoles.push_back(cli::MapNameOf(fileNames[i])->role);
      }
    }
    const RoleAnswer answer = AskRoles ? AskRoles(question) : std::nullopt;
    if (!answer || answer->size() != unnamed.size())
      throw MaterialError(cli::NoRoleMessage(fileNames[unnamed.front()]));
    for (std::size_t u = 0; u < unnamed.size(); ++u) given[unnamed[u]] = (*answer)[u];
  }
  auto set = std::make_unique<MaterialSet>(ReadMaterial(fileNames, WindowReadOptions(), given));
  ResetResults();
  const WindowMap& guide = set->maps[set->guide];
  ReplaceSource(SourceCopy(guide.source));
  controller_->SetProfile(guide.profile);
  controller_->SetLayout(guide.layout);
  shownMap_ = set->guide;
  if (MapSelector == nullptr) {
    MapSelector = new QComboBox(client_);
    MapSelector->setObjectName(QStringLiteral("MapSelector"));
    MapSelector->setFocusPolicy(Qt::ClickFocus);
    MapSelector->hide();
    connect(MapSelector, &QComboBox::activated, this,
            [this](int map) { RunGuarded([&] { SelectMap(map); }); });
    MapRole = new QComboBox(client_);
    MapRole->setObjectName(QStringLiteral("MapRole"));
    MapRole->setFocusPolicy(Qt::ClickFocus);
    MapRole->setToolTip(QStringLiteral("The role of the map shown: how it is folded"));
    for (cli::MaterialRole role : AllRoles()) {
      const std::string_view name = cli::RoleName(role);
      MapRole->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                       static_cast<int>(role));
    }
    MapRole->hide();
    connect(MapRole, &QComboBox::activated, this, [this](int index) {
      RunGuarded([&] {
        GiveShownMapRole(static_cast<cli::MaterialRole>(MapRole->itemData(index).toInt()));
      });
    });
    GuideMap = new QCheckBox(QStringLiteral("Guide"), client_);
    GuideMap->setObjectName(QStringLiteral("GuideMap"));
    GuideMap->setFocusPolicy(Qt::ClickFocus);
    GuideMap->setToolTip(QStringLiteral("The map whose picture decides the tile for every map"));
    GuideMap->hide();
    connect(GuideMap, &QCheckBox::clicked, this,
            [this] { RunGuarded([&] { MakeShownMapGuide(); }); });
  }
  {
    const QSignalBlocker quiet(MapSelector);
    MapSelector->clear();
    for (std::size_t i = 0; i < set->maps.size(); ++i)
      MapSelector->addItem(QString::fromStdString(set->Label(i)));
    MapSelector->setCurrentIndex(static_cast<int>(shownMap_));
  }
  controller_->SetMaterial(std::move(set));
  ShowMaterialState();
  SourceChanged();
}

void TSwMainForm::SelectMap(int map) {
  const MaterialSet* set = controller_->Material();
  if (set == nullptr || map < 0 || static_cast<std::size_t>(map) >= set->maps.size()) return;
  shownMap_ = static_cast<std::size_t>(map);
  if (shownMap_ == set->guide) {
    sw::Picture display;
    if (NeedsDisplayCopy(controller_->Source())) MakeDisplayCopy(controller_->Source(), display);
    ShowSource(&display);
  }
  ShowResults();
  if (shownMap_ == set->guide && !controller_->Results().previewMade) {
    // The Tile page as a new source leaves it: the source repeated.
    LayOutPages();
    const sw::Picture& source = SourceImage->Picture();
    const PreviewCounts counts = CountPreview(TileScrollBox->width(), TileScrollBox->height(),
                                              source.Width(), source.Height());
    TileImage->ShowPicture(nullptr);
    TileRepeat(TileImage->Picture(), source, counts.cols, counts.rows);
    TileImage->PictureChanged();
    UpdateSeamLines();
  }
}

void TSwMainForm::MakeShownMapGuide() {
  const MaterialSet* set = controller_->Material();
  if (set == nullptr || shownMap_ == set->guide) {
    ShowMaterialState();
    return;
  }
  // The maps are of one size: the fields stay as they are, for the new
  // guide's picture; what was made from the old one goes.
  ForgetSourceCopies();
  ResetResults();
  controller_->SetGuide(shownMap_);
  SelectMap(static_cast<int>(shownMap_));
  controller_->ScheduleLive();
}

void TSwMainForm::GiveShownMapRole(cli::MaterialRole role) {
  MaterialSet* set = controller_->Material();
  if (set == nullptr || set->single) return;
  WindowMap& map = set->maps[shownMap_];
  if (map.role == role) return;
  for (const WindowMap& other : set->maps) {
    if (other.role == role) {
      ShowMaterialState();  // the combo as it was
      throw MaterialError(SameRoleMessage(other.path, map.path, role));
    }
  }
  // Folded as another kind now: what was made of it goes, with the set's
  // other tiles (the set is saved as one).
  ResetResults();
  map.role = role;
  map.green = NamedGreen(map.path);
  MapSelector->setItemText(static_cast<int>(shownMap_),
                           QString::fromStdString(set->Label(shownMap_)));
  SelectMap(static_cast<int>(shownMap_));
  ShowMaterialState();
  controller_->ScheduleLive();
}

void TSwMainForm::ShowMaterialState() {
  const MaterialSet* set = controller_ != nullptr ? controller_->Material() : nullptr;
  if (set != nullptr && set->single) set = nullptr;  // shown as the single picture it is
  if (SaveMaterialAs1 != nullptr) SaveMaterialAs1->setEnabled(set != nullptr && set->HasTiles());
  if (MapSelector != nullptr && MapSelector->isHidden() == (set != nullptr)) {
    MapSelector->setVisible(set != nullptr);
    MapRole->setVisible(set != nullptr);
    GuideMap->setVisible(set != nullptr);
    LayOutClient();
    LayOutPages();
  }
  if (MapRole != nullptr && set != nullptr) {
    MapRole->setCurrentIndex(MapRole->findData(static_cast<int>(set->maps[shownMap_].role)));
  }
  if (GuideMap != nullptr && set != nullptr) {
    // The guide stays one until another map is made the guide.
    const bool guide = shownMap_ == set->guide;
    GuideMap->setChecked(guide);
    GuideMap->setEnabled(!guide);
  }
  if (set != nullptr && shownMap_ != set->guide) ShowMapPictures();
}

void TSwMainForm::ShowMapPictures() {
  const WindowMap& map = controller_->Material()->maps[shownMap_];
  // Every page through a copy of its own: the map's pictures stay the
  // material's.
  SourceImage->ShowPicture(nullptr);
  MakeDisplayCopy(map.source, SourceImage->Picture());
  SourceImage->PictureChanged();
  DestImage->ShowPicture(nullptr);
  const bool tiled = !std::visit([](const auto& p) { return p.IsEmpty(); }, map.tile);
  if (tiled) {
    MakeDisplayCopy(map.tile, DestImage->Picture());
  } else {
    DestImage->Picture().Clear();
  }
  DestImage->PictureChanged();
  LayOutPages();
  const sw::Picture& period = tiled ? DestImage->Picture() : SourceImage->Picture();
  const PreviewCounts counts = CountPreview(TileScrollBox->width(), TileScrollBox->height(),
                                            period.Width(), period.Height());
  TileImage->ShowPicture(nullptr);
  TileRepeat(TileImage->Picture(), period, counts.cols, counts.rows);
  TileImage->PictureChanged();
  UpdateSeamLines();
}

MapPicture* TSwMainForm::ShownMapTile() {
  MaterialSet* set = controller_->Material();
  if (set == nullptr) return nullptr;
  WindowMap& map = set->maps[shownMap_];
  if (shownMap_ != set->guide) return &map.tile;
  // The guide's tile is the controller's, but for a float one: the
  // controller holds it at 16 bits.
  const auto* floats = std::get_if<PictureF>(&map.tile);
  return floats != nullptr && !floats->IsEmpty() ? &map.tile : nullptr;
}

const std::vector<std::uint8_t>& TSwMainForm::ShownProfile() const {
  const MaterialSet* set = controller_->Material();
  if (set != nullptr && shownMap_ != set->guide) return set->maps[shownMap_].profile;
  return controller_->Profile();
}

const ChannelLayout& TSwMainForm::ShownLayout() const {
  const MaterialSet* set = controller_->Material();
  if (set != nullptr && shownMap_ != set->guide) return set->maps[shownMap_].layout;
  return controller_->Layout();
}

void TSwMainForm::SaveMaterialAs1Click() {
  const MaterialSet* set = controller_->Material();
  if (set == nullptr || set->single || !set->HasTiles()) return;
  std::vector<std::string> names;
  for (const std::string& path : MaterialSavePaths(*set, "")) names.push_back(path);
  const auto folder = dialogs_->RunFolder(this, names);
  if (!folder) return;
  SaveMaterial(*set, *folder, WindowReplaceOptions());
}

void TSwMainForm::ReplaceSource(sw::Picture&& picture) {
  ReplaceSource(AnyPicture(std::move(picture)));
}

void TSwMainForm::ReplaceSource(AnyPicture&& picture) {
  if (std::visit([](const auto& p) { return p.IsEmpty(); }, picture))
    throw Error(msg::kInvalidBitmap);
  // The display copy first: should it fail, the source stays as it was.
  sw::Picture display;
  if (NeedsDisplayCopy(picture)) MakeDisplayCopy(picture, display);
  ForgetSourceCopies();
  controller_->SetSource(std::move(picture));
  ShowSource(&display);
  ShowResults();
}

void TSwMainForm::ShowSource(sw::Picture* display) {
  AnyPicture& source = controller_->SourceForView();
  if (!NeedsDisplayCopy(source)) {
    SourceImage->ShowPicture(&std::get<sw::Picture>(source));
  } else {
    SourceImage->ShowPicture(nullptr);
    if (display) std::swap(SourceImage->Picture(), *display);
  }
  SourceImage->PictureChanged();
}

void TSwMainForm::ShowResult(PictureView* view, AnyPicture& picture) {
  if (!NeedsDisplayCopy(picture)) {
    view->ShowPicture(&std::get<sw::Picture>(picture));
  } else {
    view->ShowPicture(nullptr);
    if (std::visit([](const auto& p) { return p.IsEmpty(); }, picture)) {
      view->Picture().Clear();
    } else {
      MakeDisplayCopy(picture, view->Picture());
    }
  }
  view->PictureChanged();
}

void TSwMainForm::ShowResults() {
  MaskImage->ShowPicture(&controller_->Mask());
  MaskImage->PictureChanged();
  // Each view as far as it can be shown: one display copy failing for
  // want of memory leaves the other views right.
  std::exception_ptr failure;
  for (auto [view, picture] : {std::pair{DestImage, &controller_->Destination()},
                               std::pair{TileImage, &controller_->Preview()}}) {
    // A run that stopped before the preview leaves the Tile page showing
    // what it showed (the source repeated, or an earlier preview).
    if (view == TileImage && !controller_->Results().previewMade) continue;
    try {
      ShowResult(view, *picture);
    } catch (...) {
      view->ShowPicture(nullptr);
      view->Picture().Clear();
      view->PictureChanged();
      if (!failure) failure = std::current_exception();
    }
  }
  if (ToolsPanel != nullptr) {
    const TileRequest* request = controller_->ResultsRequest();
    if (request && controller_->Results().verdict) {
      ToolsPanel->ShowVerdict(*controller_->Results().verdict);
    } else if (request && controller_->Results().scores) {
      ToolsPanel->ShowScores(*controller_->Results().scores, request->settings.Method,
                             request->polish);
    } else {
      ToolsPanel->ClearScores();
    }
    UpdateSeamLines();
  }
  if (failure) std::rethrow_exception(failure);
  ShowMaterialState();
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
    // The page's own picture, not a result's: the source repeated.
    TileImage->ShowPicture(nullptr);
    TileImage->Empty();
    // From the page's own picture (a display copy where the source has one,
    // its checkerboard repeated with it): no full-depth repeat is held.
    TileRepeat(TileImage->Picture(), source, counts.cols, counts.rows);
    TileImage->PictureChanged();
    UpdateSeamLines();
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
  controller_->ScheduleLive();
  if (previewFailure) std::rethrow_exception(previewFailure);
}

// ---------------------------------------------------------------------------
// Execute and destination output

void TSwMainForm::Execute1Click() {
  if (!controller_->HasSource()) return;
  const BusyCursor busy;  // restored on every way out
  liveBar_->stop();
  const TileRequest request = CurrentRequest();
  // Nothing paints while the run goes on but the bar, so the views are told
  // once, at the end, however the run ended: a picture the run did not reach
  // shows what it showed, one that failed to take its size shows nothing.
  try {
    controller_->Execute(request, *executeBar_);
  } catch (...) {
    try {
      ShowResults();
    } catch (...) {  // the run's own failure is the one to report
    }
    throw;
  }
  ShowResults();
  if (ImagePage->currentWidget() == SourceSheet) ImagePage->setCurrentWidget(DestSheet);
  executeBar_->SetPosition(0);
}

TileRequest TSwMainForm::CurrentRequest() {
  TileRequest request;
  // With the Tools panel shown, its method, polish and lighting.
  request.settings = ToolsPanel->Apply(CurrentSettings());
  request.polish = ToolsPanel->Polish();
  request.equalize = ToolsPanel->EqualizeRadius();
  request.flatten = ToolsPanel->Flatten();
  request.lightingRadius = FlattenRadius(ToolsPanel->LightingRadius(), request.settings);
  request.measureSeams = ToolsPanel->isVisible();
  LayOutPages();
  request.counts = CountPreview(TileScrollBox->width(), TileScrollBox->height(),
                                request.settings.Dx, request.settings.Dy);
  return request;
}

void TSwMainForm::ToolsPanel1Click() {
  WriteSetting(kToolsPanelKey, ToolsPanel1->isChecked());
  if (ToolsPanel1->isChecked()) {
    if (!ToolsPanel->isVisible()) ToolsPanel->PlaceBeside(this);
    ToolsPanel->show();
  } else {
    ToolsPanel->hide();
  }
  ShowMethodInForce();
}

void TSwMainForm::ForgetSourceCopies() {
  if (finder_->Running()) {
    finder_->Wait();  // so may Find Tile Size, whose answer is for the old one
    ToolsPanel->ShowTileDropped(TToolsPanel::Dropped::SourceChanged);
  }
}

void TSwMainForm::FindTileSize(bool alsoOrigin) {
  // A second press while the texture is measured has nothing to add.
  if (!controller_->HasSource() || finder_->Running()) return;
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
  if (ToolsPanel->Flatten()) {
    fold.flattenRadius = FlattenRadius(ToolsPanel->LightingRadius(), settings);
  }
  fold.settings = ToolsPanel->Apply(settings);
  fold.polish = ToolsPanel->Polish();
  std::visit(
      [&](const auto& full) { finder_->Start(full, findRegion_, alsoOrigin, right, lower, fold); },
      controller_->Source());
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
  TileImage->SetPerspective(ToolsPanel->PerspectiveShown());
  // The floor is made from one period: the tile, or before Execute the
  // source the page repeats.
  const sw::Picture& period =
      DestImage->Picture().IsEmpty() ? SourceImage->Picture() : DestImage->Picture();
  TileImage->SetPatternPeriod(period.Width(), period.Height());
  // The destination is the tile shifted by (Mx, My): its wrap lies at
  // column Mx and row My of every copy on the Tile page.
  // The lines follow the results shown, whichever run made them.
  const sw::Picture& tile = DestImage->Picture();
  const TileRequest* request = controller_->ResultsRequest();
  if (!ToolsPanel->SeamsShown() || tile.IsEmpty() || !request) {
    TileImage->SetGuides(0, 0, 0, 0);
    return;
  }
  TileImage->SetGuides(tile.Width(), request->settings.Mx % tile.Width(), tile.Height(),
                       request->settings.My % tile.Height());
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

std::optional<CompositionParams> TSwMainForm::ShownSettings() const {
  const TileRequest* request = controller_->ResultsRequest();
  if (!request) return std::nullopt;
  return request->settings;
}

double TSwMainForm::LiveEngineMs() const {
  return controller_->LiveEngineMs();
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
  const bool wasRunning = controller_->LiveRunning();
  controller_->SetLiveEnabled(LiveUpdate1->isChecked());
  if (!LiveUpdate1->isChecked()) {
    liveBar_->stop();
    if (wasRunning) executeBar_->SetPosition(0);
  }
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

// In the format FormatForWriting gives the name (BMP for a name that names
// none, as every name was written before).
void TSwMainForm::WriteDestination(const std::string& fileName) {
  WriteOptions options;
  options.replace = WindowReplaceOptions();
  options.iccProfile = ShownProfile();
  options.layout = ShownLayout();
  const PictureFormat format = FormatForWriting(fileName);
  MapPicture* tile = ShownMapTile();
  if (tile == nullptr) {
    WritePicture(fileName, format, controller_->Destination(), options);
  } else if (const auto* floats = std::get_if<PictureF>(tile)) {
    // As the command line writes a float tile: floats in OpenEXR and TIFF.
    WritePicture(fileName, format, *floats, options);
  } else {
    LendAsAny(*tile, [&](const AnyPicture& p) { WritePicture(fileName, format, p, options); });
  }
}

void TSwMainForm::Copy1Click() {
  if (DestImage->Picture().IsEmpty()) return;
  auto copy = [&](const AnyPicture& destination) {
    if (NeedsDisplayCopy(destination)) {
      CopyFullPictureToClipboard(destination, DestImage->Picture());
    } else {
      CopyPictureToClipboard(std::get<sw::Picture>(destination));
    }
  };
  MapPicture* tile = ShownMapTile();
  if (tile == nullptr) {
    copy(controller_->Destination());
  } else {
    LendAsAny(*tile, copy);  // a float tile at 16 bits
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

void TSwMainForm::ShowMethodInForce() {
  const int group = Method->ItemIndex();
  const bool overridden = ToolsPanel->Overrides(group);
  ToolsPanel->ShowMethodInForce(group);
  // The group greyed while it is not the one in force, so the two never
  // contradict each other; Mask Smooth follows the method in force.
  Method->setEnabled(!overridden);
  if (overridden) {
    const bool smooth = ToolsPanel->ChosenMethod() == MethodMaskEdgeColor;
    MaskSmooth->SetEnabled(smooth);
    MaskSmooth->SetColor(smooth ? clWindow : clBtnFace);
  } else if (methodOverridden_) {
    MethodClick();  // the group's own state again
  }
  methodOverridden_ = overridden;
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

void TSwMainForm::SelectAllOfSource() {
  const sw::Picture& source = SourceImage->Picture();
  if (!controller_->HasSource()) return;
  Ox->SetValue(0);
  Oy->SetValue(0);
  Sx->SetValue(source.Width());
  Sy->SetValue(source.Height());
}

void TSwMainForm::TileSizeOfRegion() {
  Dx->SetValue(Sx->Value());
  Dy->SetValue(Sy->Value());
}

void TSwMainForm::TileSizeEightTenths() {
  Dx->SetValue(Fraction(Sx->Value(), 8, 10));
  Dy->SetValue(Fraction(Sy->Value(), 8, 10));
}

void TSwMainForm::TileSizeNineTenths() {
  Dx->SetValue(Fraction(Sx->Value(), 9, 10));
  Dy->SetValue(Fraction(Sy->Value(), 9, 10));
}

void TSwMainForm::TileSize32() {
  Dx->SetValue(std::min(Sx->Value(), 32));
  Dy->SetValue(std::min(Sy->Value(), 32));
}

void TSwMainForm::TileSize64() {
  Dx->SetValue(std::min(Sx->Value(), 64));
  Dy->SetValue(std::min(Sy->Value(), 64));
}

void TSwMainForm::TileSize128() {
  Dx->SetValue(std::min(Sx->Value(), 128));
  Dy->SetValue(std::min(Sy->Value(), 128));
}

void TSwMainForm::TileSize256() {
  Dx->SetValue(std::min(Sx->Value(), 256));
  Dy->SetValue(std::min(Sy->Value(), 256));
}

void TSwMainForm::ShiftNone() {
  Mx->SetValue(0);
  My->SetValue(0);
}

void TSwMainForm::ShiftHalf() {
  Mx->SetValue(Dx->Value() / 2);
  My->SetValue(Dy->Value() / 2);
}

void TSwMainForm::ShiftQuarter() {
  Mx->SetValue(Dx->Value() / 4);
  My->SetValue(Dy->Value() / 4);
}

void TSwMainForm::ShiftThreeQuarters() {
  Mx->SetValue(Fraction(Dx->Value(), 3, 4));
  My->SetValue(Fraction(Dy->Value(), 3, 4));
}

}  // namespace sw
