// The pen properties strip, the share panel, the clear-all question and the drawing settings
// presenters with their stored values, driven by input events on the real widgets and a fake hub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "DrawClearTipWnd.h"
#include "DrawingSettingsPresenters.h"
#include "Presenter.h"
#include "WhiteBoardWnd.h"
#include "PropertysWnd.h"
#include "ScreenScale.h"
#include "SettingsModel.h"
#include "SettingsWnd.h"
#include "SharesWnd.h"
#include "corvane/datadir.h"

namespace {

// Records each call as text, in call order, so a test can compare the whole list and catch a
// missing, extra or swapped call. A bool goes through QString::arg as a number, hence
// "SetDrawMidClear 0" and not "false".
class FakeSettingsHub : public SettingsInterface {
 public:
  void SetPenWidth(int width) override { calls << QString("SetPenWidth %1").arg(width); }
  void SetEraserWidth(int width) override { calls << QString("SetEraserWidth %1").arg(width); }
  void SetPenColor(std::string name) override { calls << "SetPenColor " + QString::fromStdString(name); }
  void SetDrawMidClear(bool on) override { calls << QString("SetDrawMidClear %1").arg(on); }
  // Answers false although the call is recorded. SettingsPresenterSwitches still expects
  // AudioCapture to be stored as true, so what is stored does not depend on this result.
  bool SetDesktopAudioCapture(bool on) override {
    calls << QString("SetDesktopAudioCapture %1").arg(on);
    return false;
  }
  QStringList calls;
};

// Each test starts at 1920 x 1080 without a settings file.
class Panels : public ::testing::Test {
 protected:
  // The screen size is set before a test body builds its windows, because the expected positions
  // are in pixels of that screen. The template folder is a fresh, empty one, and the settings file
  // is removed so that no value from an earlier test is loaded.
  void SetUp() override {
    corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
    ASSERT_TRUE(templates.isValid());
    corvane::SetSettingsTemplateFolder(templates.path());
    corvane::DataDir();
    QFile::remove(QString::fromStdString(corvane::DataPath("Settings.ini")));
  }
  // Runs before the fixture's members are destroyed, so the template folder is unset while the
  // directory in `templates` still exists.
  void TearDown() override {
    corvane::SetSettingsTemplateFolder(QString());
    corvane::ui::SetScreenSizeOverride(QSize());
  }
  // Builds a new QSettings for each read, so no test holds one open. A missing key gives an
  // invalid QVariant, which toInt() reads as 0 and toBool() as false.
  static QVariant Stored(const char* key) {
    return QSettings(QString::fromStdString(corvane::DataPath("Settings.ini")), QSettings::IniFormat)
        .value(key);
  }

