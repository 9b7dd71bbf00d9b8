// The main window: the parameter panel with its tool buttons, fields and
// group boxes, the four picture pages, the menus, and the handlers that keep
// the fields consistent and run the commands.
#pragma once

#include <QGroupBox>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/composition.h"
#include "engine/picture.h"
#include "job/material.h"
#include "platform/filedialogs.h"
#include "platform/radiogroup.h"
#include "platform/spinedit.h"
#include "ui/fullpicture.h"
#include "ui/maproles.h"
#include "ui/pictureview.h"
#include "ui/tilecontroller.h"

class QAction;
class QElapsedTimer;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QShortcut;
class QTabWidget;
class QTimer;
class QToolButton;

namespace sw {

class TSwAboutBox;
class TToolsPanel;
class QtProgressBar;
class TileFinder;

class TSwMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // `dialogs` answers the open and save dialogs; the real ones by default.
  explicit TSwMainForm(std::unique_ptr<FileDialogs> dialogs = nullptr, QWidget* parent = nullptr);
  ~TSwMainForm() override;

  // The about box that About1Click shows; start-up creates it.
  void SetAboutBox(TSwAboutBox* box) { aboutBox_ = box; }
  FileDialogs& Dialogs() { return *dialogs_; }
  // ExecuteBar as the engine drives it (its OnPosition hook sees every
  // position Execute and the engine set).
  QtProgressBar& ExecuteBarAdapter() { return *executeBar_; }

  // Controls, by the names the design gives them.
  QFrame* Bevel1 = nullptr;
  QWidget* Parameter = nullptr;
  QToolButton* OpenButton = nullptr;
  QToolButton* SaveButton = nullptr;
  QToolButton* PasteButton = nullptr;
  QToolButton* CopyButton = nullptr;
  QPushButton* ExecuteButton = nullptr;
  QProgressBar* ExecuteBar = nullptr;
  QGroupBox* Source = nullptr;
  QLabel* Label1 = nullptr;
  TSpinEdit* Ox = nullptr;
  QLabel* Label2 = nullptr;
  TSpinEdit* Oy = nullptr;
  QLabel* Label3 = nullptr;
  TSpinEdit* Sx = nullptr;
  QLabel* Label4 = nullptr;
  TSpinEdit* Sy = nullptr;
  QGroupBox* Dest = nullptr;
  QLabel* Label5 = nullptr;
  TSpinEdit* Mx = nullptr;
  QLabel* Label6 = nullptr;
  TSpinEdit* My = nullptr;
  QLabel* Label7 = nullptr;
  TSpinEdit* Dx = nullptr;
  QLabel* Label8 = nullptr;
  TSpinEdit* Dy = nullptr;
  QGroupBox* Composition = nullptr;
  TRadioGroup* Method = nullptr;
  QCheckBox* PileToRight = nullptr;
  QCheckBox* PileToLower = nullptr;
  QLabel* Label9 = nullptr;
  TSpinEdit* MaskSmooth = nullptr;
  QTabWidget* ImagePage = nullptr;
  QWidget* SourceSheet = nullptr;
  QWidget* MaskSheet = nullptr;
  QWidget* DestSheet = nullptr;
  QWidget* TileSheet = nullptr;
  QScrollArea* SourceScrollBox = nullptr;
  QScrollArea* MaskScrollBox = nullptr;
  QScrollArea* DestScrollBox = nullptr;
  QScrollArea* TileScrollBox = nullptr;
  PictureView* SourceImage = nullptr;
  PictureView* MaskImage = nullptr;
  PictureView* DestImage = nullptr;
  PictureView* TileImage = nullptr;
  // The Tools panel (ui/toolspanel.h), floating beside the window.
  TToolsPanel* ToolsPanel = nullptr;
  // Above the pages while a material is open (ui/materialset.h): which map
  // the pages show. Made when the first material opens.
  QComboBox* MapSelector = nullptr;
  // Beside it: the role of the map shown (the roles of cli::RoleList); another
  // role folds it as that role's kind, as the command line's --role does.
  QComboBox* MapRole = nullptr;
  // Then: checked while the map shown is the guide; checking it makes the
  // map shown the guide.
  QCheckBox* GuideMap = nullptr;

