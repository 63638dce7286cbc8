#include "ui/pictures/dib_static.h"

#include <QPainter>

namespace tlm::ui {

CDibStatic::CDibStatic(QWidget* parent, UserPrompt* prompt) : QFrame(parent), m_prompt(prompt) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
}

CDibStatic::~CDibStatic() = default;

void CDibStatic::SetPicture(int id) {
  m_pDib = std::make_unique<CDib>(m_prompt);
  m_bPrepared = false;
  if (m_pDib->LoadFromResource(id)) {
    m_pDib->MakePalette();  // a true-colour picture has none and is drawn all the same
  }
  update();
}

void CDibStatic::SetDib(std::unique_ptr<CDib> dib) {
  m_pDib = std::move(dib);
  m_bPrepared = false;
  update();
}

void CDibStatic::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);  // the sunken frame, one pixel wide
  if (!m_pDib) return;
  QPainter painter(this);
  if (!m_bPrepared) {
    m_bPrepared = true;
    m_pDib->PrepareDeviceBitmap(*this);
  }
  // Clipped to the inside of the frame: a larger bitmap loses its right columns and bottom rows.
  const int w = width();
  const int h = height();
  painter.setClipRect(1, 1, w - 2, h - 2);
  m_pDib->Draw(painter, 1, 1, w - 2, h - 2, 0, 0);
}

}  // namespace tlm::ui