  QTemporaryDir templates;
  FakeSettingsHub hub;
};

// ---- Pen properties ----------------------------------------------------------------------

TEST_F(Panels, WidthChangesAreReportedOnceFromEitherSide) {
  PropertysWnd wnd;
  QSignalSpy pen(&wnd, &PropertysWnd::drawPenWidthChanged);
  QSignalSpy eraser(&wnd, &PropertysWnd::drawEraserWidthChanged);
  const Ui_PropertysWnd& ui = wnd.GetUi();
  EXPECT_EQ(ui.spinBox_pen_width->value(), 2);
  EXPECT_EQ(wnd.GetTab(), 1);
  // `lastValue` is checked against the slider after each step, and against the signal's argument
  // only if the step emits one.
  struct Step {
    std::function<void()> act;
    int penSignals;
    int lastValue;
  };
  // The steps share one window, so each starts from the value the one before left. The range is 2
  // to 12: 40 ends at 12 and -3 at 2. Slider and spin box follow each other, and a count of
  // exactly 1 shows that this echo does not emit a second signal.
  const Step steps[] = {
      {[&] { wnd.SetPenWidth(7); }, 1, 7},
      {[&] { wnd.SetPenWidth(7); }, 0, 7},  // unchanged: silent
      {[&] { ui.horizontalSlider_pen_width->setValue(9); }, 1, 9},
      {[&] { wnd.SetPenWidth(40); }, 1, 12},  // clamped
      {[&] { wnd.SetPenWidth(-3); }, 1, 2},
  };
  for (const Step& step : steps) {
    pen.clear();
    step.act();
    ASSERT_EQ(pen.count(), step.penSignals);
    // last() needs a recorded signal, so a silent step must skip this check.
    if (step.penSignals) EXPECT_EQ(pen.last().at(0).toInt(), step.lastValue);
    EXPECT_EQ(ui.horizontalSlider_pen_width->value(), step.lastValue);
  }
  EXPECT_EQ(eraser.count(), 0);
  wnd.SetEraserWidth(6);
  ASSERT_EQ(eraser.count(), 1);
  EXPECT_EQ(ui.horizontalSlider_eraser_width->value(), 6);
}

TEST_F(Panels, ColourButtonsCheckSilentlyAndReportClicks) {
  PropertysWnd wnd;
  wnd.SetTab(0);
  // The clicks below and the isVisible() check at the end need a shown window; in a hidden one,
  // isVisible() is false for every child.
  wnd.show();
  QSignalSpy colour(&wnd, &PropertysWnd::drawPenColorChanged);
  const Ui_PropertysWnd& ui = wnd.GetUi();
  wnd.SetPenColor(2);
  EXPECT_TRUE(ui.pushButton_color_2->isChecked());
  EXPECT_EQ(colour.count(), 0);
  wnd.SetPenColor(7);  // names no button
  // An index without a button leaves the current choice alone instead of unchecking it.
  wnd.SetPenColor(-1);
  EXPECT_TRUE(ui.pushButton_color_2->isChecked());
  QTest::mouseClick(ui.pushButton_color_2, Qt::LeftButton);  // already checked: still reported
  QTest::mouseClick(ui.pushButton_color_4, Qt::LeftButton);
  ASSERT_EQ(colour.count(), 2);
  EXPECT_EQ(colour.at(0).at(0).toInt(), 2);
  EXPECT_EQ(colour.at(1).at(0).toInt(), 4);
  // The colours exclude each other: clicking button 4 unchecks button 2.
  EXPECT_FALSE(ui.pushButton_color_2->isChecked());
  EXPECT_FALSE(ui.pushButton_color_5->isVisible());
}

TEST_F(Panels, KindDecidesTheRowsAtShowAndPreviewIsTwiceTheWidth) {
  PropertysWnd wnd;
  const Ui_PropertysWnd& ui = wnd.GetUi();
  wnd.SetTab(0);
  wnd.show();
  EXPECT_TRUE(ui.layoutWidget->isVisible());
  EXPECT_TRUE(ui.layoutWidget1->isVisible());
  EXPECT_FALSE(ui.layoutWidget2->isVisible());
  wnd.hide();
  wnd.SetTab(1);
  // isVisible() would be false here simply because the window is hidden. isVisibleTo() tells
  // whether the row would appear if the window were shown, so it reveals that SetTab(1) has not
  // yet changed the rows.
  EXPECT_TRUE(ui.layoutWidget->isVisibleTo(&wnd));  // takes effect at the next show
  wnd.show();
  EXPECT_FALSE(ui.layoutWidget->isVisible());
  EXPECT_TRUE(ui.layoutWidget2->isVisible());
  // The eraser preview at width 12: a black disc 24 pixels across around (18, 18).
  wnd.SetEraserWidth(12);
  const QImage preview = ui.label_eraser_width_preview->grab().toImage();
  int dark = 0;
  // Walks the row through the disc's centre, where the count of dark pixels equals the diameter: 2
  // x 12 = 24. The alpha test leaves out transparent pixels, whose grey value can also be 0. One
  // pixel of tolerance covers the smoothed edge.
  for (int x = 0; x < preview.width(); ++x)
    if (qAlpha(preview.pixel(x, 18)) > 128 && qGray(preview.pixel(x, 18)) < 128) ++dark;
  EXPECT_NEAR(dark, 24, 1);
  EXPECT_EQ(ui.label_eraser_size->text(), "12");
}

// ---- Share panel -------------------------------------------------------------------------

struct ShareRig {
  // The sizes and positions set here are the numbers the tests calculate with: tools at (300,
  // 900), main window 500 high, camera window 120 high. The panel is shown last, once it knows all
  // its neighbours.
  ShareRig() {
    tools.resize(600, 80);
    tools.move(300, 900);
    desktop = new QPushButton(&tools);
    // The panel is handed only the parent widget, so the button gets its object name and checkable
    // state before SetToolsWnd. Tests check this button to put the panel in the sharing state.
    desktop->setObjectName("pushButton_desktop");
    desktop->setCheckable(true);
    main.resize(360, 500);
    camera.resize(200, 120);
    panel.SetToolsWnd(&tools);
    panel.SetPropertysWnd(&props);
    panel.SetMainWnd(&main);
    panel.SetSelectCameraWnd(&camera);
    panel.show();
  }
  // Members are destroyed in reverse order, so the panel goes first, while the windows it was
  // given still exist. Keep it declared last.
  QWidget tools, main, camera;
  QPushButton* desktop;
  PropertysWnd props;
  SharesWnd panel;
};

TEST_F(Panels, SharePanelStacksThePenStripAndTheWindowsAbove) {
  ShareRig rig;
  // Copies a struct of widget pointers, so `ui` still refers to the panel's own buttons.
  const Ui_SharesWnd ui = rig.panel.GetUi();
  EXPECT_EQ(rig.panel.pos(), QPoint(300, 900 - rig.panel.height() - 2));
  EXPECT_FALSE(rig.props.isVisible());
  // The panel itself stays put, so these two values give every expected position. The strip sits
  // directly on the panel, and the other windows on the strip. With a top of 800 and a strip of
  // 100, the main window would be at 800 - 100 - 500 = 200 and the camera window at 580.
  const int top = rig.panel.y();
  const int strip = rig.props.height();
  QSignalSpy draw(&rig.panel, &SharesWnd::Draw), clear(&rig.panel, &SharesWnd::Clear),
      mouse(&rig.panel, &SharesWnd::Mouse);

  QTest::mouseClick(ui.pushButton_draw, Qt::LeftButton);
  EXPECT_TRUE(rig.props.isVisible());
  EXPECT_EQ(rig.props.GetTab(), 0);
  EXPECT_EQ(rig.props.pos(), QPoint(300, top - strip));
  EXPECT_EQ(rig.main.pos(), QPoint(300, top - strip - 500));
  EXPECT_EQ(rig.camera.pos(), QPoint(300, top - strip - 120));
  ASSERT_EQ(draw.count(), 1);
  // The signal's value and the strip's kind are numbered differently: the pen is mode 1 with kind
  // 0, the eraser mode 2 with kind 1.
  EXPECT_EQ(draw.at(0).at(0).toInt(), 1);

  QTest::mouseClick(ui.pushButton_clear, Qt::LeftButton);
  EXPECT_TRUE(rig.props.isVisible());
  EXPECT_EQ(rig.props.GetTab(), 1);
  // The strip picks its rows when it is shown, and here it was already visible with the pen rows.
  // Setting the kind alone would leave those rows in place, so the panel has to show the strip
  // anew.
  EXPECT_TRUE(rig.props.GetUi().layoutWidget2->isVisible());
  EXPECT_EQ(rig.main.pos(), QPoint(300, top - strip - 500));
  ASSERT_EQ(clear.count(), 1);
  EXPECT_EQ(clear.at(0).at(0).toInt(), 2);

  // Moved away on purpose: if the second click stacked the windows again, the main window would
  // jump back from (0, 0).
  rig.main.move(0, 0);  // the eraser again changes nothing
  QTest::mouseClick(ui.pushButton_clear, Qt::LeftButton);
  EXPECT_EQ(rig.main.pos(), QPoint(0, 0));

  QTest::mouseClick(ui.pushButton_mouse, Qt::LeftButton);
  EXPECT_FALSE(rig.props.isVisible());
  // With the strip hidden the windows drop by its height and rest on the panel. The main window is
  // also brought back from (0, 0), so leaving the eraser does stack again.
  EXPECT_EQ(rig.main.pos(), QPoint(300, top - 500));
  EXPECT_EQ(rig.camera.pos(), QPoint(300, top - 120));
  ASSERT_EQ(mouse.count(), 1);
  EXPECT_TRUE(ui.pushButton_mouse->isChecked());
  EXPECT_FALSE(ui.pushButton_clear->isChecked());
}

TEST_F(Panels, ClearAllComesOnThePress) {
  ShareRig rig;
  const Ui_SharesWnd ui = rig.panel.GetUi();
  QSignalSpy all(&rig.panel, &SharesWnd::ClearAll);
  EXPECT_FALSE(ui.pushButton_eraserall->isCheckable());
  QTest::mousePress(ui.pushButton_eraserall, Qt::LeftButton);
  EXPECT_EQ(all.count(), 1);
  QTest::mouseRelease(ui.pushButton_eraserall, Qt::LeftButton);
  // Still 1 after the release: the press alone triggers the signal, and a full click does not ask
  // twice.
  EXPECT_EQ(all.count(), 1);
  EXPECT_FALSE(ui.pushButton_eraserall->isDown());
}

TEST_F(Panels, SyncSwitchWhileSharingRestartsTheShare) {
  ShareRig rig;
  const Ui_SharesWnd ui = rig.panel.GetUi();
  // Checked means the smooth mode, unchecked the HD mode. The mode signal carries this checked
  // state, so the first click reports false and the second true.
  EXPECT_TRUE(ui.pushButton_videomode->isChecked());
  EXPECT_EQ(ui.pushButton_videomode->text(), QString::fromUtf8("流畅"));
  int restarts = 0;
  rig.panel.SetRestartShareHook([&] { ++restarts; });
  QSignalSpy clean(&rig.panel, &SharesWnd::desktopSyncModeChanged_CleanWB);
  QSignalSpy mode(&rig.panel, &SharesWnd::desktopSyncModeChanged);
  // The presenter restarts the share on the mode signal, as the share presenter does.
  QObject::connect(&rig.panel, &SharesWnd::desktopSyncModeChanged, &rig.panel,
                   [&] { rig.panel.RestartDesktopShare(); });

  // Not shared: the switch only changes and stays enabled.
  QTest::mouseClick(ui.pushButton_videomode, Qt::LeftButton);
  EXPECT_EQ(clean.count(), 1);
  // Holds only because no event loop has run since the click; the mode signal comes from a delayed
  // step, unlike the clean signal, which the click sends at once.
  EXPECT_EQ(mode.count(), 0);  // 100 ms later
  ASSERT_TRUE(mode.wait(2000));
  EXPECT_FALSE(mode.at(0).at(0).toBool());
  EXPECT_EQ(ui.pushButton_videomode->text(), QString::fromUtf8("HD超清"));
  EXPECT_TRUE(ui.pushButton_videomode->isEnabled());
  // The connection above did call RestartDesktopShare(), but with the desktop button unchecked the
  // hook is not run.
  EXPECT_EQ(restarts, 0);

  // Shared: disabled for 2500 ms, the share restarts.
  rig.desktop->setChecked(true);
  QTest::mouseClick(ui.pushButton_videomode, Qt::LeftButton);
  ASSERT_TRUE(mode.wait(2000));
  EXPECT_TRUE(mode.last().at(0).toBool());
  EXPECT_FALSE(ui.pushButton_videomode->isEnabled());
  EXPECT_EQ(restarts, 1);
  QTRY_VERIFY_WITH_TIMEOUT(ui.pushButton_videomode->isEnabled(), 5000);

  // The setters change the buttons silently.
  clean.clear();
  mode.clear();
  QSignalSpy sound(&rig.panel, &SharesWnd::desktopAudioCaptureChecked);
  rig.panel.SetDesktopSyncMode(false);
  rig.panel.SetAudioCaptureChecked(true);
  EXPECT_EQ(ui.pushButton_videomode->text(), QString::fromUtf8("HD超清"));
  EXPECT_TRUE(ui.pushButton_audio_capture_on->isChecked());
  QCoreApplication::processEvents();
  // Counts cannot be negative, so a sum of 0 means that none of the three signals came.
  EXPECT_EQ(clean.count() + mode.count() + sound.count(), 0);
  QTest::mouseClick(ui.pushButton_audio_capture_on, Qt::LeftButton);
  ASSERT_EQ(sound.count(), 1);
  // The setter had switched the button on, so this click switches it off and reports false.
  EXPECT_FALSE(sound.at(0).at(0).toBool());
}

TEST_F(Panels, DraggingPastTheLeftEdgePinsX) {
  ShareRig rig;
  QFrame* frame = rig.panel.GetUi().frame;
  const QPoint grabAt(10, 10);
  const int y = rig.panel.y();
  // Sent straight to the frame, with the pointer 10 pixels right of and below the panel's corner.
  // The drag has to keep this offset.
  QMouseEvent press(QEvent::MouseButtonPress, grabAt, rig.panel.mapToGlobal(grabAt), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame, &press);
  const QPoint farLeft(-200, 20);
  // The local position is left at zero, so the drag must work from the global one.
  QMouseEvent move(QEvent::MouseMove, QPointF(), farLeft, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame, &move);
  // Past the left edge x stays at 0 and y keeps its old value; following the pointer would have
  // given y = 20 - 10 = 10.
  EXPECT_EQ(rig.panel.pos(), QPoint(0, y));
  const QPoint inside(400, 500);
  QMouseEvent move2(QEvent::MouseMove, QPointF(), inside, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame, &move2);
  // The drag goes on after being pinned, with the first offset: (400, 500) - (10, 10) = (390,
  // 490).
  EXPECT_EQ(rig.panel.pos(), inside - grabAt);
  // Space never presses a button of the panel.
  QPushButton* draw = rig.panel.GetUi().pushButton_draw;
  QTest::keyClick(draw, Qt::Key_Space);
  EXPECT_FALSE(draw->isChecked());
}

// ---- Clear-all question ------------------------------------------------------------------

TEST_F(Panels, ClearQuestionAcceptsOnlyOnErase) {
  struct Case {
    const char* how;
    int result;
  };
  for (const Case& c : {Case{"ok", QDialog::Accepted}, Case{"cancel", QDialog::Rejected},
                        Case{"escape", QDialog::Rejected}}) {
    DrawClearTipWnd tip(nullptr);
    EXPECT_EQ(tip.size(), QSize(282, 152));
    EXPECT_EQ(tip.GetUi().label_info->text(), QString::fromUtf8("确定要擦除全部笔迹吗？"));
    // exec() blocks until the dialog closes, so the input is queued beforehand and delivered by
    // the dialog's own event loop. Capturing `c` and `tip` by reference works because exec()
    // returns within the same loop pass.
    QTimer::singleShot(0, &tip, [&] {
      const QString how = c.how;
      if (how == "ok")
        QTest::mouseClick(tip.GetUi().pushButton_ok, Qt::LeftButton);
      else if (how == "cancel")
        QTest::mouseClick(tip.GetUi().pushButton_cancel, Qt::LeftButton);
      else
        QTest::keyClick(&tip, Qt::Key_Escape);
    });
    EXPECT_EQ(tip.exec(), c.result) << c.how;
  }
}

// ---- Presenters --------------------------------------------------------------------------

TEST_F(Panels, FreshSettingsLoadIntoTheWindows) {
  PropertysWnd props;
  SettingsWnd settings;
  SharesWnd shares;
  PropertysPresenter propsPresenter(&props, &hub);
  SettingsPresenter settingsPresenter(&settings, &hub);
  SharesPresenter sharesPresenter(&shares, &hub);
  settingsPresenter.InitWindow();
  EXPECT_EQ(hub.calls, QStringList({"SetPenColor #00ff00", "SetDrawMidClear 0"}));
  // Cleared so that the next comparison sees only what the pen strip's presenter sends.
  hub.calls.clear();
  propsPresenter.InitWindow();
  // The strip reports the loaded widths like any change; they go back to the hub and the file.
  EXPECT_EQ(hub.calls, QStringList({"SetPenWidth 4", "SetEraserWidth 6"}));
  EXPECT_EQ(props.GetUi().spinBox_pen_width->value(), 4);
  EXPECT_EQ(props.GetUi().spinBox_eraser_width->value(), 6);
  EXPECT_TRUE(props.GetUi().pushButton_color_1->isChecked());
  EXPECT_EQ(settingsPresenter.GetDrawPenColorIndex(), 1);
  EXPECT_FALSE(settingsPresenter.GetCaptureMode());
  EXPECT_FALSE(settingsPresenter.GetDrawClearConfirmActive());
  // The stored sync mode, and the sound button always off.
  shares.SetAudioCaptureChecked(true);
  sharesPresenter.InitWindow();
  // The button starts out checked, so finding it unchecked shows that the stored mode was applied.
  EXPECT_FALSE(shares.GetUi().pushButton_videomode->isChecked());
  EXPECT_FALSE(shares.GetUi().pushButton_audio_capture_on->isChecked());
}

TEST_F(Panels, PenPresenterStoresAndForwardsChoices) {
  PropertysWnd props;
  PropertysPresenter presenter(&props, &hub);
  struct Case {
    int index;
    const char* colour;
  };
  // Index 5 and 8 lie beyond the named colours and send white, yet the index is stored as given
  // and not replaced.
  for (const Case& c : {Case{0, "#ff0000"}, Case{4, "#000000"}, Case{5, "#ffffff"}, Case{8, "#ffffff"}}) {
    hub.calls.clear();
    presenter.onDrawPenColorChanged(c.index);
    EXPECT_EQ(hub.calls, QStringList({QString("SetPenColor ") + c.colour}));
    EXPECT_EQ(Stored("DrawPenColorIndex").toInt(), c.index);
  }
  hub.calls.clear();
  // The presenter's constructor is enough to connect the strip; InitWindow() has not been called
  // here.
  props.GetUi().horizontalSlider_eraser_width->setValue(9);
  EXPECT_EQ(hub.calls, QStringList({"SetEraserWidth 9"}));
  EXPECT_EQ(Stored("DrawEraserWidth").toInt(), 9);
  // A peer's settings: shown (and so stored and forwarded); a colour index beyond the palette is
  // ignored.
  hub.calls.clear();
  // The strip's colour setter emits nothing, so the presenter has to store and forward the colour
  // itself. The width below can travel through the strip's own change signal.
  presenter.ApplyPenColor(3);
  EXPECT_TRUE(props.GetUi().pushButton_color_3->isChecked());
  EXPECT_EQ(hub.calls, QStringList({"SetPenColor #ffffff"}));
  EXPECT_EQ(Stored("DrawPenColorIndex").toInt(), 3);
  presenter.ApplyPenColor(17);
  EXPECT_EQ(Stored("DrawPenColorIndex").toInt(), 3);
  presenter.ShowPenWidth(11);
  EXPECT_EQ(props.GetUi().spinBox_pen_width->value(), 11);
  EXPECT_EQ(Stored("DrawPenWidth").toInt(), 11);
}

TEST_F(Panels, SettingsPresenterSwitches) {
  SettingsWnd settings;
  SettingsPresenter presenter(&settings, &hub);
  presenter.onDrawClearConfirmActive(true);  // only the file
  EXPECT_TRUE(hub.calls.isEmpty());
  EXPECT_TRUE(Stored("DrawClearConfirmActive").toBool());
  EXPECT_TRUE(presenter.GetDrawClearConfirmActive());
  presenter.onDrawMidClearActive(true);
  presenter.onDesktopAudioCaptureActive(true);
  EXPECT_EQ(hub.calls, QStringList({"SetDrawMidClear 1", "SetDesktopAudioCapture 1"}));
  EXPECT_TRUE(Stored("DrawMidClearActive").toBool());
  EXPECT_TRUE(Stored("AudioCapture").toBool());
}

TEST_F(Panels, SyncModeChangeStoresStopsAndRestarts) {
  ShareRig rig;
  SharesPresenter presenter(&rig.panel, &hub);
  int stops = 0, restarts = 0, cleans = 0;
  presenter.SetStopDesktopSync([&] { ++stops; });
  presenter.SetCleanWhiteBoard([&] { ++cleans; });
  rig.panel.SetRestartShareHook([&] { ++restarts; });
  // Not sharing: stored, the stop finds nothing running, no restart.
  QTest::mouseClick(rig.panel.GetUi().pushButton_videomode, Qt::LeftButton);
  EXPECT_EQ(cleans, 1);
  // The stop follows the delayed mode signal, so it is waited for, while the canvas cleaning above
  // is already counted when the click returns.
  QTRY_COMPARE(stops, 1);
  EXPECT_EQ(restarts, 0);
  EXPECT_FALSE(Stored("CaptureMode").toBool());
  rig.desktop->setChecked(true);
  QTest::mouseClick(rig.panel.GetUi().pushButton_videomode, Qt::LeftButton);
  QTRY_COMPARE(restarts, 1);
  EXPECT_TRUE(Stored("CaptureMode").toBool());
  QTest::mouseClick(rig.panel.GetUi().pushButton_audio_capture_on, Qt::LeftButton);
  // The list was not cleared during this test, so it also shows that neither mode change made a
  // call to the hub.
  EXPECT_EQ(hub.calls, QStringList({"SetDesktopAudioCapture 1"}));
}

// The sync mode changed in the real window set: with the clear-all question on, "取消" keeps every
// stroke (nothing clears them behind the question); "擦除" clears them. With it off, no question.
TEST_F(Panels, SyncModeChangeClearsOnlyWhenTheQuestionIsAnswered) {
  // Written before the Presenter exists, so the value is there whenever it loads its settings. The
  // temporary QSettings is destroyed at the end of the statement, which writes the value to the
  // file.
  QSettings(QString::fromStdString(corvane::DataPath("Settings.ini")), QSettings::IniFormat)
      .setValue("DrawClearConfirmActive", true);
  // Hides the fixture's recording `hub`; from here on the name means the real presenter with its
  // real windows.
  Presenter hub;
  hub.CreateWindowSet();
  hub.WireWindowSet();
  WhiteBoardWnd* board = hub.GetWhiteBoardWnd();
  board->show();  // as during a share: the surface has its canvas
  QPushButton* mode = hub.GetSharesWnd()->GetUi().pushButton_videomode;
  // Counts the pixels that are not fully transparent, looking at every second one in both
  // directions. That is a sample, but the same one each time, so equal counts can be compared. A
  // canvas that does not exist also gives 0, hence the checks for more than 0 after drawing.
  auto strokes = [board] {
    const QImage canvas = board->GrabCanvas();
    int n = 0;
    for (int y = 0; y < canvas.height(); y += 2)
      for (int x = 0; x < canvas.width(); x += 2)
        n += qAlpha(canvas.pixel(x, y)) > 0;
    return n;
  };
  // Three points are the fewest that a segment is drawn from.
  auto draw = [board] {
    board->DrawRemoteSegment({QPoint(100, 100), QPoint(300, 120), QPoint(500, 140)}, true, true);
  };
  // Answers the question with `button` when it comes, and says how often it came.
  int asked = 0;
  QString answer;
  // The question blocks inside the mouse click that raises it, so the test cannot answer it in
  // sequence. This timer keeps firing in the dialog's event loop and clicks there; `asked` is
  // therefore already raised when the click on the mode button returns. Declared after `asked` and
  // `answer`, it is destroyed before them.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* tip = qobject_cast<DrawClearTipWnd*>(w); tip && tip->isVisible()) {
        ++asked;
        tip->findChild<QPushButton*>(answer)->click();
      }
  });
  watch.start(20);

  draw();
  ASSERT_GT(strokes(), 0);
  const int drawn = strokes();
  answer = "pushButton_cancel";
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  // Waits beyond the delayed mode change, so that strokes cleared by that later step would be
  // noticed too.
  QTest::qWait(300);  // the mode change itself follows 100 ms later
  EXPECT_EQ(strokes(), drawn) << "strokes went although the question was declined";

  answer = "pushButton_ok";
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(strokes(), 0);

  hub.GetSettingsPresenter()->onDrawClearConfirmActive(false);
  // The accepted question emptied the canvas, so new strokes are needed to see the next clearing.
  draw();
  ASSERT_GT(strokes(), 0);
  QTest::mouseClick(mode, Qt::LeftButton);
  // Unchanged from before, so no question came, and the strokes are gone as soon as the click
  // returns.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(strokes(), 0);
}

}  // namespace
