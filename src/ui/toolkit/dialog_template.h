#pragma once
// Dialogs as data. A dialog is a table of controls (id, kind, text, place in dialog units) that
// BuildControls turns into Qt widgets inside a container (a QDialog, a tab page, a wizard page).
//
// - Place and size convert from dialog units to pixels with the dialog font's metrics
//   (DialogUnits, dialog_font.h); the container gets the dialog font and its fixed size.
// - The container's objectName is "dialog" followed by the resource id ("dialog129"); every
//   widget's objectName is "id" followed by its control id ("id1005"); controls without an id
//   (the "–" of the tables, id kNoId) are named "id-1".
// - A "&" in a text marks the access key (Alt + letter); "&&" is a literal "&". A text control's
//   access key moves the focus to the next control in the table that takes the focus.
// - The tab order is the table order. Enter on a focused push button presses it (as on the
//   platform the tables come from); elsewhere in a QDialog the default push button answers Enter.
//   A page inside another window gets the same from DialogPage (ui/app/dialog_page.h).
// - Text controls wrap their text within their place, as Windows static texts do.

#include <QFont>
#include <QString>
#include <QWidget>
#include <span>

#include "ui/toolkit/dialog_font.h"

namespace tlm::ui {

inline constexpr int kNoId = -1;

enum class ControlKind {
  kPushButton,
  kDefPushButton,
  kText,           // left-aligned static text, wraps
  kRightText,      // right-aligned static text
  kCentredText,    // centred static text
  kRule,           // a sunken horizontal rule (an empty text of zero height)
  kPicture,        // picture control (CDibStatic): a sunken grey frame with a bitmap
  kIcon,           // the application icon (32 x 32)
  kEdit,           // one-line edit field, scrolls horizontally
  kMultiLineEdit,  // several lines, words wrap, no scrolling (FittedTextEdit; see the flags)
  kCheckBox,       // automatic check box
  kRadioButton,    // automatic radio button; kGroupStart begins a new group
  kListBox,        // list box, unsorted unless kSorted, single selection unless kMultiSelect
  kComboBox,       // combo box with an editable field; items are the text's lines
  kProgressBar,
  kGroupBox,
};

// Style flags of a control.
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kGroupStart = 1u << 0,   // radio button that begins a group
  kMultiSelect = 1u << 1,  // list box in which a click toggles an entry's selection
  kVScroll = 1u << 2,      // multi-line edit with a vertical scroll bar
  kWantReturn = 1u << 3,   // multi-line edit that takes Enter as a line break
  kDisabled = 1u << 4,     // created disabled
  kNoTabStop = 1u << 5,    // a focusable control that Tab passes over
  kSorted = 1u << 6,       // list box that keeps its entries sorted
};

struct ControlSpec {
  int id;
  ControlKind kind;
  const char* text;  // UTF-8; nullptr for none
  int x, y, w, h;    // dialog units
  unsigned style = kStyleNone;
};

struct DialogTemplate {
  int resourceId;
  const char* caption;  // UTF-8; may be empty
  int width, height;    // dialog units, client area
  std::span<const ControlSpec> controls;
};

// Builds every control of `tmpl` as a child of `container`, sets the container's font to
// `font` and its fixed size to the dialog's size, and sets the window title to the caption when
// the container is a window. Returns the units used.
DialogUnits BuildControls(QWidget* container, const DialogTemplate& tmpl,
                          const QFont& font = DialogFont());

// The control with the given id inside `container` (nullptr when none).
QWidget* FindControl(const QWidget* container, int id);
template <class T>
T* Control(const QWidget* container, int id) {
  return qobject_cast<T*>(FindControl(container, id));
}

// The object name of a dialog built from resource `resourceId`: "dialog129".
QString DialogName(int resourceId);
// Whether controls of `kind` take the keyboard focus.
bool TakesFocus(ControlKind kind);
// The first control of the table that takes the focus and is a tab stop (kNoId when none).
int FirstFocusControl(const DialogTemplate& tmpl);

// The object name of control `id`: "id1005".
QString ControlName(int id);
// The text a control shows for a table text: "&&" becomes "&", a single "&" is dropped.
QString DisplayText(const QString& tableText);

// The widget made for a picture control: a CDibStatic (ui/pictures), the sunken grey frame of the
// table, which shows the picture its dialog gives it with SetPicture.
QWidget* MakePictureControl(QWidget* parent);

// Gives picture control `id` of `container` the bitmap resource `bitmapId`. The bitmaps are drawn
// for the control sizes at the dialog font of Windows; our dialog font is taller, so the control
// takes the bitmap's size plus its frame (never more than its table place) and stays centred in
// that place, instead of showing a wide empty margin. Returns false when the control or the
// bitmap is missing (the control then keeps its place and paints only its frame).
bool SetPicture(QWidget* container, int id, int bitmapId);

}  // namespace tlm::ui
