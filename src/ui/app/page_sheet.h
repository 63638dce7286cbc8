#pragma once
// PageSheet: a tabbed sheet of DialogPages without a button row of its own (the expert sheet).
// It runs the sheet protocol of DialogPage: Start() activates the first page; choosing another tab
// (a click, Ctrl+Tab, Ctrl+Shift+Tab) leaves the current page (which may refuse: the tab then
// stays) and activates the new one; CloseRequest() passes a close request to the current page;
// the sheet's destruction destroys every page (each initialised page stores its values) before
// any page object goes. Showing the sheet puts the focus on the current page's first field, never
// on the tab bar.

#include <QTabWidget>
#include <vector>

namespace tlm::ui {

class DialogPage;

class PageSheet : public QTabWidget {
  Q_OBJECT

 public:
  explicit PageSheet(QWidget* parent);
  ~PageSheet() override;

  void AddPage(DialogPage* page);
  DialogPage* page(int index) const;
  DialogPage* currentPage() const;
  // Activates the current page (the first, unless another was chosen).
  void Start();
  void CloseRequest();
  // Destroys every page once (also done by the destructor).
  void DestroyPages();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnCurrentChanged(int index);

  std::vector<DialogPage*> m_pages;
  int m_nActive = -1;
  bool m_bReverting = false;
};

}  // namespace tlm::ui
