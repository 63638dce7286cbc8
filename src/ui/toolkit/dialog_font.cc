#include "ui/toolkit/dialog_font.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <cmath>

namespace tlm::ui {

QString ChooseDialogFamily(const QStringList& installed, const QStringList& simplifiedChinese) {
  for (const char* face : {kDialogFace, kDialogFaceLatinName, kSongFallbackFace}) {
    QString name = QString::fromUtf8(face);
    if (installed.contains(name, Qt::CaseInsensitive)) return name;
  }
  // Prefer a serif (Song) face among the system's Chinese faces, then any of them.
  for (const QString& family : simplifiedChinese) {
    if (family.contains("Serif", Qt::CaseInsensitive) || family.contains("Song")) return family;
  }
  return simplifiedChinese.isEmpty() ? QString() : simplifiedChinese.front();
}

QFont DialogFont() {
  static const QFont font = [] {
    QString family = ChooseDialogFamily(QFontDatabase::families(),
                                        QFontDatabase::families(QFontDatabase::SimplifiedChinese));
    QFont f = family.isEmpty() ? QGuiApplication::font() : QFont(family);
    f.setPointSize(kDialogPointSize);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
  }();
  return font;
}

DialogUnits DialogUnits::ForFont(const QFont& font) {
  QFontMetrics metrics(font);
  int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  units.baseX = std::max(1, (width / 26 + 1) / 2);
  // The full height of a line, fractions included: a line of text needs all of it.
  units.baseY = std::max(1, static_cast<int>(std::ceil(QFontMetricsF(font).height())));
  return units;
}

}  // namespace tlm::ui
