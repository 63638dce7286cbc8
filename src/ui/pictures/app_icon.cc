/*
 * Builds one QIcon from seven PNG resources, registering them first so that the lookups find them.
 */
#include "ui/pictures/app_icon.h"

#include "ui/pictures/dib.h"

namespace tlm::ui {

QIcon TrelmontIcon() {
  EnsurePictureResources();
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/trelmont/icons/%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace tlm::ui
