#pragma once
// Expert mode: the frame CExpertModePropFrame, a top-level window (caption, window menu, minimize
// box; neither maximized nor resized) whose whole client area is the sheet CExpertModePropSheet,
// a tab set with the build page and the apply page (no button row of its own). The frame sizes
// itself to the sheet. The build page shows first.
//
// The frame never closes itself: any close request (close box, window menu, Alt+F4, a page's Exit)
// asks the main dialog to end, and the main dialog's end destroys the frame, the sheet and the
// pages, which store their values before the settings are written. F1 anywhere in the frame opens
// help topic 5. Ctrl+Tab and Ctrl+Shift+Tab switch the pages; the focus goes to the first field of
// the page shown (when the frame opens and after every switch).

#include <QWidget>
#include <memory>
#include <string>

#include "ui/app/page_sheet.h"

namespace tlm::ui {

class CTrelmontApp;
class CBuildPatchPage;
class CApplyPatchPage;

class CExpertModePropSheet : public PageSheet {
  Q_OBJECT

 public:
  CExpertModePropSheet(CTrelmontApp& app, QWidget* parent);
  CBuildPatchPage* buildPage() const { return m_pBuildPage; }
  CApplyPatchPage* applyPage() const { return m_pApplyPage; }

 private:
  CBuildPatchPage* m_pBuildPage;
  CApplyPatchPage* m_pApplyPage;
};

class CExpertModePropFrame : public QWidget {
  Q_OBJECT

 public:
  // Makes the frame with its sheet, sized to the sheet; null when it cannot be made.
  static std::unique_ptr<CExpertModePropFrame> Create(CTrelmontApp& app, const QString& caption);
  ~CExpertModePropFrame() override;

  CExpertModePropSheet* sheet() const { return m_pSheet; }

  // A project named on the command line: the build page shows it loaded.
  bool OpenProject(const std::string& path);
  // A patch named on the command line: the apply page shows it, with its folder from the
  // settings (the apply folder, else the build page's old folder).
  void OpenPatch(const std::string& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  explicit CExpertModePropFrame(CTrelmontApp& app);
  bool OnCreate();

  CTrelmontApp& m_app;
  CExpertModePropSheet* m_pSheet = nullptr;
};

}  // namespace tlm::ui
