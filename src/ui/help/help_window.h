#pragma once
// The help window: one window per process that shows the program's help pages (HTML compiled into
// the program as resources, ":/trelmont/help/topic<N>.html") at a topic number. Topics: 5 the main
// dialog, 6 to 11 the wizard pages, 12 and 13 the expert build and apply pages, 100 and 106 the
// file-list dialog (remove and exclude list).

class QWidget;

namespace tlm::ui {

// Shows the help window at `topic`, opening it when it is not open yet. Returns false when the
// topic cannot be shown (no such page); the caller then shows "打开帮助失败。".
bool ShowHelpTopic(QWidget* owner, int topic);

// Closes the help window if it is open (the main dialog's destroy step).
void CloseHelp();

// The topic numbers that have a page.
inline constexpr int kHelpTopics[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 100, 106};

}  // namespace tlm::ui
