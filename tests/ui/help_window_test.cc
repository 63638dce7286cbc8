// The help window: every topic the program asks for opens at its page; others are refused.

#include "ui/help/help_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBrowser>

namespace tlm::test {
namespace {

QWidget* HelpWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "helpWindow" && w->isVisible()) return w;
  return nullptr;
}

TEST(HelpWindowTest, EveryTopicOpensAtItsOwnPage) {
  QStringList titles;
  for (int topic : ui::kHelpTopics) {
    SCOPED_TRACE(topic);
    ASSERT_TRUE(ui::ShowHelpTopic(nullptr, topic));
    QWidget* window = HelpWindow();
    ASSERT_NE(window, nullptr);
    auto* browser = window->findChild<QTextBrowser*>("helpBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->source().path().endsWith(QStringLiteral("/topic%1.html").arg(topic)));
    const QString text = browser->toPlainText();
    EXPECT_GT(text.size(), 100);
    titles << browser->documentTitle();
  }
  // One window serves every topic, and each page is its own.
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "helpWindow" && w->isVisible()) ++windows;
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(QSet<QString>(titles.begin(), titles.end()).size(), titles.size());
  ui::CloseHelp();
  QApplication::processEvents();
  EXPECT_EQ(HelpWindow(), nullptr);
}

TEST(HelpWindowTest, UnknownTopicIsRefusedAndOpensNothing) {
  for (int topic : {0, 4, 14, 101, -5}) {
    EXPECT_FALSE(ui::ShowHelpTopic(nullptr, topic)) << topic;
  }
  EXPECT_EQ(HelpWindow(), nullptr);
  ui::CloseHelp();  // closing when nothing is open is harmless
}

}  // namespace
}  // namespace tlm::test
