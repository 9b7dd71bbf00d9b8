// Roles for the maps of a material whose names give none: the window asks
// for them as the command line takes them from --role FILE=ROLE, one role a
// map, never two maps of one role. Cancelled, the set is refused as a name
// without a role always was.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "cli/material_roles.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;

namespace sw {

struct RoleQuestion {
  std::vector<std::string> files;  // the maps whose names give no role
  // The roles the other maps' names give them, each beside its map.
  std::vector<std::string> namedFiles;
  std::vector<cli::MaterialRole> namedRoles;
};

// A role for each of RoleQuestion::files, in its order; nothing: cancelled.
using RoleAnswer = std::optional<std::vector<cli::MaterialRole>>;

// Every role, in the order of cli::RoleList.
std::vector<cli::MaterialRole> AllRoles();

// The first role for each unnamed map that no map holds yet (the named
// maps', then the earlier suggestions): what the dialog starts from.
std::vector<cli::MaterialRole> SuggestedRoles(const RoleQuestion& question);

// Two maps given one role, in words ("a.png and b.png are both normal
// maps"); empty when every role is a map's own.
std::string RoleClash(const RoleQuestion& question, const std::vector<cli::MaterialRole>& roles);

class TMapRolesDialog : public QDialog {
  Q_OBJECT

 public:
  TMapRolesDialog(const RoleQuestion& question, QWidget* parent = nullptr);

  // One combo per unnamed map, in the question's order, listing AllRoles.
  std::vector<QComboBox*> Roles;
  QLabel* Clash = nullptr;  // what keeps OK greyed, when anything does
  QDialogButtonBox* Buttons = nullptr;

  std::vector<cli::MaterialRole> Chosen() const;

 private:
  void Check();
  RoleQuestion question_;
};

// Runs the dialog for `question` over `parent`.
RoleAnswer AskMapRoles(QWidget* parent, const RoleQuestion& question);

}  // namespace sw
