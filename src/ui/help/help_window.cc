#include "ui/help/help_window.h"

#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/toolkit/window_place.h"

// The help pages are compiled into this static library; registering them from inside it makes the
// linker keep them.
static void InitHelpResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(help);
    return true;
  }();
  (void)done;
}

namespace tlm::ui {
namespace {

QString TopicPath(int topic) {
  return QStringLiteral(":/trelmont/help/topic%1.html").arg(topic);
}

// The help window of the process, or none (like a help engine shared by all windows).
QPointer<QWidget> g_helpWindow;

QWidget* MakeHelpWindow() {
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("helpWindow"));
  window->setWindowTitle(QStringLiteral("Trelmont 帮助"));
  auto* browser = new QTextBrowser(window);
  browser->setObjectName(QStringLiteral("helpBrowser"));
  browser->setOpenLinks(true);
  browser->setOpenExternalLinks(false);
  browser->setSearchPaths({QStringLiteral(":/trelmont/help")});
  browser->document()->setDocumentMargin(10);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser);
  window->resize(560, 520);
  return window;
}

}  // namespace

bool ShowHelpTopic(QWidget* owner, int topic) {
  InitHelpResources();
  const QString path = TopicPath(topic);
  if (!QFile::exists(path)) return false;

  const bool fresh = !g_helpWindow;
  if (fresh) g_helpWindow = MakeHelpWindow();
  auto* browser = g_helpWindow->findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
  browser->setSource(QUrl(QStringLiteral("qrc") + path));
  if (browser->document()->isEmpty()) return false;

  if (fresh) {
    // Beside the window that asked, when there is room; else centred on its screen.
    const QRect area = WorkArea(owner);
    if (!area.isEmpty()) {
      QRect frame = CentredIn(area, g_helpWindow->size());
      if (owner && owner->isVisible()) {
        const QRect ownerFrame = owner->window()->frameGeometry();
        if (ownerFrame.right() + 8 + frame.width() <= area.right()) {
          frame.moveTopLeft(QPoint(ownerFrame.right() + 8, ownerFrame.top()));
        }
      }
      g_helpWindow->move(frame.topLeft());
    }
  }
  g_helpWindow->show();
  g_helpWindow->raise();
  g_helpWindow->activateWindow();
  return true;
}

void CloseHelp() {
  if (g_helpWindow) {
    g_helpWindow->close();
    g_helpWindow.clear();
  }
}

}  // namespace tlm::ui
