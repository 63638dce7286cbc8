// The wizard's routing and buttons, without a window: the two chains, Back retracing them, and
// the buttons each page enables.

#include "ui/wizard/wizard_flow.h"

#include <gtest/gtest.h>

#include <vector>

namespace tlm::test {
namespace {

using ui::WizardButtons;
using ui::WizardMove;
using ui::WizardPageId;
using ui::WizardRoute;

// The pages passed by pressing `move` from `start` until there is no such button.
std::vector<int> Walk(WizardPageId start, WizardMove move, int choice) {
  std::vector<int> pages;
  for (WizardPageId page = start; page != WizardPageId::kNone;
       page = WizardRoute(page, move, choice)) {
    pages.push_back(static_cast<int>(page) + 1);  // page numbers as the user counts them
  }
  return pages;
}

TEST(WizardRoute, BuildGoesOneToFourApplyOneToSixAndBackRetracesEachChain) {
  EXPECT_EQ(Walk(WizardPageId::kChoice, WizardMove::kNext, ui::kChoiceBuild),
            (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Walk(WizardPageId::kChoice, WizardMove::kNext, ui::kChoiceApply),
            (std::vector<int>{1, 5, 6}));
  // Back does not depend on the choice: page 5 leads to page 1, never to page 4.
  for (int choice : {ui::kChoiceBuild, ui::kChoiceApply}) {
    EXPECT_EQ(Walk(WizardPageId::kApplyPatch, WizardMove::kBack, choice),
              (std::vector<int>{6, 5, 1}));
    EXPECT_EQ(Walk(WizardPageId::kPatchFile, WizardMove::kBack, choice),
              (std::vector<int>{4, 3, 2, 1}));
  }
}

TEST(WizardRoute, TheChainsNeverMeet) {
  const WizardPageId all[] = {WizardPageId::kChoice,      WizardPageId::kOldFolder,
                              WizardPageId::kNewFolder,   WizardPageId::kPatchFile,
                              WizardPageId::kApplyFolder, WizardPageId::kApplyPatch};
  auto isBuildPage = [](WizardPageId p) {
    return p == WizardPageId::kOldFolder || p == WizardPageId::kNewFolder ||
           p == WizardPageId::kPatchFile;
  };
  auto isApplyPage = [](WizardPageId p) {
    return p == WizardPageId::kApplyFolder || p == WizardPageId::kApplyPatch;
  };
  for (WizardPageId from : all) {
    for (WizardMove move : {WizardMove::kBack, WizardMove::kNext}) {
      for (int choice : {ui::kChoiceBuild, ui::kChoiceApply}) {
        WizardPageId to = WizardRoute(from, move, choice);
        SCOPED_TRACE(static_cast<int>(from) + 1);
        if (isBuildPage(from)) {
          EXPECT_FALSE(isApplyPage(to));
        }
        if (isApplyPage(from)) {
          EXPECT_FALSE(isBuildPage(to));
        }
      }
    }
  }
}

TEST(WizardButtons, NextOnPageOneBackNextInTheMiddleBackFinishAtTheEnds) {
  using ui::kButtonBack, ui::kButtonNext, ui::kButtonFinish;
  struct Case {
    WizardPageId page;
    unsigned buttons;
  } cases[] = {
      {WizardPageId::kChoice, kButtonNext},
      {WizardPageId::kOldFolder, kButtonBack | kButtonNext},
      {WizardPageId::kNewFolder, kButtonBack | kButtonNext},
      {WizardPageId::kPatchFile, kButtonBack | kButtonFinish},
      {WizardPageId::kApplyFolder, kButtonBack | kButtonNext},
      {WizardPageId::kApplyPatch, kButtonBack | kButtonFinish},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WizardButtons(c.page), c.buttons) << "page " << static_cast<int>(c.page) + 1;
  }
}

}  // namespace
}  // namespace tlm::test
