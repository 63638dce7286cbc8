#include "ui/app/page_sheet.h"

#include <QTabBar>
#include <QTimer>

#include "ui/app/dialog_page.h"

namespace tlm::ui {

PageSheet::PageSheet(QWidget* parent) : QTabWidget(parent) {
  connect(this, &QTabWidget::currentChanged, this, &PageSheet::OnCurrentChanged);
}

PageSheet::~PageSheet() {
  DestroyPages();
}

void PageSheet::AddPage(DialogPage* page) {
  m_pages.push_back(page);
  addTab(page, page->caption());
}

DialogPage* PageSheet::page(int index) const {
  return index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[index] : nullptr;
}

DialogPage* PageSheet::currentPage() const {
  return page(currentIndex());
}

void PageSheet::Start() {
  if (m_nActive >= 0 || m_pages.empty()) return;
  m_nActive = currentIndex();
  currentPage()->Activate();
}

void PageSheet::CloseRequest() {
  if (DialogPage* current = currentPage()) current->CloseRequest();
}

void PageSheet::DestroyPages() {
  for (DialogPage* p : m_pages) p->Destroy();
}

void PageSheet::showEvent(QShowEvent* event) {
  QTabWidget::showEvent(event);
  Start();
  // After the window has taken its own first focus (the tab bar).
  QTimer::singleShot(0, this, [this] {
    if (DialogPage* current = currentPage()) current->FocusFirstField();
  });
}

void PageSheet::OnCurrentChanged(int index) {
  if (m_bReverting || m_nActive < 0 || index == m_nActive) return;
  if (DialogPage* leaving = page(m_nActive); leaving && !leaving->Leave()) {
    m_bReverting = true;
    setCurrentIndex(m_nActive);
    m_bReverting = false;
    return;
  }
  m_nActive = index;
  if (DialogPage* current = page(index)) current->Activate();
}

}  // namespace tlm::ui
