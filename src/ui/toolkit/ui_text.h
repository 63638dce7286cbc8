#pragma once
// Text between the core and Qt: the core's text is UTF-8 std::string, Qt's is QString.

#include <QString>
#include <string>
#include <string_view>

namespace tlm::ui {

inline QString Q(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string S(const QString& text) {
  return text.toStdString();
}

}  // namespace tlm::ui
