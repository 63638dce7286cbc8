/*
 * Keeps named settings in one QSettings object, which each store owns and which stays inside a
 * single group from construction on. The constructor for a program name and ForFile both end in
 * the private constructor, which opens that group before anything is read or written. Writes go
 * into the QSettings object and report nothing; Commit is where a failure shows.
 */
#include "ui/toolkit/qt_settings_store.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "ui/toolkit/ui_text.h"

namespace tlm::ui {

QString ProgramName() {
  QString path = QCoreApplication::applicationFilePath();
  QString name = QFileInfo(path).completeBaseName();
  return name.isEmpty() ? QStringLiteral("trelmont") : name;
}

QtSettingsStore::QtSettingsStore(const QString& programName)
    : QtSettingsStore(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                  QString::fromUtf8(kSettingsOrganisation),
                                                  programName)) {}

QtSettingsStore::QtSettingsStore(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings)) {
  m_settings->beginGroup(QString::fromUtf8(kSettingsGroup));
}

std::unique_ptr<QtSettingsStore> QtSettingsStore::ForFile(const QString& file) {
  return std::unique_ptr<QtSettingsStore>(
      new QtSettingsStore(std::make_unique<QSettings>(file, QSettings::IniFormat)));
}

std::optional<std::string> QtSettingsStore::ReadText(std::string_view name) {
  QVariant value = m_settings->value(Q(name));
  if (!value.isValid() || value.typeId() == QMetaType::UInt) return std::nullopt;
  if (!value.canConvert<QString>()) return std::nullopt;
  return S(value.toString());
}

std::optional<uint32_t> QtSettingsStore::ReadNumber(std::string_view name) {
  QVariant value = m_settings->value(Q(name));
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  // Text made of digits converts too. 4294967296 also converts, but it is one past the 32-bit
  // range and counts as absent instead of being cut to 0.
  qulonglong number = value.toULongLong(&ok);
  if (!ok || number > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(number);
}

void QtSettingsStore::WriteText(std::string_view name, std::string_view value) {
  m_settings->setValue(Q(name), Q(value));
}

void QtSettingsStore::WriteNumber(std::string_view name, uint32_t value) {
  // The cast gives the variant the type UInt, which is what ReadText tests for.
  m_settings->setValue(Q(name), static_cast<uint>(value));
}

Status QtSettingsStore::Commit() {
  m_settings->sync();
  // The status is read after sync, since setValue returns no result.
  if (m_settings->status() != QSettings::NoError) {
    return Status::Error(ErrorKind::kIo, "无法写入设置：" + S(m_settings->fileName()));
  }
  return Status::Ok();
}

}  // namespace tlm::ui
