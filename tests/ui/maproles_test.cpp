// The dialog that asks for the roles of the maps whose names give none: it
// offers every role the command line takes, starts each map at a role no
// map holds, and will not give two maps one role.
#include "ui/maproles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

namespace {

using sw::cli::MaterialRole;

// Checks the role dialog in three steps: the list of roles on offer, the dialog driven through its
// combo boxes, and the modal call AskMapRoles. A RoleQuestion carries the files that need a role
// together with the files already named and their roles, and both parts count when a clash is
// looked for.
TEST(MapRoles, EveryRoleOfTheCommandLineIsOfferedInItsOrder) {
  const std::vector<MaterialRole> roles = sw::AllRoles();
  std::string list;
  for (MaterialRole role : roles) {
    if (!list.empty()) list += ", ";
    list += sw::cli::RoleName(role);
  }
  EXPECT_EQ(list, sw::cli::RoleList());
  ASSERT_FALSE(roles.empty());
  EXPECT_EQ(roles.front(), MaterialRole::kBaseColor);
}

// Drives the dialog without running it modally, so its state can be read after each change.
TEST(MapRoles, TheDialogStartsFromFreeRolesAndRefusesTwoMapsOfOneRole) {
  sw::RoleQuestion question;
  question.files = {"/maps/scan_a.png", "/maps/scan_b.exr"};
  question.namedFiles = {"/maps/rock_basecolor.png"};
  question.namedRoles = {MaterialRole::kBaseColor};
  sw::TMapRolesDialog dialog(question);
  ASSERT_EQ(dialog.Roles.size(), 2u);
  EXPECT_EQ(dialog.Roles[0]->count(), static_cast<int>(sw::AllRoles().size()));
  // The first roles no map holds, in the list's order.
  EXPECT_EQ(dialog.Chosen(), (std::vector{MaterialRole::kNormal, MaterialRole::kRoughness}));
  QPushButton* ok = dialog.Buttons->button(QDialogButtonBox::Ok);
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(dialog.Clash->isHidden());

  struct Case {
    const char* name;
    MaterialRole first, second;
    // The expected message; empty means no clash, and then the label is hidden and OK is enabled.
    std::string clash;
  };
  // The clash-free case comes last, so it also shows that OK is enabled again after a clash.
  const Case cases[] = {
      {"one role twice", MaterialRole::kHeight, MaterialRole::kHeight,
       "scan_a.png and scan_b.exr are both height maps"},
      {"a named map's role", MaterialRole::kBaseColor, MaterialRole::kHeight,
       "rock_basecolor.png and scan_a.png are both basecolor maps"},
      {"two roles of their own", MaterialRole::kAmbientOcclusion, MaterialRole::kHeight, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Items are found by the role's number in their item data, not by their text or position.
    dialog.Roles[0]->setCurrentIndex(dialog.Roles[0]->findData(static_cast<int>(c.first)));
    dialog.Roles[1]->setCurrentIndex(dialog.Roles[1]->findData(static_cast<int>(c.second)));
    EXPECT_EQ(dialog.Chosen(), (std::vector{c.first, c.second}));
    EXPECT_EQ(dialog.Clash->text().toStdString(), c.clash);
    EXPECT_EQ(dialog.Clash->isHidden(), c.clash.empty());
    EXPECT_EQ(ok->isEnabled(), c.clash.empty());
    EXPECT_EQ(sw::RoleClash(question, dialog.Chosen()), c.clash);
  }
}

// Run modally: OK gives the roles chosen, Cancel gives nothing.
TEST(MapRoles, AskingGivesTheChoiceOrNothing) {
  sw::RoleQuestion question;
  question.files = {"/maps/scan.png"};
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    // AskMapRoles does not return until the dialog closes, so the clicks are queued beforehand and
    // run inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<sw::TMapRolesDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      ASSERT_EQ(dialog->Roles.size(), 1u);
      dialog->Roles[0]->setCurrentIndex(
          dialog->Roles[0]->findData(static_cast<int>(MaterialRole::kMetallic)));
      dialog->Buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    const sw::RoleAnswer answer = sw::AskMapRoles(nullptr, question);
    if (accept) {
      EXPECT_EQ(answer, std::vector{MaterialRole::kMetallic});
    } else {
      // A role was picked before Cancel as well, so this shows that the choice is dropped.
      EXPECT_EQ(answer, std::nullopt);
    }
  }
}

}  // namespace
