/*
 * Turns a table of control specs into live Qt widgets and finds them again by id. BuildControls
 * makes two passes over the table: MakeControl first creates and places each widget, then tab
 * order and access keys are wired once every widget exists. The table is not kept afterwards; the
 * object name that ControlName gives each widget is the only link back to its id, and FindControl,
 * Control and SetPicture rely on it. TakesFocus decides tab order, access-key targets and the
 * first focus, so these three agree on which kinds count.
 */
#include "ui/toolkit/dialog_template.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ui/pictures/app_icon.h"
#include "ui/pictures/dib_static.h"
#include "ui/toolkit/fitted_text_edit.h"

namespace tlm::ui {

// A kind that is not listed counts as focusable, so a new static kind has to be added here or it
// joins the tab order and can receive a text's access key.
bool TakesFocus(ControlKind kind) {
  switch (kind) {
    case ControlKind::kText:
    case ControlKind::kRightText:
    case ControlKind::kCentredText:
    case ControlKind::kRule:
    case ControlKind::kPicture:
    case ControlKind::kIcon:
    case ControlKind::kProgressBar:
    case ControlKind::kGroupBox:
      return false;
    default:
      return true;
  }
}

namespace {

// BuildControls casts the widgets of these kinds to QLabel. The icon is a QLabel too but stays
// out, since giving it a text would replace its pixmap.
bool IsText(ControlKind kind) {
  return kind == ControlKind::kText || kind == ControlKind::kRightText ||
         kind == ControlKind::kCentredText;
}

// The new widget belongs to `parent` through Qt's ownership. Every kind needs a case in the
// switch, because the lines after it use `widget` without a check.
QWidget* MakeControl(const ControlSpec& entry, QWidget* parent, const DialogUnits& units) {
  const QString text = entry.text ? QString::fromUtf8(entry.text) : QString();
  QWidget* widget = nullptr;
  switch (entry.kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton: {
      auto* button = new QPushButton(text, parent);
      // Enter presses the focused push button; elsewhere the window's default button answers it.
      button->setAutoDefault(true);
      button->setDefault(entry.kind == ControlKind::kDefPushButton);
      widget = button;
      break;
    }
    case ControlKind::kText:
    case ControlKind::kRightText:
    case ControlKind::kCentredText: {
      // The markers are stripped at first because a QLabel without a buddy would show a single "&"
      // literally. BuildControls puts the raw text back once it has a buddy for the label.
      auto* label = new QLabel(DisplayText(text), parent);
      label->setWordWrap(true);
      label->setTextFormat(Qt::PlainText);
      Qt::Alignment horizontal = entry.kind == ControlKind::kRightText     ? Qt::AlignRight
                                 : entry.kind == ControlKind::kCentredText ? Qt::AlignHCenter
                                                                           : Qt::AlignLeft;
      label->setAlignment(horizontal | Qt::AlignTop);
      widget = label;
      break;
    }
    case ControlKind::kRule: {
      auto* rule = new QFrame(parent);
      rule->setFrameShape(QFrame::HLine);
      rule->setFrameShadow(QFrame::Sunken);
      widget = rule;
      break;
    }
    case ControlKind::kPicture:
      widget = MakePictureControl(parent);
      break;
    case ControlKind::kIcon: {
      auto* icon = new QLabel(parent);
      icon->setPixmap(TrelmontIcon().pixmap(32, 32));
      widget = icon;
      break;
    }
    case ControlKind::kEdit:
      widget = new QLineEdit(text, parent);
      break;
    case ControlKind::kMultiLineEdit: {
      auto* edit = new FittedTextEdit(parent, entry.style & kVScroll, entry.style & kWantReturn);
      if (!text.isEmpty()) edit->SetTextWithCrLf(text);
      widget = edit;
      break;
    }
    case ControlKind::kCheckBox:
      widget = new QCheckBox(text, parent);
      break;
    case ControlKind::kRadioButton:
      widget = new QRadioButton(text, parent);
      break;
    case ControlKind::kListBox: {
      auto* list = new QListWidget(parent);
      // A multiple-selection list: a click (or Space) toggles the entry under it.
      list->setSelectionMode((entry.style & kMultiSelect) ? QAbstractItemView::MultiSelection
                                                          : QAbstractItemView::SingleSelection);
      if (entry.style & kSorted) list->setSortingEnabled(true);
      list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      widget = list;
      break;
    }
    case ControlKind::kComboBox: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      // Without NoInsert, Enter in the field would add the typed text to the list of items.
      combo->setInsertPolicy(QComboBox::NoInsert);
      if (!text.isEmpty()) combo->addItems(text.split(QLatin1Char('\n')));
      widget = combo;
      break;
    }
    case ControlKind::kProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      widget = bar;
      break;
    }
    case ControlKind::kGroupBox:
      widget = new QGroupBox(DisplayText(text), parent);
      break;
  }
  widget->setObjectName(ControlName(entry.id));
  // With baseX 6 and baseY 12, a width of 7 units gives (7 * 6 * 2 + 4) / 8 = 11 pixels and a
  // height of 14 units gives (14 * 12 * 2 + 8) / 16 = 21.
  QRect place = units.Rect(entry.x, entry.y, entry.w, entry.h);
  // A rule of zero units converts to 0 pixels and would be invisible, so it gets at least 2.
  if (entry.kind == ControlKind::kRule) place.setHeight(std::max(place.height(), 2));
  if (entry.kind == ControlKind::kComboBox) {
    // The table's height includes the dropped-down list; the field itself keeps its own height.
    place.setHeight(std::min(place.height(), widget->sizeHint().height()));
  }
  widget->setGeometry(place);
  if (entry.style & kDisabled) widget->setEnabled(false);
  // A click can still focus the control; only Tab skips it.
  if (entry.style & kNoTabStop) widget->setFocusPolicy(Qt::ClickFocus);
  return widget;
}

}  // namespace

