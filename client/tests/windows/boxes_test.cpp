/*
 * Runs the message, choice, wait and update windows the way a user would and checks their results,
 * timers, texts and geometry. A ShowMessage call blocks until its box is closed, so each test
 * first registers a WhenModal callback, which receives the running box, inspects it and ends it;
 * the result is read after the call returns. Timers are found among the box's children by their
 * interval, 3000 ms for the automatic answer and n * 1000 ms for a time-out, and are restarted
 * with a short interval to save waiting. Tests of geometry create a ScreenSize before the window,
 * because sizes and fonts are already set when the constructor returns. The last tests cover
 * opening pages in a browser and placing windows over their owner.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <vector>

#include "BrowserPage.h"
#include "MessageChooseWnd.h"
#include "MessageExitTipWnd.h"
#include "MessageTipWnd.h"
#include "UpdateTipWnd.h"
#include "UserDialog.h"
#include "WaitWnd.h"
#include "WindowPlacement.h"
#include "test_util.h"

using corvane::testing::ScreenSize;
using corvane::testing::WhenModal;

namespace {

// Looks the child up by object name at any depth. Null if there is none, and most callers use the
// result unchecked, so a renamed button crashes the test instead of failing it.
QPushButton* Button(QWidget* w, const char* name) {
  return w->findChild<QPushButton*>(name);
}
QLabel* Label(QWidget* w, const char* name) {
  return w->findChild<QLabel*>(name);
}

// The box's active single-shot timers with the given interval.
QTimer* ActiveTimer(QObject* box, int intervalMs) {
  for (QTimer* t : box->findChildren<QTimer*>()) {
    // A stopped timer of the same interval does not count, so null also means "created but not
    // running".
    if (t->isActive() && t->interval() == intervalMs) return t;
  }
  return nullptr;
}

// ---- Message box ----

enum class End { kAccept, kReject, kClose, kEscape, kTimeout };

// Ends the running box `w` the way `end` says; the 5 s time-out is shortened.
void EndRun(QWidget* w, End end) {
  // Called from inside the run, through WhenModal. The ASSERTs leave only this function, not the
  // test that called it.
  switch (end) {
    case End::kAccept:
      Button(w, "pushButton_ok")->click();
      break;
    case End::kReject:
      Button(w, "pushButton_cancel")->click();
      break;
    case End::kClose:
      // click() works on a hidden button as well, so visibility has to be checked on its own.
      ASSERT_TRUE(Button(w, "button_Close")->isVisible());
      Button(w, "button_Close")->click();
      break;
    case End::kEscape:
      QTest::keyClick(w, Qt::Key_Escape);
      break;
    case End::kTimeout: {
      // Found only if the caller passed a time-out of 5 to ShowMessage. Restarting the box's own
      // timer keeps its connection, so the real time-out path runs, only sooner.
      QTimer* t = ActiveTimer(w, 5000);
      ASSERT_NE(t, nullptr);
      t->start(10);
      break;
    }
  }
}

TEST(MessageTipWnd, ResultForEachWayTheRunEnds) {
  const struct {
    End end;
    int result;
  } cases[] = {{End::kAccept, 1}, {End::kReject, 0}, {End::kClose, 0}, {End::kEscape, 0}, {End::kTimeout, 0}};
  for (const auto& c : cases) {
    MessageTipWnd box;
    // Stops the 3 s automatic answer, so that nothing but the chosen way can end the run.
    box.StopTimer();
    WhenModal([&](QWidget* w) { EndRun(w, c.end); });
    // The time-out is armed only for the case that needs it, and the last argument asks for the
    // close button, which EndRun expects to see for kClose.
    const int returned = box.ShowMessage("text", "title", "yes", "no", false, c.end == End::kTimeout ? 5 : 0,
                                         c.end == End::kClose);
    EXPECT_EQ(box.result(), c.result) << static_cast<int>(c.end);
    EXPECT_EQ(returned, c.result);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(ActiveTimer(&box, 5000), nullptr);  // a time-out never outlives its run
  }
}

TEST(MessageTipWnd, NoticeAcceptsItself3sAfterConstructionButAQuestionNever) {
  {
    // A notice (one button) shown at once, with a time-out of 20 s, is accepted at 3 s.
    QElapsedTimer clock;
    // Started before the box exists, because the 3 s count from its construction and not from
    // ShowMessage.
    clock.start();
    MessageTipWnd box;
    // No WhenModal here: nobody touches the box, so the call returns only when one of its timers
    // ends the run.
    box.ShowMessage("notice", "", "ok", "", true, 20);
    EXPECT_EQ(box.result(), 1);  // the 20 s time-out would have rejected it
    EXPECT_GE(clock.elapsed(), 2800);
  }
  {
    MessageTipWnd box;  // timer not stopped by the caller
    // Starts as true so that the test fails if the callback is never reached.
    bool autoAcceptRunning = true;
    WhenModal([&](QWidget* w) {
      autoAcceptRunning = ActiveTimer(w, 3000) != nullptr;
      Button(w, "pushButton_cancel")->click();
    });
    box.ShowMessage("question?", "", "yes", "no", false);
    EXPECT_FALSE(autoAcceptRunning);
    EXPECT_EQ(box.result(), 0);
  }
}

TEST(MessageTipWnd, AutoAcceptWhileHiddenLeavesTheNextRunUnanswered) {
  MessageTipWnd box;  // kept for reuse, its timer never stopped
  QSignalSpy accepted(&box, &QDialog::accepted);
  QTimer* autoAccept = ActiveTimer(&box, 3000);
  ASSERT_NE(autoAccept, nullptr);
  // Replaces the remaining 3 s by the next pass of the event loop; accepted.wait() below runs that
  // loop.
  autoAccept->start(0);  // falls due before the box is ever shown
  ASSERT_TRUE(accepted.wait(5000));
  EXPECT_EQ(box.result(), 1);
  EXPECT_FALSE(box.isVisible());
  WhenModal([](QWidget* w) { Button(w, "pushButton_cancel")->click(); });
  // The result of 1 left over from the hidden accept must not leak into this run, and the count
  // below shows that no second accept came.
  EXPECT_EQ(box.ShowMessage("question?", "", "yes", "no", false), 0);
  EXPECT_EQ(accepted.count(), 1);
}

TEST(MessageTipWnd, SingleButtonLayoutAndItsUndo) {
  ScreenSize screen(1920, 1080);
  MessageTipWnd box;
  box.StopTimer();
  WhenModal([&](QWidget* w) {
    EXPECT_FALSE(Button(w, "pushButton_cancel")->isVisible());
    EXPECT_FALSE(Button(w, "button_Close")->isVisible());
    // At 1920x1080 the scale factor is 1, so these are design units. The single button takes the
    // room of both: its right edge, 20 + 400 = 420, is also that of the narrow button in the next
    // run, 230 + 190.
    EXPECT_EQ(Button(w, "pushButton_ok")->geometry(), QRect(20, 180, 400, 60));
    EXPECT_TRUE(Button(w, "pushButton_ok")->styleSheet().contains("rgba(30,71,106,1)"));
    EXPECT_EQ(Button(w, "pushButton_ok")->text(), "OK");
    // The cancel button receives its text even while it is hidden.
    EXPECT_EQ(Button(w, "pushButton_cancel")->text(), "hidden");
    Button(w, "pushButton_ok")->click();
  });
  box.ShowMessage("notice", "title", "OK", "hidden", true);
  EXPECT_EQ(box.result(), 1);
  // The same box asked a question next shows both buttons again.
  WhenModal([&](QWidget* w) {
    EXPECT_TRUE(Button(w, "pushButton_cancel")->isVisible());
    EXPECT_EQ(Button(w, "pushButton_ok")->geometry(), QRect(230, 180, 190, 60));
    Button(w, "pushButton_cancel")->click();
  });
  box.ShowMessage("question?", "", "yes", "no", false);
  EXPECT_EQ(box.result(), 0);
}

// Texts that came from the server or from people are shown as they are, never as markup.
TEST(MessageTipWnd, TitleAndTextAreShownAsTyped) {
  ScreenSize screen(1920, 1080);
  MessageTipWnd box;
  box.StopTimer();
  WhenModal([&](QWidget* w) {
    for (const char* name : {"label_title", "label_tip"}) {
      auto* label = w->findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr) << name;
      // The format is checked as well as the text, because text() returns the raw string even when
      // the label would render it as markup.
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(w->findChild<QLabel*>("label_tip")->text(), "<b>Eve</b> left");
    Button(w, "pushButton_ok")->click();
  });
  box.ShowMessage("<b>Eve</b> left", "<font size=7>t</font>", "OK", "", true);
}

// The longest titles the client gives its boxes stand on one line, whole.
TEST(MessageTipWnd, LongTitlesFitOnOneLine) {
  for (QSize size : {QSize(1920, 1080), QSize(1366, 768)}) {
    ScreenSize screen(size.width(), size.height());
    for (const char* title : {"进入房间失败提示", "音频设备初始化提示"}) {
      MessageTipWnd box;
      box.StopTimer();
      WhenModal([&](QWidget* w) {
        auto* label = w->findChild<QLabel*>("label_title");
        ASSERT_NE(label, nullptr);
        // Style sheet fonts take effect only when a widget is polished; without this the metrics
        // could be those of the default font.
        label->ensurePolished();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << title << " at " << size.width() << "x" << size.height();
        Button(w, "pushButton_ok")->click();
      });
      box.ShowMessage("text", QString::fromUtf8(title), "OK", "", true);
    }
  }
}

TEST(MessageTipWnd, GeometryFollowsTheScreen) {
  // Width and x follow the horizontal factor, height and y the vertical one, and each value is cut
  // to an integer after scaling. At 1280x1024, 460 * 1280 / 1920 = 306.67 gives 306, and 730 *
  // 1280 / 1920 = 486.67 gives 486; centring the already cut width would give 487. The font
  // follows the horizontal factor: 18 * 1366 / 1920 = 12.8062.
  const struct {
    int w, h;
    QRect frame;
    QString font;
  } cases[] = {{1920, 1080, QRect(730, 400, 460, 280), "18"},
               {1366, 768, QRect(519, 284, 327, 199), "12.8062"},
               {1280, 1024, QRect(486, 379, 306, 265), "12"}};
  for (const auto& c : cases) {
    ScreenSize screen(c.w, c.h);
    MessageTipWnd box;
    box.StopTimer();
    EXPECT_TRUE(Label(&box, "label_tip")->styleSheet().contains("font-size:" + c.font + "px"));
    WhenModal([&](QWidget* w) {
      EXPECT_EQ(w->geometry(), c.frame) << c.w;
      EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
      Button(w, "pushButton_ok")->click();
    });
    box.ShowMessage("t", "", "a", "b", false);
  }
}

TEST(MessageTipWnd, ShownForAnotherThreadThroughABlockingQueuedCall) {
  MessageTipWnd box;
  QSignalSpy accepted(&box, &QDialog::accepted);
  // Registered in the main thread, where the box lives and where its run will take place.
  WhenModal([](QWidget* w) { Button(w, "pushButton_ok")->click(); });
  QThread thread;
  QObject worker;
  // Makes the lambda below run in `thread`. A blocking queued call made from the box's own thread
  // would wait for itself forever.
  worker.moveToThread(&thread);
  QObject::connect(&thread, &QThread::started, &worker, [&box, &thread] {
    // The call goes by name, so ShowMessage must stay invokable with exactly these six argument
    // types; a mismatch shows only at run time.
    QMetaObject::invokeMethod(&box, "ShowMessage", Qt::BlockingQueuedConnection,
                              Q_ARG(QString, "from a thread"), Q_ARG(QString, ""), Q_ARG(QString, "ok"),
                              Q_ARG(QString, "no"), Q_ARG(bool, false), Q_ARG(int, 0));
    thread.quit();
  });
  thread.start();
  // This wait runs the main event loop, which delivers the queued call and so opens the box. A
  // plain thread.wait() here would deadlock, with each thread waiting for the other.
  QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
  thread.wait();
  EXPECT_EQ(accepted.count(), 1);
}

// A time-out of n seconds arms an n-second timer for the run; 0 (or less) arms none.
TEST(MessageBoxes, ATimeOutOfOneSecondIsATimeOut) {
  for (int n : {-1, 0, 1, 2}) {
    SCOPED_TRACE(n);
    std::vector<int> armed;  // intervals of the timers running while the box is up
    // Leaves out the 3000 ms automatic answer. The longest time-out tried is 2000 ms, so no real
    // time-out is lost by that.
    auto look = [&armed](QWidget* w) {
      for (QTimer* t : w->findChildren<QTimer*>())
        if (t->isActive() && t->interval() != 3000) armed.push_back(t->interval());
      Button(w, "pushButton_cancel")->click();
    };
    // Comparing the whole list also shows that no other timer runs beside the time-out.
    const std::vector<int> expected = n > 0 ? std::vector<int>{n * 1000} : std::vector<int>{};
    {
      MessageTipWnd box;
      box.StopTimer();
      WhenModal(look);
      box.ShowMessage("text", "title", "yes", "no", false, n);
      EXPECT_EQ(armed, expected) << "MessageTipWnd";
    }
    // `look` only appends, so the list has to be emptied before the next box.
    armed.clear();
    {
      MessageExitTipWnd box;
      WhenModal(look);
      box.ShowMessage("text", "yes", "no", n);
      EXPECT_EQ(armed, expected) << "MessageExitTipWnd";
    }
    armed.clear();
    {
      UpdateTipWnd prompt;
      prompt.SetExitHandler([](int) {});
      WhenModal(look);
      prompt.ShowMessage("text", n);
      EXPECT_EQ(armed, expected) << "UpdateTipWnd";
    }
  }
}

// ---- Exit confirmation box ----

TEST(MessageExitTipWnd, ResultForEachWayTheRunEnds) {
  // The same five ways as for MessageTipWnd, but here a time-out counts as yes (1), where the
  // message box gives 0. The close button is visible without being asked for.
  const struct {
    End end;
    int result;
  } cases[] = {{End::kAccept, 1}, {End::kReject, 0}, {End::kClose, 0}, {End::kEscape, 0}, {End::kTimeout, 1}};
  for (const auto& c : cases) {
    MessageExitTipWnd box;
    box.StopTimer();
    EXPECT_EQ(Button(&box, "pushButton_ok")->text(), QString::fromUtf8("结束会议"));
    WhenModal([&](QWidget* w) { EndRun(w, c.end); });
    EXPECT_EQ(box.ShowMessage(QString::fromUtf8("确认要退出吗?"), QString::fromUtf8("确定"),
                              QString::fromUtf8("取消"), c.end == End::kTimeout ? 5 : 0),
              c.result)
        << static_cast<int>(c.end);
    EXPECT_EQ(box.result(), c.result);
  }
}

TEST(MessageExitTipWnd, NeverAcceptsItselfWhileShownAndIsCentred) {
  ScreenSize screen(1366, 768);
  MessageExitTipWnd box;  // the caller forgot StopTimer
  WhenModal([&](QWidget* w) {
    // ShowMessage itself has to stop the automatic answer, since the caller did not.
    EXPECT_EQ(ActiveTimer(w, 3000), nullptr);
    // The same design frame as the message box, 460x280, scaled to this screen.
    EXPECT_EQ(w->geometry(), QRect(519, 284, 327, 199));
    EXPECT_EQ(Label(w, "label_tip")->height(), 17);  // one line high: 24 design units
    Button(w, "pushButton_cancel")->click();
  });
  box.ShowMessage("?", "yes", "no");
  EXPECT_EQ(box.result(), 0);
}

// ---- Choice box ----

TEST(MessageChooseWnd, ChoicesFollowTheClicksAndConfirm) {
  MessageChooseWnd box;
  box.StopTimer();
  box.SetPushFlashEnabled(true);
  box.SetPrivacyPermEnabled(true);
  WhenModal([](QWidget* w) {
    // Each click toggles its choice: one click on the first option gives true, two on the second
    // give false again.
    Button(w, "pushButton_ok")->click();
    Button(w, "pushButton_ok_2")->click();
    Button(w, "pushButton_ok_2")->click();
    Button(w, "pushButton_comfirm")->click();
  });
  box.ShowMessage("", "", "");
  EXPECT_EQ(box.result(), 1);
  EXPECT_TRUE(box.IsPushFlash());
  EXPECT_FALSE(box.IsPrivacyPerm());

  // Nothing clicked: both false.
  MessageChooseWnd plain;
  plain.StopTimer();
  WhenModal([](QWidget* w) { Button(w, "pushButton_comfirm")->click(); });
  plain.ShowMessage("", "", "");
  EXPECT_EQ(plain.result(), 1);
  EXPECT_FALSE(plain.IsPushFlash());
  EXPECT_FALSE(plain.IsPrivacyPerm());
}

TEST(MessageChooseWnd, DisabledOptionCannotBeChosenAndCheckedIsNotChosen) {
  MessageChooseWnd box;
  box.StopTimer();
  box.SetPushFlashTip(QString::fromUtf8("无浏览器观看权限"));
  box.SetPushFlashChecked(false);
  box.SetPushFlashEnabled(false);
  // Three separate things are set for an option: whether it can be clicked, how its button looks
  // (Checked) and the answer that is reported (Flag).
  box.SetPushFlashFlag(false);
  EXPECT_FALSE(Button(&box, "pushButton_ok")->isEnabled());
  EXPECT_TRUE(Label(&box, "label_tip")->styleSheet().contains("grey"));
  EXPECT_EQ(Label(&box, "label_tip")->text(), QString::fromUtf8("无浏览器观看权限"));
  box.SetPushFlashEnabled(true);
  EXPECT_TRUE(Button(&box, "pushButton_ok")->isEnabled());
  EXPECT_TRUE(Label(&box, "label_tip")->styleSheet().contains("grey"));  // the label stays grey
  box.SetPrivacyPermChecked(true);
  EXPECT_TRUE(Button(&box, "pushButton_ok_2")->isChecked());
  // A checked button alone does not change the answer; only the flag or a click does.
  EXPECT_FALSE(box.IsPrivacyPerm());
  box.SetPrivacyPermFlag(true);
  EXPECT_TRUE(box.IsPrivacyPerm());

  box.SetPushFlashEnabled(false);
  WhenModal([](QWidget* w) {
    QTest::mouseClick(Button(w, "pushButton_ok"), Qt::LeftButton);  // ignored: disabled
    Button(w, "pushButton_close")->click();
  });
  box.ShowMessage("", "", "");
  EXPECT_EQ(box.result(), 0);
  EXPECT_FALSE(box.IsPushFlash());
  EXPECT_TRUE(box.IsPrivacyPerm());  // kept by the close
}

TEST(MessageChooseWnd, EscapeAndAutoCloseGiveZero) {
  MessageChooseWnd box;
  box.StopTimer();
  WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  box.ShowMessage("", "", "");
  EXPECT_EQ(box.result(), 0);

  MessageChooseWnd unattended;  // timer running
  // The automatic close ends the run without either signal, so code that listens only to accepted
  // or rejected would not hear of it.
  QSignalSpy accepted(&unattended, &QDialog::accepted);
  QSignalSpy rejected(&unattended, &QDialog::rejected);
  WhenModal([](QWidget* w) {
    if (QTimer* t = ActiveTimer(w, 3000)) {
      // Shortens the 3 s wait but leaves the box's own handler in place.
      t->start(10);
    } else {
      ADD_FAILURE() << "the auto-close is not armed";
      // Hiding a modal dialog ends its run, so a missing timer fails the test instead of hanging
      // it.
      w->hide();
    }
  });
  unattended.ShowMessage("", "", "");
  EXPECT_EQ(unattended.result(), 0);
  EXPECT_EQ(accepted.count() + rejected.count(), 0);
}

TEST(MessageChooseWnd, GeometryUsesTheHorizontalFactor) {
  // Unlike the message box, height follows the horizontal factor too: at 1280x1024, 310 * 1280 /
  // 1920 = 206.67 gives 206. At 1920x1200 the size stays 500x310 and only y changes, (1200 - 310)
  // / 2 = 445.
  const struct {
    int w, h;
    QRect frame;
  } cases[] = {{1920, 1080, QRect(710, 385, 500, 310)},
               {1366, 768, QRect(505, 273, 355, 220)},
               {1280, 1024, QRect(473, 408, 333, 206)},
               {1920, 1200, QRect(710, 445, 500, 310)}};
  for (const auto& c : cases) {
    ScreenSize screen(c.w, c.h);
    MessageChooseWnd box;
    box.StopTimer();
    WhenModal([&](QWidget* w) {
      EXPECT_EQ(w->geometry(), c.frame) << c.w << "x" << c.h;
      Button(w, "pushButton_comfirm")->click();
    });
    box.ShowMessage("", "", "");
  }
  ScreenSize screen(1280, 1024);
  MessageChooseWnd box;
  EXPECT_TRUE(Label(&box, "label_2")->styleSheet().contains("font-size:14.6667px"));
  // Radii scale with the box like its fonts.
  EXPECT_TRUE(box.styleSheet().contains("border-radius:4px"));
  EXPECT_TRUE(box.findChild<QWidget*>("widget")->styleSheet().contains("border-radius:4px"));
  ScreenSize small(1366, 768);
  MessageChooseWnd smallBox;
  // A design radius of 6 fits both screens: 6 * 1280 / 1920 = 4 and 6 * 1366 / 1920 = 4.26875.
  // Radii are not cut to integers.
  EXPECT_TRUE(smallBox.styleSheet().contains("border-radius:4.26875px"));
}

// ---- Wait window ----

TEST(WaitWnd, FormatsTheWaitedTime) {
  // Hours, minutes and seconds without leading zeros. Hours do not wrap at a day: 90061 = 25 *
  // 3600 + 60 + 1.
  const struct {
    int n;
    const char* text;
  } cases[] = {{0, "0:0:0"},      {5, "0:0:5"},    {59, "0:0:59"},  {60, "0:1:0"},    {65, "0:1:5"},
               {3599, "0:59:59"}, {3600, "1:0:0"}, {3725, "1:2:5"}, {90061, "25:1:1"}};
  for (const auto& c : cases)
    EXPECT_EQ(WaitWnd::FormatElapsed(c.n), c.text) << c.n;
}

TEST(WaitWnd, TicksShowCodeAndTimeAndExitOnlySignals) {
  WaitWnd wnd;
  EXPECT_EQ(Label(&wnd, "label_timer")->text(), "test");
  EXPECT_TRUE(Label(&wnd, "label_meetingcode")->text().isEmpty());
  EXPECT_EQ(Label(&wnd, "label_tip")->text(), QString::fromUtf8("尚未开启"));
  // The window has not been shown, so isVisible() would be false for every child; isVisibleTo()
  // tells whether this button is hidden itself.
  EXPECT_FALSE(Button(&wnd, "pushButton_comeback")->isVisibleTo(&wnd));
  wnd.SetZovavirCode("00012345678");
  EXPECT_TRUE(Label(&wnd, "label_meetingcode")->text().isEmpty());  // shown from the next tick on
  // Waits for a real tick of the window's own timer, which runs although the window is not shown.
  QTRY_COMPARE_WITH_TIMEOUT(Label(&wnd, "label_timer")->text(), QString::fromUtf8("等待时间:0:0:1"), 3000);
  EXPECT_EQ(Label(&wnd, "label_meetingcode")->text(), "00012345678");
  // Stands for one more tick. From here to exec() no event loop runs, so no real tick can slip in
  // between and spoil the counts.
  wnd.timerUpdate();
  EXPECT_EQ(Label(&wnd, "label_timer")->text(), QString::fromUtf8("等待时间:0:0:2"));
  wnd.SetZovavirCode("");  // a new wait counts from zero and empties the code at the next tick
  EXPECT_EQ(Label(&wnd, "label_timer")->text(), QString::fromUtf8("等待时间:0:0:0"));
  wnd.timerUpdate();
  EXPECT_EQ(Label(&wnd, "label_timer")->text(), QString::fromUtf8("等待时间:0:0:1"));
  EXPECT_TRUE(Label(&wnd, "label_meetingcode")->text().isEmpty());

  QSignalSpy exits(&wnd, &WaitWnd::exit);
  QSignalSpy comebacks(&wnd, &WaitWnd::comeback);
  WhenModal([](QWidget* w) {
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    Button(w, "pushButton_exit")->click();
    Button(w, "pushButton_exit")->click();
    EXPECT_TRUE(w->isVisible());
    // The exit button leaves closing to the listener, so the run has to be ended from outside.
    static_cast<QDialog*>(w)->reject();  // the meeting started
  });
  wnd.exec();
  EXPECT_EQ(exits.count(), 2);
  // Called directly, because the button that belongs to it is hidden.
  wnd.onComeBackClicked();
  EXPECT_EQ(comebacks.count(), 1);
}

// While the hub connects: the code, "正在连接" and the time at once, in the middle of the screen; a
// wait for a meeting afterwards is the corner window again.
TEST(WaitWnd, ConnectingShowsAtOnceInTheMiddleAndAWaitGivesTheCornerBack) {
  ScreenSize screen(1920, 1080);
  WaitWnd wnd;
  // Code and time appear without waiting for a tick, unlike after SetZovavirCode.
  wnd.SetConnecting("00012345678");
  EXPECT_EQ(Label(&wnd, "label_meetingcode")->text(), "00012345678");
  EXPECT_EQ(Label(&wnd, "label_tip")->text(), QString::fromUtf8("正在连接"));
  EXPECT_EQ(Label(&wnd, "label_timer")->text(), QString::fromUtf8("等待时间:0:0:0"));
  EXPECT_EQ(wnd.geometry(), QRect((1920 - 201) / 2, (1080 - 131) / 2, 201, 131));
  wnd.SetZovavirCode("00087654321");
  EXPECT_EQ(Label(&wnd, "label_tip")->text(), QString::fromUtf8("尚未开启"));
  // Back in the corner, 10 pixels from both edges: 1920 - 201 - 10 = 1709 and 1080 - 131 - 10 =
  // 939.
  EXPECT_EQ(wnd.geometry(), QRect(1709, 939, 201, 131));
}

TEST(WaitWnd, SitsInTheBottomRightCorner) {
  {
    ScreenSize screen(1920, 1080);
    WaitWnd wnd;
    EXPECT_EQ(wnd.geometry(), QRect(1709, 939, 201, 131));
  }
  {
    ScreenSize screen(1366, 768);
    WaitWnd wnd;
    // 1366 / 1920 is slightly larger than 768 / 1080 and decides the width: 201 * 0.71146 = 143.0,
    // where the vertical factor would give 142.9, cut to 142.
    EXPECT_EQ(wnd.size(), QSize(143, 93));
    EXPECT_EQ(wnd.pos(), QPoint(1366 - 143 - 10, 768 - 93 - 10));
  }
  // The larger of the two factors scales both sides: 1200 / 1080 here, 2560 / 1920 below.
  {
    ScreenSize screen(1920, 1200);
    WaitWnd wnd;
    // 201 * 1200 / 1080 = 223.3 and 131 * 1200 / 1080 = 145.6, both cut.
    EXPECT_EQ(wnd.size(), QSize(223, 145));
    EXPECT_EQ(Button(&wnd, "pushButton_exit")->geometry(), QRect(83, 11, 55, 25));
  }
  {
    ScreenSize screen(2560, 1080);
    WaitWnd wnd;
    EXPECT_EQ(wnd.size(), QSize(268, 174));
  }
}

TEST(WaitWnd, CodeNoticeAndTimeFitTheirBoxesAtBothScreenSizes) {
  for (const QSize size : {QSize(1920, 1080), QSize(1366, 768), QSize(1280, 720)}) {
    SCOPED_TRACE(size.width());
    ScreenSize screen(size.width(), size.height());
    WaitWnd wnd;
    wnd.SetZovavirCode("00012345678");
    QLabel* code = Label(&wnd, "label_meetingcode");
    QLabel* tip = Label(&wnd, "label_tip");
    QLabel* timer = Label(&wnd, "label_timer");
    // geometry() is relative to the parent, so the containment check further down needs this
    // rectangle in the same coordinates.
    const QRect area = code->parentWidget()->rect();
    auto fits = [](QLabel* l, const QString& text) {
      const QFontMetrics fm = l->fontMetrics();
      EXPECT_LE(fm.horizontalAdvance(text), l->contentsRect().width()) << qPrintable(text);
      EXPECT_LE(fm.height(), l->contentsRect().height()) << qPrintable(text);
    };
    // The ticks add up over the passes: 1, then 1 + 58 = 59, then 59 + 3540 = 3599 seconds.
    for (int ticks : {1, 58, 3540}) {  // 0:0:1, 0:0:59, 0:59:59
      for (int i = 0; i < ticks; ++i)
        wnd.timerUpdate();
      fits(timer, timer->text());
    }
    EXPECT_EQ(timer->text(), QString::fromUtf8("等待时间:0:59:59"));
    // Measured as text only; getting there by ticks would take 359999 of them.
    fits(timer, QString::fromUtf8("等待时间:99:59:59"));
    fits(code, code->text());
    fits(tip, tip->text());
    for (QLabel* l : {code, tip, timer})
      EXPECT_TRUE(area.contains(l->geometry())) << qPrintable(l->objectName());
    // bottom() is the last row inside a rectangle, so equality still lets neighbouring labels
    // share one row.
    EXPECT_LE(code->geometry().bottom(), tip->geometry().top());
    EXPECT_LE(tip->geometry().bottom(), timer->geometry().top());
    EXPECT_EQ(tip->geometry().center().x(), timer->geometry().center().x());
  }
}

// ---- Update prompt ----

TEST(UpdateTipWnd, IgnoreRejectsAndAPromptWithoutTimeOutStaysOpen) {
  UpdateTipWnd prompt;
  int exits = 0;
  prompt.SetExitHandler([&exits](int) { ++exits; });
  WhenModal([](QWidget* w) {
    // A prompt called without a time-out must not arm a timer of 0 ms, which would close it at
    // once.
    EXPECT_TRUE(ActiveTimer(w, 0) == nullptr);
    // Runs inside the prompt's own event loop, so the check sees the prompt after it has been up
    // for a while.
    QTimer::singleShot(200, w, [w] {
      EXPECT_TRUE(w->isVisible());  // still there after 200 ms
      Button(w, "pushButton_cancel")->click();
    });
  });
  EXPECT_EQ(prompt.ShowMessage(QString::fromUtf8("发现新版本，要更新吗?")), 0);
  EXPECT_EQ(exits, 0);
  // Reused, with a time-out: closes itself, rejected.
  WhenModal([](QWidget* w) {
    QTimer* t = ActiveTimer(w, 5000);
    ASSERT_NE(t, nullptr);
    // Nothing is clicked in this run; the shortened time-out alone ends it.
    t->start(10);
  });
  EXPECT_EQ(prompt.ShowMessage("again", 5), 0);
  EXPECT_EQ(prompt.size(), QSize(449, 204));
  EXPECT_EQ(prompt.windowType(), Qt::ToolTip);
}

TEST(UpdateTipWnd, ButtonsAndMarginsScaleHorizontally) {
  // The two factors differ clearly here, 1280 / 1920 = 0.667 against 1024 / 1080 = 0.948, so the
  // wrong one would show.
  ScreenSize screen(1280, 1024);
  UpdateTipWnd prompt;
  EXPECT_EQ(Button(&prompt, "pushButton_update")->maximumSize(), QSize(53, 17));
  EXPECT_EQ(prompt.layout()->contentsMargins(), QMargins(24, 25, 24, 20));
  // The prompt itself keeps its size on this screen; only what is inside it scales.
  EXPECT_EQ(prompt.size(), QSize(449, 204));
}

TEST(UpdateTipWnd, MissingUpdaterIsReportedAndTheClientKeepsRunning) {
  UpdateTipWnd prompt;
  prompt.SetUpdaterPath("/nonexistent/Renfal");
  int exits = 0;
  prompt.SetExitHandler([&exits](int) { ++exits; });
  bool reported = false;
  WhenModal([&](QWidget* w) {
    // Registered before the click on the update button, because that click returns only after the
    // error box it opens has been closed.
    WhenModal([&](QWidget* box) {
      reported =
          box != w && box->findChild<QLabel*>("label_tip")->text() == QString::fromUtf8("无法启动升级程序");
      Button(box, "pushButton_ok")->click();
      // Posted instead of clicked at once, so that the error box can finish its run before the
      // prompt below it is cancelled.
      QTimer::singleShot(0, w, [w] { Button(w, "pushButton_cancel")->click(); });
    });
    Button(w, "pushButton_update")->click();
  });
  // The prompt is still usable after the failed start and ends by its cancel button, without the
  // exit handler having been called.
  EXPECT_EQ(prompt.ShowMessage("update?"), 0);
  EXPECT_TRUE(reported);
  EXPECT_EQ(exits, 0);
}

TEST(UpdateTipWnd, UpdaterOutlivesTheClient) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString stub = dir.filePath("Renfal");
  const QString marker = dir.filePath("marker");
  {
    // The block closes the file before it is run; Linux refuses to execute a file that is still
    // open for writing.
    QFile f(stub);
    // The stub looks for `go` by a relative name, so it can only end early if it was started in
    // its own folder. It writes to marker.tmp and renames it, so the test never reads a
    // half-written marker.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The stub waits (at most 30 s) until the test lets it go, after the client has ended: the
    // marker then proves that the updater was still running.
    f.write(
        "#!/bin/sh\ni=0\nwhile [ ! -f go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        "{ pwd; echo \"$#\"; } > marker.tmp && mv marker.tmp marker\n");
  }
  QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcess client;
  // Errors of the client go straight to the test's own output, while its standard output is kept
  // for the check below.
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(CORVANE_UPDATE_PROBE, {stub});
  // Must return while the stub is still looping; a client that waited for its updater would run
  // into these 10 s.
  ASSERT_TRUE(client.waitForFinished(10000));
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);
  EXPECT_TRUE(client.readAllStandardOutput().contains("updater started"));
  EXPECT_FALSE(QFile::exists(marker));
  {
    QFile go(dir.filePath("go"));  // the client has ended; now the updater may finish
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
  }
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
  QFile m(marker);
  ASSERT_TRUE(m.open(QIODevice::ReadOnly));
  // The first line is the stub's working folder, the second its argument count. value() gives an
  // empty entry for a missing line, so a short marker fails the checks without a crash.
  const QList<QByteArray> lines = m.readAll().split('\n');
  // Canonical paths, because the temporary folder may be reached through a symbolic link.
  EXPECT_EQ(QDir(QString::fromUtf8(lines.value(0))).canonicalPath(), QDir(dir.path()).canonicalPath());
  EXPECT_EQ(lines.value(1), "0");  // no arguments
}

}  // namespace

// A page the desktop cannot open: the user is told, and the address (which may carry the session
// token) reaches neither standard output nor standard error. Addresses other than web and mail
// ones are refused without asking the desktop.
TEST(BrowserPage, WithoutABrowserTheUserIsToldAndTheTokenStaysOutOfTheLog) {
  QTemporaryDir empty;
  const QByteArray path = qgetenv("PATH");
  const QByteArray browser = qgetenv("BROWSER");
  // With an empty folder as the only search path and no BROWSER, no helper program can be found by
  // name to open the page.
  qputenv("PATH", empty.path().toUtf8());
  qunsetenv("BROWSER");
  QString told;
  // OpenInBrowser does not return before the message is answered, so the answer has to be arranged
  // first.
  WhenModal([&](QWidget* w) {
    told = Label(w, "label_tip")->text();
    Button(w, "pushButton_ok")->click();
  });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool opened = corvane::ui::OpenInBrowser(
      QUrl("http://127.0.0.1:9/account/index.html?token=SECRET-TOKEN-42"), nullptr);
  // Both captures end before the first EXPECT, so that failure messages reach the real output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  qputenv("PATH", path);
  // qgetenv gives a null array for an unset variable; putting that back would leave BROWSER set
  // but empty.
  if (!browser.isNull()) qputenv("BROWSER", browser);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(told.contains(QString::fromUtf8("浏览器"))) << told.toStdString();
  EXPECT_EQ(out.find("SECRET-TOKEN-42"), std::string::npos) << out;
  EXPECT_EQ(err.find("SECRET-TOKEN-42"), std::string::npos) << err;

  bool asked = false;
  WhenModal(
      [&](QWidget* w) {
        asked = true;
        Button(w, "pushButton_ok")->click();
      },
      300);
  // PATH is restored by now, so this refusal comes from the kind of address and not from a missing
  // browser.
  EXPECT_FALSE(corvane::ui::OpenInBrowser(QUrl("file:///etc/passwd"), nullptr));
  // The callback can only run from an event loop, so the loop is kept going for a while before
  // `asked` is read.
  QTest::qWait(400);
  EXPECT_FALSE(asked);
}

// Pop-ups are centred on the window they belong to (on the screen without one), and a modal
// dialog made before its owner comes to the front when its run starts.
TEST(WindowPlacement, CentredOnTheOwnerAndModalDialogsRaised) {
  QWidget owner;
  owner.setGeometry(100, 200, 800, 600);
  QWidget popup(nullptr, Qt::Window | Qt::FramelessWindowHint);
  popup.resize(200, 100);
  corvane::ui::CentreOn(&popup, &owner);
  // The owner's centre is (499, 499), which puts the 200x100 popup at (400, 450).
  EXPECT_EQ(popup.geometry().center(), owner.frameGeometry().center());
  corvane::ui::CentreOn(&popup, nullptr);
  EXPECT_EQ(popup.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());

  UserDialog dialog;  // made first: lower in the stacking order
  dialog.resize(300, 200);
  QWidget home;
  home.resize(400, 300);
  home.show();
  bool onTop = false;
  WhenModal([&](QWidget* w) {
    // Raising and activating a window goes through the X server, so the dialog gets a moment
    // before the check.
    QTest::qWait(50);
    onTop = w == &dialog && QApplication::activeWindow() == &dialog;
    dialog.reject();
  });
  // Only places the dialog; it was created without a parent, so Qt has no reason of its own to
  // keep it above `home`.
  corvane::ui::CentreOn(&dialog, &home);
  dialog.exec();
  EXPECT_TRUE(onTop);
}