  QMenu* File1 = nullptr;
  QAction* Open1 = nullptr;
  QAction* Save1 = nullptr;
  QAction* SaveAs1 = nullptr;
  QAction* SaveMaterialAs1 = nullptr;  // enabled once a material was executed
  QAction* N2 = nullptr;
  QAction* Exit1 = nullptr;
  QMenu* Edit1 = nullptr;
  QAction* Execute1 = nullptr;
  QAction* N3 = nullptr;
  QAction* Paste1 = nullptr;
  QAction* Copy1 = nullptr;
  QAction* N5 = nullptr;
  QAction* ToolsPanel1 = nullptr;  // checkable; shows the Tools panel, remembered
  QAction* LiveUpdate1 = nullptr;  // checkable; remembered across runs
  QMenu* Size1 = nullptr;
  QAction* SeletAllofSource1 = nullptr;
  QAction* N4 = nullptr;
  QAction* DestinationSizeSourceSize3 = nullptr;
  QAction* DestinationSize12Source1 = nullptr;
  QAction* DestinationSizeSourceSize2 = nullptr;
  QAction* DestinationSize32x321 = nullptr;
  QAction* DestinationSize64x641 = nullptr;
  QAction* DestinationSize128x1281 = nullptr;
  QAction* DestinationSize256x2561 = nullptr;
  QAction* N1 = nullptr;
  QAction* Shift12x122 = nullptr;
  QAction* Shift12x123 = nullptr;
  QAction* Shift14x141 = nullptr;
  QAction* Shift12x121 = nullptr;
  QMenu* Help1 = nullptr;
  QAction* Contents1 = nullptr;
  QAction* SearchforHelpOn1 = nullptr;
  QAction* About1 = nullptr;

  // The full path of the file the destination was last saved to; empty when
  // there is none.
  QString DestFileName;

  // Asked, when several files open and some names give no role, for those
  // maps' roles (the dialog of ui/maproles.h by default; tests answer it).
  // No answer refuses the set as a name without a role always was.
  std::function<RoleAnswer(const RoleQuestion&)> AskRoles;

  // Commands (menu items and the buttons that share them).
  virtual void Open1Click();
  virtual void Save1Click();
  virtual void SaveAs1Click();
  virtual void SaveMaterialAs1Click();
  virtual void Exit1Click();
  virtual void Execute1Click();
  virtual void Paste1Click();
  virtual void Copy1Click();
  virtual void About1Click();

  // The settings record as the fields, the Method group and the pile boxes
  // hold it now: the one place the window reads it.
  CompositionParams CurrentSettings() const;
  // How long the engine worked for the live results shown last, in ms.
  double LiveEngineMs() const;
  // The settings (the method in force among them) that made the results on
  // view; none while there are none.
  std::optional<CompositionParams> ShownSettings() const;

  // Opens a file named outside the open dialog (dropped on the window, or
  // given at start-up) exactly as Open opens the file its dialog returns.
  void OpenNamedFile(const std::string& fileName);
  // Several files (a drop of several) open as Open opens several: as one
  // material; one file opens as OpenNamedFile opens it.
  void OpenNamedFiles(const std::vector<std::string>& fileNames);

  // Field handlers.
  void OxChange();
  void OyChange();
  void SxChange();
  void SyChange();
  void DxChange();
  void DyChange();
  void MethodClick();

  // The Size presets, named for what they set; each item's objectName and
  // the handler name it was designed with are given beside it.
  void SelectAllOfSource();    // SeletAllofSource1Click: the whole picture as region
  void TileSizeOfRegion();     // DestinationSizeSourceSize3Click: Dx, Dy = Sx, Sy
  void TileSizeEightTenths();  // DestinationSize12Source1Click: 8/10 of Sx, Sy
  void TileSizeNineTenths();   // DestinationSizeSourceSize2Click: 9/10 of Sx, Sy
  void TileSize32();           // DestinationSize32x321Click: 32 x 32, at most Sx, Sy
  void TileSize64();           // DestinationSize64x641Click
  void TileSize128();          // DestinationSize128x1281Click
  void TileSize256();          // DestinationSize256x2561Click
  void ShiftNone();            // Shift12x122Click: Mx, My = 0
  void ShiftHalf();            // Shift12x123Click: Dx / 2, Dy / 2
  void ShiftQuarter();         // Shift14x141Click: Dx / 4, Dy / 4
  void ShiftThreeQuarters();   // Shift12x121Click ("-1/4"): 3/4 of Dx, Dy

