/*
 * Asks the user which role each map has when its file name gives none. A question carries the
 * files without a role and, in parallel lists, the files already named with their roles. The
 * dialog offers each open file a list of roles, preset to one not yet taken, and every change of a
 * list runs the clash test again, which shows its message and blocks OK while two maps share a
 * role. The answer lists the chosen roles in the order of the question's files.
 */
#include "ui/maproles.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

namespace sw {
namespace {

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

std::vector<cli::MaterialRole> AllRoles() {
  // From the list the command line prints: a role added there is offered
  // here too.
  std::vector<cli::MaterialRole> roles;
  const std::string list = cli::RoleList();
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string word = list.substr(at, end - at);
    // A blank word has no such position, so this erases all of it; the next line then gets npos +
    // 1 = 0 and erases nothing more.
    word.erase(0, word.find_first_not_of(' '));
    word.erase(word.find_last_not_of(' ') + 1);
    // A word that gives no role is skipped, and one that gives a role already listed is not added
    // twice; the order of the list is kept.
    if (const auto role = cli::RoleFromWord(word);
        role && std::find(roles.begin(), roles.end(), *role) == roles.end())
      roles.push_back(*role);
    // After the last word `end` is the list's size, so this steps past it and ends the loop.
    at = end + 1;
  }
  return roles;
}

// Gives each file the first role that neither a named map nor an earlier file holds: if the first
// role is taken by name, two files get the second and third. The result has one entry per file,
// which the dialog's constructor relies on when it indexes it.
std::vector<cli::MaterialRole> SuggestedRoles(const RoleQuestion& question) {
  std::vector<cli::MaterialRole> held = question.namedRoles;
  std::vector<cli::MaterialRole> suggested;
  const std::vector<cli::MaterialRole> all = AllRoles();
  for (std::size_t i = 0; i < question.files.size(); ++i) {
    // Stays in force when every role is taken; the suggestion then repeats a role, and RoleClash
    // reports it.
    cli::MaterialRole role = all.empty() ? cli::MaterialRole::kBaseColor : all.front();
    for (cli::MaterialRole r : all) {
      if (std::find(held.begin(), held.end(), r) == held.end()) {
        role = r;
        break;
      }
    }
    held.push_back(role);
    suggested.push_back(role);
  }
  return suggested;
}

// Checks each chosen role against the named maps and the files before it, and returns a message
// for the first pair that shares one, or an empty string. `files` and `held` grow together, since
// the index of a held role also finds its file; namedFiles and namedRoles must therefore match in
// length. Two named maps with one role are not compared with each other.
std::string RoleClash(const RoleQuestion& question, const std::vector<cli::MaterialRole>& roles) {
  std::vector<std::string> files = question.namedFiles;
  std::vector<cli::MaterialRole> held = question.namedRoles;
  for (std::size_t i = 0; i < roles.size() && i < question.files.size(); ++i) {
    for (std::size_t j = 0; j < held.size(); ++j) {
      if (held[j] == roles[i]) {
        return FileName(files[j]) + " and " + FileName(question.files[i]) + " are both " +
               std::string(cli::RoleName(roles[i])) + " maps";
      }
    }
    files.push_back(question.files[i]);
    held.push_back(roles[i]);
  }
  return {};
}

TMapRolesDialog::TMapRolesDialog(const RoleQuestion& question, QWidget* parent)
    : QDialog(parent), question_(question) {
  setObjectName(QStringLiteral("MapRolesDialog"));
  setWindowTitle(QStringLiteral("Map Roles"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      question.files.size() == 1
          ? QStringLiteral("This map's name gives no role. Its role in the material:")
          : QStringLiteral("These maps' names give no role. Their roles in the material:"),
      this);
  intro->setObjectName(QStringLiteral("Intro"));
  layout->addWidget(intro);
  auto* grid = new QGridLayout;
  const std::vector<cli::MaterialRole> all = AllRoles();
  const std::vector<cli::MaterialRole> suggested = SuggestedRoles(question);
  int row = 0;
  for (std::size_t i = 0; i < question.files.size(); ++i, ++row) {
    auto* name = new QLabel(QString::fromStdString(FileName(question.files[i])), this);
    name->setToolTip(QString::fromStdString(question.files[i]));
    auto* combo = new QComboBox(this);
    combo->setObjectName(QStringLiteral("Role%1").arg(i));
    for (cli::MaterialRole role : all)
      combo->addItem(QString::fromLatin1(cli::RoleName(role).data(),
                                         static_cast<int>(cli::RoleName(role).size())),
                     static_cast<int>(role));
    // Looked up by the role's value stored with the item, so the text shown plays no part.
    combo->setCurrentIndex(combo->findData(static_cast<int>(suggested[i])));
    name->setBuddy(combo);
    grid->addWidget(name, row, 0);
    grid->addWidget(combo, row, 1);
    // Connected only after the list is filled and preset, as both change the index and Check needs
    // Clash and Buttons, which are created further down.
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { Check(); });
    // Kept in file order: entry i answers for question.files[i].
    Roles.push_back(combo);
  }
  // The maps whose names gave their roles, for reference.
  if (!question.namedFiles.empty()) {
    auto* heading = new QLabel(QStringLiteral("Roles their names give:"), this);
    heading->setObjectName(QStringLiteral("NamedHeading"));
    // The row count runs on from the loop above: with two open files the heading takes row 2 and
    // the named maps start at row 3.
    grid->addWidget(heading, row++, 0, 1, 2);
  }
  for (std::size_t i = 0; i < question.namedFiles.size(); ++i, ++row) {
    grid->addWidget(new QLabel(QString::fromStdString(FileName(question.namedFiles[i])), this), row,
                    0);
    const std::string_view role = cli::RoleName(question.namedRoles[i]);
    grid->addWidget(
        new QLabel(QString::fromLatin1(role.data(), static_cast<int>(role.size())), this), row, 1);
  }
  layout->addLayout(grid);
  Clash = new QLabel(this);
  Clash->setObjectName(QStringLiteral("Clash"));
  layout->addWidget(Clash);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(Buttons);
  // Presets raise no signal here, so a clash among them would otherwise go unnoticed until the
  // first change.
  Check();
}

std::vector<cli::MaterialRole> TMapRolesDialog::Chosen() const {
  std::vector<cli::MaterialRole> roles;
  for (const QComboBox* combo : Roles)
    roles.push_back(static_cast<cli::MaterialRole>(combo->currentData().toInt()));
  return roles;
}

void TMapRolesDialog::Check() {
  const std::string clash = RoleClash(question_, Chosen());
  Clash->setText(QString::fromStdString(clash));
  Clash->setVisible(!clash.empty());
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(clash.empty());
}

RoleAnswer AskMapRoles(QWidget* parent, const RoleQuestion& question) {
  TMapRolesDialog dialog(question, parent);
  // Cancelling gives no answer at all, which differs from an empty list of roles.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Chosen();
}

}  // namespace sw
