#pragma once
// The dialog font and the dialog units derived from it.
//
// Every dialog names "宋体" at 9 points. Where that face is installed it is used; otherwise a
// Song-style CJK face (Noto Serif CJK SC, from fonts-noto-cjk), otherwise the first face the system
// offers for Simplified Chinese, otherwise the application font at 9 points.
//
// Dialog units convert to pixels as Windows converts them: the horizontal base unit is the
// average width of the 52 letters A-Z a-z of the dialog font (rounded: (width / 26 + 1) / 2), the
// vertical base unit is the font's character height (ascent + descent, rounded up to whole
// pixels, so that a text of 8 units always shows a whole line); x pixels = x units * base / 4 and
// y pixels = y units * height / 8, each rounded to the nearest pixel.

#include <QFont>
#include <QRect>

namespace tlm::ui {

// The face the dialogs name, and the faces tried after it, in order.
inline constexpr const char* kDialogFace = "宋体";
inline constexpr const char* kDialogFaceLatinName = "SimSun";
inline constexpr const char* kSongFallbackFace = "Noto Serif CJK SC";
inline constexpr int kDialogPointSize = 9;

// The family chosen by the rule above among `installed` families.
QString ChooseDialogFamily(const QStringList& installed, const QStringList& simplifiedChinese);
// The dialog font of this machine (computed once).
QFont DialogFont();

struct DialogUnits {
  int baseX = 6;   // average character width in pixels
  int baseY = 12;  // character height in pixels

  static DialogUnits ForFont(const QFont& font);
  int X(int units) const { return (units * baseX * 2 + 4) / 8; }   // MulDiv(units, baseX, 4)
  int Y(int units) const { return (units * baseY * 2 + 8) / 16; }  // MulDiv(units, baseY, 8)
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
};

}  // namespace tlm::ui