 protected:
  void FormCreate();
  void ResetResults();
  void LoadSource(const std::string& fileName);
  // The maps of one material, each map's role from its name; the guide map
  // becomes the source. Read whole before anything changes: a set refused
  // leaves the window as it was.
  void LoadMaterial(const std::vector<std::string>& fileNames);
  // The source view takes `picture`; a picture without pixels is refused as
  // an invalid bitmap and the source stays as it was.
  void ReplaceSource(sw::Picture&& picture);
  // The same for a picture at any depth: one that a page cannot show as it
  // is (16 bits, alpha) is kept whole and shown through a display copy.
  void ReplaceSource(AnyPicture&& picture);
  void SourceChanged();
  void SaveDestinationAs();
  void SaveDestination(const std::string& fileName);

  // The caption and, following it, the application title.
  void SetCaption(const QString& caption);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 signals:
  // Once per user step that changed the settings record (a key press on Sx
  // that moves Dx and Mx too is one step), after the field handlers settled.
  void SettingsChanged();
  // A live run's results are in the views (they repaint on the next frame).
  void LiveResultsShown();

 private:
  // Notes that a setting may have changed; SettingsChanged follows once the
  // present event is handled, if the record differs from the one last told.
  void NoteSettingsChange();
  void AnnounceSettings();
  // Live Update on or off as its menu item says (the controller runs it).
  void LiveUpdate1Click();
  // The Tools panel shown or hidden as its menu item says; the Tile page's
  // seam lines as the panel says.
  void ToolsPanel1Click();
  void UpdateSeamLines();
  // Find Tile Size: the source region's texture measured on a worker; once
  // it is in, Dx and Dy (and Ox and Oy) set from it as key presses set them,
  // so the fields stay consistent, unless the region changed meanwhile.
  void FindTileSize(bool alsoOrigin);
  void TileFound();
  // A Find Tile Size still measuring the old source is waited for and its
  // answer dropped.
  void ForgetSourceCopies();
  // What Execute and Live Update run now: the fields, and the Tools panel's
  // choices while it is shown.
  TileRequest CurrentRequest();
  // The Method group greyed, and the panel naming the method in force,
  // while the Tools panel's method overrides the group's.
  void ShowMethodInForce();

  void CreatePanel();
  void CreatePages();
  void CreateMenus();
  void SetFocusOrder();
  void FitClientArea();
  void LayOutClient();
  void LayOutPages();
  TSpinEdit* CreateField(QGroupBox* parent, const char* name, int x, int y, int width, int min,
                         int max, int value, int maxLength);

  // The views show the controller's pictures: an 8-bit opaque one as it
  // is, any other through a display copy the view holds. `display`, when
  // given, is the source's copy made beforehand.
  void ShowSource(sw::Picture* display = nullptr);
  void ShowResult(PictureView* view, AnyPicture& picture);
  // The result pages, the panel's scores and the seam lines, all from the
  // results the controller holds now.
  void ShowResults();
  void WriteDestination(const std::string& fileName);
  // The material's part of the window: the selector (shown, and where the
  // pages start), Save Material As's state, and the pages of a map other
  // than the guide.
  void ShowMaterialState();
  void SelectMap(int map);
  void MakeShownMapGuide();
  // The map shown takes `role`; refused, with the combo put back, where
  // another map holds it.
  void GiveShownMapRole(cli::MaterialRole role);
  void ShowMapPictures();
  // The tile on the Destination page at full depth, and its colour profile:
  // the controller's, or the shown map's. A map's tile is given as the
  // material holds it (a float one as floats); null: the controller's.
  MapPicture* ShownMapTile();
  const std::vector<std::uint8_t>& ShownProfile() const;
  const ChannelLayout& ShownLayout() const;

  // The pictures, Execute and Live Update.
  TileController* controller_ = nullptr;
  std::unique_ptr<FileDialogs> dialogs_;
  TileFinder* finder_ = nullptr;
  Rect findRegion_;  // the region the finder measures
  std::unique_ptr<QtProgressBar> executeBar_;
  TSwAboutBox* aboutBox_ = nullptr;
  QWidget* client_ = nullptr;
  QWidget* pageStack_ = nullptr;
  QShortcut* returnKey_ = nullptr;
  QShortcut* enterKey_ = nullptr;

  bool announcePending_ = false;
  CompositionParams announced_;
  QTimer* liveBar_ = nullptr;  // shows the worker's progress on ExecuteBar
  bool methodOverridden_ = false;
  bool closing_ = false;      // the window is closing (and its panel with it)
  std::size_t shownMap_ = 0;  // of the material open, the map on the pages
};

}  // namespace sw
