#pragma once
// The two pages of the expert sheet: the build page (dialog 129, "构造补丁文件") and the apply page
// (dialog 130, "应用补丁文件"), built from their control tables. Each page carries its own Help
// (topic 12 or 13) and Exit buttons; Exit closes the expert frame, which ends the program. The
// fields, their settings and the build and apply commands belong to the pages' own work.

#include <QWidget>

#include "ui/toolkit/dialog_template.h"

namespace tlm::ui {

class CTrelmontApp;

const DialogTemplate& BuildPageTemplate();
const DialogTemplate& ApplyPageTemplate();

class CBuildPatchPage : public QWidget {
  Q_OBJECT

 public:
  CBuildPatchPage(CTrelmontApp& app, QWidget* parent);
  QString caption() const;

 private:
  CTrelmontApp& m_app;
};

class CApplyPatchPage : public QWidget {
  Q_OBJECT

 public:
  CApplyPatchPage(CTrelmontApp& app, QWidget* parent);
  QString caption() const;

 private:
  CTrelmontApp& m_app;
};

}  // namespace tlm::ui