QString DialogName(int resourceId) {
  return QStringLiteral("dialog%1").arg(resourceId);
}

int FirstFocusControl(const DialogTemplate& tmpl) {
  for (const ControlSpec& entry : tmpl.controls) {
    if (TakesFocus(entry.kind) && !(entry.style & (kDisabled | kNoTabStop))) return entry.id;
  }
  return kNoId;
}

QString ControlName(int id) {
  return QStringLiteral("id%1").arg(id);
}

// Works from left to right, taking "&&" as a pair before it drops a single "&": "A&&B &Open" gives
// "A&B Open", and "&&&X" gives "&X". A lone "&" at the end is dropped as well.
QString DisplayText(const QString& tableText) {
  QString out;
  out.reserve(tableText.size());
  for (qsizetype i = 0; i < tableText.size(); ++i) {
    if (tableText[i] == QLatin1Char('&')) {
      if (i + 1 < tableText.size() && tableText[i + 1] == QLatin1Char('&')) {
        out += QLatin1Char('&');
        ++i;
      }
      continue;
    }
    out += tableText[i];
  }
  return out;
}

QWidget* MakePictureControl(QWidget* parent) {
  return new CDibStatic(parent);
}

bool SetPicture(QWidget* container, int id, int bitmapId) {
  auto* picture = Control<CDibStatic>(container, id);
  if (!picture) return false;
  picture->SetPicture(bitmapId);
  // Leaving here keeps the geometry untouched. Only the width is tested for its sign, because a
  // DIB stored top-down has a negative height; the size below uses the magnitude.
  if (!picture->Dib() || picture->Dib()->DibWidth() <= 0) return false;
  QRect place = picture->geometry();
  // The bitmap lands at (1, 1) inside the frame.
  QSize size(std::min(place.width(), picture->Dib()->DibWidth() + 2),
             std::min(place.height(), std::abs(picture->Dib()->DibHeight()) + 2));
  // A 32 x 32 bitmap in a 60 x 50 place gives a 34 x 34 control around the same centre.
  QRect fitted(QPoint(0, 0), size);
  fitted.moveCenter(place.center());
  picture->setGeometry(fitted);
  return true;
}

// The font that is set on the container also yields the units, so the text and the places scale
// together. The container's size is fixed, with no layout to move the controls later.
DialogUnits BuildControls(QWidget* container, const DialogTemplate& tmpl, const QFont& font) {
  container->setFont(font);
  const DialogUnits units = DialogUnits::ForFont(font);
  container->setFixedSize(units.X(tmpl.width), units.Y(tmpl.height));
  container->setObjectName(DialogName(tmpl.resourceId));
  if (container->isWindow() && tmpl.caption) {
    container->setWindowTitle(QString::fromUtf8(tmpl.caption));
  }

  // made[i] is the widget of tmpl.controls[i]; the second pass depends on this pairing, so each
  // entry must add exactly one widget.
  std::vector<QWidget*> made;
  made.reserve(tmpl.controls.size());
  QButtonGroup* radioGroup = nullptr;
  for (const ControlSpec& entry : tmpl.controls) {
    QWidget* widget = MakeControl(entry, container, units);
    if (entry.kind == ControlKind::kRadioButton) {
      // Qt would otherwise treat all radio buttons of one parent as a single exclusive set. A
      // group runs over adjacent radio buttons and ends at kGroupStart or at any other kind:
      // radio, radio, edit, radio makes two groups.
      if (!radioGroup || (entry.style & kGroupStart)) radioGroup = new QButtonGroup(container);
      radioGroup->addButton(static_cast<QRadioButton*>(widget));
    } else {
      radioGroup = nullptr;
    }
    made.push_back(widget);
  }

  // Tab order is table order; a text's access key leads to the next control that takes the focus.
  QWidget* previous = nullptr;
  for (size_t i = 0; i < made.size(); ++i) {
    const ControlSpec& entry = tmpl.controls[i];
    if (TakesFocus(entry.kind)) {
      if (previous) QWidget::setTabOrder(previous, made[i]);
      previous = made[i];
    }
    if (IsText(entry.kind) && entry.text &&
        DisplayText(QString::fromUtf8(entry.text)) != QString::fromUtf8(entry.text)) {
      // The search only looks forward. If no focusable control follows, the label keeps the
      // stripped text from MakeControl and has no access key.
      for (size_t j = i + 1; j < made.size(); ++j) {
        if (TakesFocus(tmpl.controls[j].kind)) {
          auto* label = static_cast<QLabel*>(made[i]);
          label->setText(QString::fromUtf8(entry.text));
          label->setBuddy(made[j]);
          break;
        }
      }
    }
  }
  return units;
}

// The search covers nested children too, so an id should occur once under `container`. Controls
// without an id share one name and cannot be told apart this way.
QWidget* FindControl(const QWidget* container, int id) {
  return container->findChild<QWidget*>(ControlName(id));
}

}  // namespace tlm::ui
