/*
 * Drives the settings windows through simulated clicks and key presses and checks their signals,
 * stored values and sizes. Because exec() blocks, a test first arms WhenModal with the steps to
 * perform; these run from the window's own event loop and must end by closing it. Child widgets
 * are looked up by object name, so renaming one in a window breaks its test. Sizes depend on the
 * screen seen at construction, so a ScreenSize is declared before the window it is meant for. The
 * settings file is shared, and tests that depend on its contents start by deleting it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include "NetCameraSetting.h"
#include "NewSettingWnd2.h"
#include "SettingsModel.h"
#include "SettingsWnd.h"
#include "SoftSettingsWnd.h"
#include "corvane/datadir.h"
#include "test_util.h"

using corvane::testing::ScreenSize;
using corvane::testing::WhenModal;

namespace {

// Searches the whole widget tree below w. The check is non-fatal and null is returned for a
// missing child, so the log names the widget before the caller uses the pointer.
template <typename T = QPushButton>
T* Find(QWidget* w, const char* name) {
  T* child = w->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

void FreshSettings() {
  corvane::DataDir();
  QFile::remove(QString::fromStdString(corvane::DataPath("Settings.ini")));
}

// ---- Meeting settings window ----

TEST(NewSettingWnd2, EachSwitchEmitsOnceAndSettersStaySilent) {
  FreshSettings();
  NewSettingWnd2 wnd;
  QSignalSpy s0(&wnd, &NewSettingWnd2::TeacherAutoConnectChanged);
  QSignalSpy s1(&wnd, &NewSettingWnd2::TeacherLockWhiteBoardChanged);
  QSignalSpy s2(&wnd, &NewSettingWnd2::StudentAutoConnectChanged);
  QSignalSpy s3(&wnd, &NewSettingWnd2::StudentrAutoCameraChanged);
  // Spies and button names are parallel arrays: entry i of one belongs to entry i of the other.
  QSignalSpy* spies[] = {&s0, &s1, &s2, &s3};
  const char* names[] = {"pushButton_autoconnect", "pushButton_lockwhiteboard", "pushButton_pairtconnect",
                         "pushButton_opencamere"};

  wnd.SetTeacherAutoConnect(true);
  wnd.SetTeacherLockWhiteBoard(true);
  wnd.SetStudentAutoConnect(false);
  wnd.SetStudentAutoCamera(true);
  for (QSignalSpy* s : spies)
    EXPECT_EQ(s->count(), 0);
  EXPECT_TRUE(Find(&wnd, names[0])->isChecked());
  EXPECT_FALSE(Find(&wnd, names[2])->isChecked());

  WhenModal([&](QWidget* w) {
    for (int i = 0; i < 4; ++i) {
      QPushButton* sw = Find(w, names[i]);
      const bool before = sw->isChecked();
      QTest::mouseClick(sw, Qt::LeftButton);
      // After click i, the switches up to i have reported once and the later ones not at all, so a
      // signal wired to the wrong switch shows up at the click that caused it.
      for (int j = 0; j < 4; ++j)
        EXPECT_EQ(spies[j]->count(), j <= i ? 1 : 0) << names[i];
      EXPECT_EQ(spies[i]->at(0).at(0).toBool(), !before);
      EXPECT_EQ(sw->isChecked(), !before);
    }
    // A plain QDialog closes on Escape, and Return presses its default button; this window must do
    // neither.
    QTest::keyClick(w, Qt::Key_Escape);  // leaves the window open
    EXPECT_TRUE(w->isVisible());
    QTest::keyClick(w, Qt::Key_Return);  // presses no button: no OK step, no minimising
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    for (QSignalSpy* s : spies)
      EXPECT_EQ(s->count(), 1);
    Find(w, "pushButton_close")->click();
  });
  wnd.exec();
  EXPECT_FALSE(wnd.isVisible());
  for (QSignalSpy* s : spies)
    EXPECT_EQ(s->count(), 1);

  // The switches keep their states for the next run; the back arrow ends it too.
  WhenModal([&](QWidget* w) {
    EXPECT_FALSE(Find(w, names[0])->isChecked());
    EXPECT_FALSE(Find(w, names[1])->isChecked());
    EXPECT_TRUE(Find(w, names[2])->isChecked());
    EXPECT_FALSE(Find(w, names[3])->isChecked());
    Find(w, "pushButton_set_left")->click();
  });
  wnd.exec();
  for (QSignalSpy* s : spies)
    EXPECT_EQ(s->count(), 1);
}

// Two modal windows are nested here, so the handler for the camera dialog is armed inside the
// handler for the settings window.
TEST(NewSettingWnd2, NetworkCameraRowRunsTheCameraDialog) {
  FreshSettings();
  NewSettingWnd2 wnd;
  bool cameraDialogShown = false;
  WhenModal([&](QWidget* w) {
    // Armed before the click below, which does not return until the camera dialog is closed. For
    // the same reason w, captured by reference, is still valid when the inner handler runs.
    WhenModal([&](QWidget* camera) {
      cameraDialogShown = camera->objectName() == "NetCameraSetting";
      EXPECT_TRUE(w->isVisible());
      Find(camera, "pushButton_close")->click();
      // Queued rather than called directly, so that the settings window is not closed from inside
      // the camera dialog's handler.
      QTimer::singleShot(0, w, [w] { Find(w, "pushButton_close")->click(); });
    });
    Find(w, "pushButton_otherright")->click();
  });
  wnd.exec();
  EXPECT_TRUE(cameraDialogShown);
}

// Window and fonts follow the larger screen factor, cut to whole pixels: 1280x1024 gives 0.948, so
// 860x720 becomes 815x682 and the 24 px heading 22 px.
TEST(NewSettingWnd2, SizesAtFourScreens) {
  FreshSettings();
  const struct {
    int w, h;
    QSize size;
    int heading, option;
  } cases[] = {{1920, 1080, {860, 720}, 24, 16},
               {1366, 768, {611, 512}, 17, 11},
               {1280, 1024, {815, 682}, 22, 15},
               {2560, 1440, {1146, 960}, 32, 21}};
  for (const auto& c : cases) {
    ScreenSize screen(c.w, c.h);
    NewSettingWnd2 wnd;
    EXPECT_EQ(wnd.size(), c.size) << c.w;
    EXPECT_TRUE(Find<QLabel>(&wnd, "label_manege_title")
                    ->styleSheet()
                    .contains(QString("font-size:%1px").arg(c.heading)));
    EXPECT_TRUE(
        Find<QLabel>(&wnd, "label_5")->styleSheet().contains(QString("font-size:%1px").arg(c.option)));
    // The title icon keeps its pixel size on each of these screens.
    EXPECT_EQ(Find<QLabel>(&wnd, "label_manege_pix")->size(), QSize(32, 32));
    // QWIDGETSIZE_MAX is Qt's value for no limit: this switch is left unbounded while the one
    // below is capped.
    EXPECT_EQ(Find(&wnd, "pushButton_lockwhiteboard")->maximumWidth(), QWIDGETSIZE_MAX);
    // The cap is derived from the window width after cutting, not from the screen: at 1366x768 it
    // is 52 * 611 / 860 = 36.9, so 36.
    EXPECT_EQ(Find(&wnd, "pushButton_autoconnect")->maximumWidth(),
              static_cast<int>(52 * float(c.size.width()) / 860));
  }
  ScreenSize screen(1366, 768);
  NewSettingWnd2 wnd;
  // Borders keep their fraction, unlike the fonts above: one design pixel becomes 1366 / 1920 =
  // 0.711458.
  EXPECT_TRUE(wnd.findChild<QFrame*>("frame_set_title")->styleSheet().contains("border-bottom: 0.711458px"));
}

// ---- Network camera dialog ----

TEST(NetCameraSetting, EditsSaveOnlyWhenEveryRowIsComplete) {
  FreshSettings();
  {
    SettingsModel m;
    m.SetCameraCount(3);
    m.SetCameraItem(0, "rtsp://127.0.0.1/a|A");
    m.SetCameraItem(1, "rtsp://127.0.0.1/b|B");
    m.SetCameraItem(2, "rtsp://127.0.0.1/c|C");
  }
  NetCameraSetting dlg;
  ASSERT_EQ(dlg.RowCount(), 3);
  // The argument is the row's number counted from 1, whereas Row() counts from 0. Deleting number
  // 2 removes camera B, and C moves up and is renumbered from 3 to 2.
  dlg.onDeleteCamera(2);
  ASSERT_EQ(dlg.RowCount(), 2);
  EXPECT_EQ(dlg.Row(1)->Index(), 2);
  EXPECT_EQ(dlg.Row(1)->GetUrl(), "rtsp://127.0.0.1/c");
  dlg.onAddCameraClicked();
  EXPECT_EQ(dlg.Row(2)->Index(), 3);
  dlg.Row(2)->urlEdit()->setText("rtsp://127.0.0.1/d");

  // An empty remark blocks the whole save with the message.
  QString message;
  // Armed before onSaveClicked(), which shows the message box modally and returns only after its
  // OK button is pressed.
  WhenModal([&](QWidget* box) {
    message = box->findChild<QLabel*>("label_tip")->text();
    Find(box, "pushButton_ok")->click();
  });
  dlg.onSaveClicked();
  EXPECT_EQ(message, QString::fromUtf8("摄像头地址和名字不能为空"));
  EXPECT_EQ(SettingsModel().GetCameraCount(), 3);

  // "|" cannot be typed into a row: it would split the stored item.
  dlg.Row(2)->markEdit()->setFocus();
  // Typed key by key because the "|" is dropped on input; text put in with setText() does not pass
  // through a line edit's input checks.
  QTest::keyClicks(dlg.Row(2)->markEdit(), "D|x");
  EXPECT_EQ(dlg.Row(2)->GetMark(), "Dx");
  dlg.onSaveClicked();
  SettingsModel saved;
  EXPECT_EQ(saved.GetCameraCount(), 3);
  // The rows are stored by position without gaps, so C now sits in slot 1, where B was.
  EXPECT_EQ(saved.GetCameraItem(1), "rtsp://127.0.0.1/c|C");
  EXPECT_EQ(saved.GetCameraItem(2), "rtsp://127.0.0.1/d|Dx");

  // Ten more clicks on top of three rows go past the limit; the surplus ones must add nothing.
  for (int i = 0; i < 10; ++i)
    dlg.onAddCameraClicked();
  EXPECT_EQ(dlg.RowCount(), NetCameraSetting::kMaxCameras);
}

TEST(NetCameraSetting, ReturnInARowSavesTheList) {
  FreshSettings();
  NetCameraSetting dlg;
  dlg.onAddCameraClicked();
  dlg.Row(0)->urlEdit()->setText("rtsp://127.0.0.1/e");
  dlg.Row(0)->markEdit()->setText("E");
  WhenModal([&](QWidget*) {
    dlg.Row(0)->urlEdit()->setFocus();
    QTest::keyClick(dlg.Row(0)->urlEdit(), Qt::Key_Return);
    // Return should already have closed the dialog. If it has not, hiding it lets exec() return,
    // so the test fails instead of hanging.
    if (dlg.isVisible()) {
      ADD_FAILURE() << "Return left the dialog open";
      dlg.hide();
    }
  });
  dlg.exec();
  SettingsModel saved;
  EXPECT_EQ(saved.GetCameraCount(), 1);
  EXPECT_EQ(saved.GetCameraItem(0), "rtsp://127.0.0.1/e|E");
}

// ---- Sharing settings panel ----

TEST(SettingsWnd, SpinAndSliderCouplingAtTwoScreens) {
  {
    ScreenSize screen(1366, 768);
    SettingsWnd panel;
    auto* penSlider = Find<QSlider>(&panel, "horizontalSlider_pen_width");
    auto* eraserSlider = Find<QSlider>(&panel, "horizontalSlider_eraser_width");
    auto* penSpin = Find<QSpinBox>(&panel, "spinBox_pen_width");
    // The design size of 354x568 times 0.711 is 251.9x404.1, which is cut to 251x404.
    EXPECT_EQ(panel.size(), QSize(251, 404));
    EXPECT_EQ(panel.maximumHeight(), 422);
    EXPECT_EQ(Find<QLabel>(&panel, "label_pen_width_preview")->size(), QSize(64, 35));
    EXPECT_EQ(penSlider->minimum(), 1);
    EXPECT_EQ(penSlider->maximum(), 8);
    EXPECT_EQ(eraserSlider->minimum(), 2);
    EXPECT_EQ(eraserSlider->maximum(), 9);
    EXPECT_TRUE(Find<QLabel>(&panel, "label_pen_width")->styleSheet().contains("font-size:9px"));
    QSignalSpy pen(&panel, &SettingsWnd::drawPenWidthChanged);
    penSpin->setValue(12);  // the slider cannot hold 12: the pair settles on 8
    EXPECT_EQ(penSpin->value(), 8);
    EXPECT_EQ(penSlider->value(), 8);
    // Fatal on purpose: last() on an empty spy would be an invalid access.
    ASSERT_EQ(pen.count(), 1);  // only the settled value is reported
    EXPECT_EQ(pen.last().at(0).toInt(), 8);
    penSlider->setValue(1);  // the spin box cannot hold 1: the pair settles on 2
    EXPECT_EQ(penSpin->value(), 2);
    EXPECT_EQ(penSlider->value(), 2);
    EXPECT_EQ(pen.last().at(0).toInt(), 2);
  }
  {
    ScreenSize screen(2560, 1440);
    SettingsWnd panel;
    auto* eraserSpin = Find<QSpinBox>(&panel, "spinBox_eraser_width");
    EXPECT_EQ(Find<QSlider>(&panel, "horizontalSlider_pen_width")->maximum(), 16);
    EXPECT_EQ(Find<QSlider>(&panel, "horizontalSlider_eraser_width")->minimum(), 5);
    EXPECT_EQ(Find<QSlider>(&panel, "horizontalSlider_eraser_width")->maximum(), 18);
    EXPECT_EQ(eraserSpin->value(), 5);  // starts at the scaled slider minimum
    EXPECT_EQ(Find<QSpinBox>(&panel, "spinBox_pen_width")->value(), 2);
    // The opposite mismatch to the first screen: here the slider reaches 18 but the box stops at
    // 14.
    Find<QSlider>(&panel, "horizontalSlider_eraser_width")->setValue(18);
    EXPECT_EQ(eraserSpin->value(), 14);
  }
}

TEST(SettingsWnd, WidthChangeEmitsOnceAndRepaintsTheDot) {
  ScreenSize screen(1920, 1080);
  SettingsWnd panel;
  EXPECT_EQ(panel.size(), QSize(354, 568));
  auto* spin = Find<QSpinBox>(&panel, "spinBox_pen_width");
  auto* slider = Find<QSlider>(&panel, "horizontalSlider_pen_width");
  // Moves the pair to a known width before the spy exists, so that the step to 5 is a real change
  // and is the only one counted.
  spin->setValue(3);
  QSignalSpy pen(&panel, &SettingsWnd::drawPenWidthChanged);
  slider->setValue(5);
  ASSERT_EQ(pen.count(), 1);
  EXPECT_EQ(pen.at(0).at(0).toInt(), 5);
  auto* preview = Find<QLabel>(&panel, "label_pen_width_preview");
  EXPECT_EQ(preview->size(), QSize(90, 50));
  // Grabbing renders the label offscreen, so the dot can be checked by pixel. The design-sized
  // screen keeps the coordinates unscaled.
  const QImage img = preview->grab().toImage();
  EXPECT_EQ(QColor(img.pixel(30, 24)), QColor(Qt::white));      // the dot's centre
  EXPECT_EQ(QColor(img.pixel(30, 24 + 3)), QColor(Qt::white));  // inside radius 5
  EXPECT_EQ(QColor(img.pixel(30, 24 + 8)), QColor("#2d3439"));  // outside it: the dark preview
}

// The two kinds of check box differ: audio capture reports a change of state even when the program
// makes it, while the drawing options report only clicks.
TEST(SettingsWnd, CheckBoxesAndColoursReportAsTheyShould) {
  SettingsWnd panel;
  QSignalSpy audio(&panel, &SettingsWnd::desktopAudioCaptureChecked);
  QSignalSpy mid(&panel, &SettingsWnd::drawMidClearChecked);
  QSignalSpy confirm(&panel, &SettingsWnd::drawClearConfirmChecked);
  QSignalSpy colour(&panel, &SettingsWnd::drawPenColorChanged);
  panel.SetDesktopAudioCapture(true);
  panel.SetDesktopAudioCapture(true);
  EXPECT_EQ(audio.count(), 1);  // a change of state, whoever made it
  panel.SetDrawMidClear(true);
  panel.SetDrawClearConfirm(true);
  EXPECT_EQ(mid.count(), 0);  // set by the program: silent
  EXPECT_EQ(confirm.count(), 0);
  // The box was set to true above, so this click clears it and the signal carries false.
  Find<QCheckBox>(&panel, "checkBox_clear_midbtn")->click();
  ASSERT_EQ(mid.count(), 1);
  EXPECT_FALSE(mid.at(0).at(0).toBool());
  Find(&panel, "pushButton_color_7")->click();
  Find(&panel, "pushButton_color_1")->click();
  ASSERT_EQ(colour.count(), 2);
  EXPECT_EQ(colour.at(0).at(0).toInt(), 7);
  EXPECT_EQ(colour.at(1).at(0).toInt(), 1);
  EXPECT_FALSE(panel.styleSheet().isEmpty());  // the panel's sheet came from the resources
}

// ---- Software settings window ----

TEST(SoftSettingsWnd, SaveAcceptsCloseAndEscapeReject) {
  SoftSettingsWnd dlg;
  dlg.SetAutoLaunch(false);
  dlg.SetAutoLogin(true);
  dlg.SetRenfal(false);
  WhenModal([](QWidget* w) {
    EXPECT_FALSE(Find<QCheckBox>(w, "checkBox_auto_launch")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(w, "checkBox_auto_login")->isChecked());
    Find<QCheckBox>(w, "checkBox_auto_launch")->click();
    Find(w, "pushButton_close")->click();
  });
  EXPECT_EQ(dlg.exec(), 0);
  EXPECT_TRUE(dlg.IsAutoLaunch());  // unsaved ticks stay in the dialog
  WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(dlg.exec(), 0);
  WhenModal([](QWidget* w) {
    // This is the box behind IsRenfal(), despite its object name; it starts cleared, so one click
    // sets it.
    Find<QCheckBox>(w, "checkBox_auto_update")->click();
    Find(w, "pushButton_save")->click();
  });
  EXPECT_EQ(dlg.exec(), 1);
  EXPECT_TRUE(dlg.IsAutoLaunch());
  EXPECT_TRUE(dlg.IsAutoLogin());
  EXPECT_TRUE(dlg.IsRenfal());
  EXPECT_EQ(dlg.size(), QSize(280, 221));
  EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
}

}  // namespace
