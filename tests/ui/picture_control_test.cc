// The picture control and the splash window, painted headless and read back pixel by pixel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include "support/byte_builder.h"
#include "support/scripted_prompt.h"
#include "ui/pictures/dib_static.h"
#include "ui/pictures/splash_window.h"

namespace tlm::test {
namespace {

using ui::CDib;
using ui::CDibStatic;
using ui::CSplashWindow;

// A 24-bit picture whose pixel (x, y) has red = 10 * x + 5, green = 10 * y + 5, blue = 200: no
// frame or background colour looks like it.
std::unique_ptr<CDib> Gradient(int width, int height) {
  ByteBuilder b;
  // Rows of a DIB are padded to a multiple of 4 bytes. A width of 3 needs 9 bytes and gets a
  // stride of (9 + 3) / 4 * 4 = 12, so 3 zero bytes follow each row; a width of 20 needs exactly
  // 60 and gets none.
  const int stride = (width * 3 + 3) / 4 * 4;
  // A bare 40-byte BITMAPINFOHEADER with no file header in front, as bitmap resources are stored:
  // one plane, 24 bits, no compression.
  b.U32(40).U32(uint32_t(width)).U32(uint32_t(height)).U16(1).U16(24).U32(0);
  b.U32(uint32_t(stride * height)).U32(0).U32(0).U32(0).U32(0);
  // A positive height means the bottom row comes first, hence the downward loop. Each pixel is
  // stored blue, green, red. Width and height must not exceed 26: at index 26 the channel would be
  // 265, which wraps to 9 and no longer satisfies IsPicture.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) b.U8(200).U8(uint8_t(10 * y + 5)).U8(uint8_t(10 * x + 5));
    b.Zeros(size_t(stride - width * 3));
  }
  auto dib = std::make_unique<CDib>();
  const std::string bytes = b.str();
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function has to
  // return one.
  EXPECT_TRUE(dib->LoadFromResourceData(QByteArray(bytes.data(), qsizetype(bytes.size()))));
  return dib;
}

// Recognises any pixel of a Gradient picture but not which one, so it serves the "nothing of the
// picture here" checks; exact positions are compared with qRgb.
bool IsPicture(QRgb c) {
  return qBlue(c) == 200 && qRed(c) % 10 == 5 && qGreen(c) % 10 == 5;
}

// Renders the control into an image. RGB32 fixes alpha at 0xff, as qRgb does, so pixels can be
// compared as whole values.
QImage Painted(CDibStatic& control) {
  control.show();
  return control.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class PictureControlTest : public ::testing::Test {};

TEST_F(PictureControlTest, PaintsUnscaledAtOneOneAndCutsOffWhatDoesNotFit) {
  CDibStatic control;
  control.setFixedSize(12, 9);
  control.SetDib(Gradient(20, 15));  // larger than the control
  const QImage shot = Painted(control);
  ASSERT_EQ(shot.size(), QSize(12, 9));
  EXPECT_TRUE(control.IsPrepared());
  // The picture's top-left pixel lands at (1, 1); every inner pixel is the picture's, unscaled.
  for (int y = 1; y <= 7; ++y) {
    for (int x = 1; x <= 10; ++x) {
      // The inner area is 10 by 7 pixels. At its far corner (10, 7) the picture pixel (9, 6) is
      // expected: red 95, green 65. ASSERT stops at the first wrong pixel instead of reporting up
      // to 70.
      ASSERT_EQ(shot.pixel(x, y), qRgb(10 * (x - 1) + 5, 10 * (y - 1) + 5, 200)) << x << "," << y;
    }
  }
  // The one-pixel frame stays visible all round: columns 11.. and rows 8.. of the picture are cut.
  for (int x = 0; x < 12; ++x) {
    EXPECT_FALSE(IsPicture(shot.pixel(x, 0)));
    EXPECT_FALSE(IsPicture(shot.pixel(x, 8)));
  }
  for (int y = 0; y < 9; ++y) {
    EXPECT_FALSE(IsPicture(shot.pixel(0, y)));
    EXPECT_FALSE(IsPicture(shot.pixel(11, y)));
  }
}

TEST_F(PictureControlTest, SmallerPictureLeavesTheRestOfTheControlAlone) {
  CDibStatic control;
  control.setFixedSize(12, 9);
  // Three by two pixels placed at (1, 1) cover columns 1 to 3 and rows 1 to 2, so (3, 2) is the
  // last picture pixel, while (4, 1) and (1, 3) are the first ones beyond it.
  control.SetDib(Gradient(3, 2));
  const QImage shot = Painted(control);
  EXPECT_EQ(shot.pixel(1, 1), qRgb(5, 5, 200));
  EXPECT_EQ(shot.pixel(3, 2), qRgb(25, 15, 200));
  EXPECT_FALSE(IsPicture(shot.pixel(4, 1)));
  EXPECT_FALSE(IsPicture(shot.pixel(1, 3)));
}

TEST_F(PictureControlTest, MissingPictureShowsOnlyTheFrame) {
  ScriptedPrompt prompt;
  CDibStatic empty(nullptr, &prompt);
  empty.setFixedSize(12, 9);
  empty.SetPicture(4711);
  CDibStatic bare;
  bare.setFixedSize(12, 9);
  // Comparing whole images with a control that was never given a picture proves that nothing extra
  // is drawn; the empty prompt proves that the missing picture raises no message either.
  EXPECT_EQ(Painted(empty), Painted(bare));
  EXPECT_TRUE(prompt.shown().empty());
}

TEST_F(PictureControlTest, ProgramPictureFillsTheControl) {
  CDibStatic control;
  control.setFixedSize(200, 120);
  control.SetPicture(130);
  const QImage shot = Painted(control);
  ASSERT_NE(control.Dib(), nullptr);
  const QImage& picture = control.Dib()->DeviceImage();
  EXPECT_EQ(shot.pixel(1, 1), picture.pixel(0, 0));
  // Inside its frame the control has 198 by 118 pixels, so the last inner pixel (198, 118) must be
  // picture pixel (197, 117). A scaled picture would show a different source pixel here.
  EXPECT_EQ(shot.pixel(198, 118), picture.pixel(197, 117));
}

class SplashTest : public ::testing::Test {
 protected:
  // The enable flag and the current splash are static and outlive a test. Switching the flag off
  // stops new ones, and waiting lets an open splash run out, so the next test starts with none.
  void TearDown() override {
    CSplashWindow::EnableSplash(false);
    QTRY_VERIFY_WITH_TIMEOUT(CSplashWindow::Current() == nullptr, 3000);
  }
  // Counts real visible windows, independently of what Current() reports.
  static int SplashWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "splashWindow" && w->isVisible()) ++n;
    return n;
  }
};

