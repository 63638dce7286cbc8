#pragma once
// CDibStatic: the picture control of the dialogs. A sunken grey frame that owns one CDib and paints
// it unscaled with a margin of one pixel: the top-left bitmap pixel lands at (1, 1) of the control,
// and what lies beyond w - 2 by h - 2 pixels is cut off, so the frame always stays visible.

#include <QFrame>
#include <memory>

#include "ui/pictures/dib.h"

namespace tlm::ui {

class CDibStatic : public QFrame {
  Q_OBJECT

 public:
  explicit CDibStatic(QWidget* parent = nullptr, UserPrompt* prompt = nullptr);
  ~CDibStatic() override;

  // Gives the control the picture resource `id` (once, at its dialog's initialisation). A resource
  // that cannot be taken leaves the control empty: it paints only its frame.
  void SetPicture(int id);
  // Gives the control a picture loaded elsewhere (the control owns it from now on).
  void SetDib(std::unique_ptr<CDib> dib);

  CDib* Dib() const { return m_pDib.get(); }
  bool IsPrepared() const { return m_bPrepared; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UserPrompt* m_prompt;
  std::unique_ptr<CDib> m_pDib;
  bool m_bPrepared = false;
};

}  // namespace tlm::ui
