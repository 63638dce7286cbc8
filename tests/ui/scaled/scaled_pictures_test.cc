// The windows at a device pixel ratio of 2 (this suite runs with QT_SCALE_FACTOR=2): every picture
// fills its place, scaled up, as it does at ratio 1.

#include <QImage>
#include <QTest>

#include "ui/expert/expert_frame.h"
#include "ui/expert/expert_pages.h"
#include "ui/pictures/dib_static.h"
#include "ui/pictures/splash_window.h"
#include "ui/shell/main_dialog.h"
#include "ui/toolkit/string_table.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using ScaledTest = UiTest;

// Whether the grabbed control shows the bitmap's pixel (x, y) at that place, scaled by `ratio`.
bool ShowsPixel(const QImage& shot, const QImage& bitmap, int x, int y, int offset, qreal ratio) {
  const int dx = static_cast<int>((x + offset) * ratio + ratio / 2);
  const int dy = static_cast<int>((y + offset) * ratio + ratio / 2);
  return shot.pixel(dx, dy) == bitmap.pixel(x, y);
}

TEST_F(ScaledTest, PicturesFillTheirFramesAndTheSplashAtRatioTwo) {
  auto app = MakeApp();
  ui::CTrelmontDlg dialog(*app);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* picture = ui::Control<ui::CDibStatic>(&dialog, ui::kIdMainPicture);
  ASSERT_TRUE(picture && picture->Dib());
  const QPixmap grabbed = picture->grab();
  ASSERT_EQ(grabbed.devicePixelRatio(), 2.0) << "the suite runs at QT_SCALE_FACTOR=2";
  const QImage shot = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
  const QImage bitmap = picture->Dib()->DeviceImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.width(), picture->width() * 2);
  // Points all over the picture, the far corner included, show the bitmap's pixels.
  const int w = std::min(bitmap.width(), picture->width() - 2);
  const int h = std::min(bitmap.height(), picture->height() - 2);
  for (auto [fx, fy] : {std::pair{0.1, 0.1}, {0.5, 0.5}, {0.9, 0.2}, {0.2, 0.9}, {0.97, 0.97}}) {
    const int x = static_cast<int>(w * fx), y = static_cast<int>(h * fy);
    EXPECT_TRUE(ShowsPixel(shot, bitmap, x, y, 1, 2.0)) << x << "," << y;
  }

  // The splash window: as large as its bitmap, and its bitmap all over it.
  ui::CSplashWindow::EnableSplash(true);
  ui::CSplashWindow::ShowSplash(&dialog);
  ui::CSplashWindow* splash = ui::CSplashWindow::Current();
  ASSERT_TRUE(splash);
  const QImage splashShot = splash->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(splashShot.size(), splash->size() * 2);
  ui::CDib dib;
  ASSERT_TRUE(dib.LoadFromResource(ui::CSplashWindow::kBitmapId));
  ASSERT_TRUE(dib.PrepareDeviceBitmap(*splash));
  const QImage splashBitmap = dib.DeviceImage().convertToFormat(QImage::Format_RGB32);
  for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.75}, {0.95, 0.5}, {0.5, 0.95}}) {
    const int x = static_cast<int>(splashBitmap.width() * fx);
    const int y = static_cast<int>(splashBitmap.height() * fy);
    EXPECT_TRUE(ShowsPixel(splashShot, splashBitmap, x, y, 0, 2.0)) << x << "," << y;
  }
  ui::CSplashWindow::EnableSplash(false);
}

TEST_F(ScaledTest, ExpertPagesKeepTheirLayoutAtRatioTwo) {
  auto app = MakeApp();
  auto frame = ui::CExpertModePropFrame::Create(*app, ui::LoadUiString(ui::kStrFrameCaption));
  ASSERT_TRUE(frame);
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  const QImage shot = frame->grab().toImage();
  EXPECT_EQ(shot.size(), frame->size() * 2);
  // The build button lies inside the page, below the folder fields.
  QWidget* build = ui::FindControl(frame->sheet()->buildPage(), 1005);
  QWidget* old = ui::FindControl(frame->sheet()->buildPage(), 1000);
  EXPECT_GT(build->geometry().top(), old->geometry().bottom());
  EXPECT_LE(build->geometry().bottom(), frame->sheet()->buildPage()->height());
}

}  // namespace
}  // namespace tlm::test