TEST_F(SplashTest, ShowsNothingUntilEnabled) {
  CSplashWindow::EnableSplash(false);
  CSplashWindow::ShowSplash(nullptr);
  EXPECT_EQ(CSplashWindow::Current(), nullptr);
  EXPECT_EQ(SplashWindows(), 0);
}

TEST_F(SplashTest, OneAtATimeIgnoresClicksAndClosesAfter1500ms) {
  QWidget owner;
  CSplashWindow::EnableSplash(true);
  QElapsedTimer clock;
  // Started before the splash is shown, so the measured time can't be shorter than the splash's
  // own life.
  clock.start();
  CSplashWindow::ShowSplash(&owner);
  CSplashWindow* splash = CSplashWindow::Current();
  ASSERT_NE(splash, nullptr);
  CSplashWindow::ShowSplash(&owner);
  EXPECT_EQ(CSplashWindow::Current(), splash);
  EXPECT_EQ(SplashWindows(), 1);
  EXPECT_EQ(splash->size(), QSize(520, 317));
  EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);

  // Clicks, keys and a close request do not end it early.
  QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseDClick(splash, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::keyClick(splash, Qt::Key_Escape);
  splash->close();
  QTest::qWait(200);
  // On a slow machine the 200 ms wait can overrun until the splash has rightly ended, so these
  // checks are made only while it must still be up.
  if (clock.elapsed() < 1400) {
    EXPECT_EQ(CSplashWindow::Current(), splash);
    EXPECT_EQ(SplashWindows(), 1);
  }
  QTRY_VERIFY_WITH_TIMEOUT(CSplashWindow::Current() == nullptr, 4000);
  // Allows the timer to fire up to 10 ms early against the nominal 1500 ms.
  EXPECT_GE(clock.elapsed(), 1490);
  EXPECT_EQ(SplashWindows(), 0);

  // With the flag still on, a later call shows it again.
  CSplashWindow::ShowSplash(&owner);
  EXPECT_NE(CSplashWindow::Current(), nullptr);
}

}  // namespace
}  // namespace tlm::test
