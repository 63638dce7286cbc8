#pragma once
// Where windows go on the screen. Depends on Qt only, so that every area of the desktop program
// (pictures, help, dialogs, pages) can place its windows the same way.

#include <QRect>
#include <QSize>

class QWidget;

namespace tlm::ui {

// The work area of the screen `near` is on (the primary screen without one); empty when the
// machine has no screen.
QRect WorkArea(const QWidget* near);
// A rectangle of `size` centred in `area`: x = left + (width - w) / 2, y likewise, integer
// division.
QRect CentredIn(const QRect& area, QSize size);
// Moves a top-level window to the centre of the work area of its screen, keeping its size (its
// frame's size once it is shown).
void CentreOnScreen(QWidget* window);
// Moves a window to the centre of `owner`'s window frame, keeping its size.
void CentreOver(QWidget* window, const QWidget* owner);

// Makes `owner` (a top-level window) the owner of the top-level `window`: the window stays above
// it and goes with it, without being its child, so that disabling the owner while the window is
// up (a modal sheet, a progress dialog) leaves the window itself enabled.
void SetOwnerWindow(QWidget* window, QWidget* owner);

}  // namespace tlm::ui
