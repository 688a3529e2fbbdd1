/*
 * Drives UserDialog and a few small widgets with hand-made mouse, key and focus events, then
 * checks position, visibility, signals and pixels. The mouse and focus events go through
 * QApplication::sendEvent, which returns only after the event has been handled, so a check can
 * stand right behind it. Each test builds its own widgets and shares no state with the next. Where
 * a dialog runs modally, the callback that ends the run is registered before exec(), since exec()
 * returns only once the dialog has closed.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "QMyEdit.h"
#include "QPlainWidget.h"
#include "TransparentTipWnd.h"
#include "UserDialog.h"
#include "WaitWnd.h"
#include "test_util.h"

namespace {

// Gives the tests a hand on the two popup pointers that UserDialog works with. Both popups are
// children of the dialog and are deleted with it.
class PopupDialog : public UserDialog {
 public:
  PopupDialog() {
    popup1 = new QWidget(this, Qt::Popup);
    popup2 = new QWidget(this, Qt::Popup);
    resize(300, 200);
  }
  // Null stands for a dialog without popups; the widgets themselves stay alive and can still be
  // shown.
  void SetPopups(bool on) {
    m_pPopup1 = on ? popup1 : nullptr;
    m_pPopup2 = on ? popup2 : nullptr;
  }
  QWidget* popup1;
  QWidget* popup2;
};

TEST(UserDialog, IsFramelessAndKeepsItsWindowType) {
  UserDialog dlg(nullptr, Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
  // windowType() masks the hints out, so this shows that the dialog type survives although the
  // constructor was handed a hint alone.
  EXPECT_EQ(dlg.windowType(), Qt::Dialog);
}

TEST(UserDialog, LeftDragKeepsThePointUnderThePointer) {
  PopupDialog dlg;
  dlg.move(100, 100);
  dlg.show();
  // The global point of the press is worked out from where the window really stands, so that it
  // agrees with the local (10, 10).
  const QPoint start = dlg.frameGeometry().topLeft();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(start + QPoint(10, 10)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &press);
  // Far off the screen: no clamping.
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(-500, 3000), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&dlg, &move);
  // The grip point is taken off the pointer: -500 - 10 = -510 and 3000 - 10 = 2990.
  EXPECT_EQ(dlg.pos(), QPoint(-510, 2990));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(-500, 3000), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &release);
  // This move still reports the left button as held, so the release alone must have ended the
  // drag.
  QMouseEvent after(QEvent::MouseMove, QPointF(10, 10), QPointF(0, 0), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&dlg, &after);
  EXPECT_EQ(dlg.pos(), QPoint(-510, 2990));
}

TEST(UserDialog, RightPressHidesPopupsButStartsNoDrag) {
  PopupDialog dlg;
  dlg.SetPopups(true);
  dlg.move(50, 50);
  dlg.show();
  dlg.popup1->show();
  dlg.popup2->show();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(55, 55), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &press);
  EXPECT_FALSE(dlg.popup1->isVisible());
  EXPECT_FALSE(dlg.popup2->isVisible());
  // Had the right press begun a drag, this move would put the dialog at (295, 295).
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(300, 300), Qt::NoButton, Qt::RightButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&dlg, &move);
  EXPECT_EQ(dlg.pos(), QPoint(50, 50));

  // Without popups a press only follows the drag rule.
  dlg.SetPopups(false);
  dlg.popup1->show();
  // The same press once more: popup1 is still a child of the dialog, but with the pointers null
  // nothing hides it.
  QApplication::sendEvent(&dlg, &press);
  EXPECT_TRUE(dlg.popup1->isVisible());
}

TEST(UserDialog, EscapeIsSwallowedAndReturnPressesTheDefaultButton) {
  UserDialog dlg;
  auto* layout = new QVBoxLayout(&dlg);
  auto* ok = new QPushButton("ok", &dlg);
  ok->setDefault(true);
  layout->addWidget(ok);
  QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
  QSignalSpy visible(&dlg, &UserDialog::visibleChanged);
  int escapes = 0;
  corvane::testing::WhenModal([&](QWidget* w) {
    QTest::keyClick(w, Qt::Key_Escape);
    // Read between the two keys, because Return closes the dialog and its visibility would then
    // say nothing about Escape.
    escapes = w->isVisible() ? 1 : 0;
    QTest::keyClick(w, Qt::Key_Return);
  });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_EQ(escapes, 1);  // still open after Escape
  // One change for the show and one for the hide. An ASSERT, since the lines below index both
  // entries.
  ASSERT_EQ(visible.count(), 2);
  EXPECT_TRUE(visible.at(0).at(0).toBool());
  EXPECT_FALSE(visible.at(1).at(0).toBool());
}

TEST(UserDialog, PressOnALabelDragsButAButtonKeepsItsPress) {
  WaitWnd wnd;
  wnd.move(100, 100);
  wnd.show();
  // Maps the global point at the time of the call, because the window moves between events. `held`
  // is the button state after the event, so a release passes Qt::NoButton.
  auto send = [](QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(target->mapFromGlobal(global)), QPointF(global),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  };
  QLabel* tip = wnd.findChild<QLabel*>("label_tip");
  const QPoint start = tip->mapToGlobal(QPoint(2, 2));
  // QLabel leaves the press unaccepted, so Qt passes it on to the parents and the window drags:
  // (100, 100) + (30, 40) = (130, 140).
  send(tip, QEvent::MouseButtonPress, start, Qt::LeftButton);
  send(tip, QEvent::MouseMove, start + QPoint(30, 40), Qt::LeftButton);
  EXPECT_EQ(wnd.pos(), QPoint(130, 140));
  send(tip, QEvent::MouseButtonRelease, start + QPoint(30, 40), Qt::NoButton);
  QPushButton* exit = wnd.findChild<QPushButton*>("pushButton_exit");
  const QPoint onButton = exit->mapToGlobal(QPoint(2, 2));
  // A button accepts its press, so it goes no further; a drag would have ended at (180, 190).
  send(exit, QEvent::MouseButtonPress, onButton, Qt::LeftButton);
  send(exit, QEvent::MouseMove, onButton + QPoint(50, 50), Qt::LeftButton);
  EXPECT_EQ(wnd.pos(), QPoint(130, 140));
  send(exit, QEvent::MouseButtonRelease, onButton, Qt::NoButton);
}

TEST(TransparentTipWnd, ClosesAndDeletesItself3000msAfterItsFirstShow) {
  // QPointer turns null when the window is deleted, which is what the wait below looks for.
  QPointer<TransparentTipWnd> tip = new TransparentTipWnd;
  EXPECT_EQ(tip->palette().color(QPalette::Window), QColor(0, 0, 0, 204));
  EXPECT_TRUE(tip->autoFillBackground());
  EXPECT_TRUE(tip->windowFlags() & Qt::FramelessWindowHint);
  QElapsedTimer clock;
  clock.start();
  tip->show();
  QTest::qWait(1000);
  tip->hide();
  tip->show();  // a second show arms one more close, the first still falls due at 3000 ms
  QTRY_VERIFY_WITH_TIMEOUT(tip.isNull(), 5000);
  EXPECT_GE(clock.elapsed(), 2900);
  // Had the second show restarted the first countdown, the close would come at about 4000 ms,
  // beyond this bound.
  EXPECT_LT(clock.elapsed(), 3900);
}

TEST(QPlainWidget, PaintsItsStyleSheetBackgroundOnly) {
  QPlainWidget w;
  // Qt keeps the opacity in 255 steps, so 0.99 reads back as 252 / 255, about 0.988; hence the
  // tolerance.
  EXPECT_NEAR(w.windowOpacity(), 0.99, 0.005);
  w.resize(40, 40);
  w.setObjectName("plain");
  auto paint = [&w] {
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // Without DrawWindowBackground only what the widget paints itself lands in the transparent
    // image, so alpha tells painted from unpainted.
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
  };
  const QImage bare = paint();
  w.setStyleSheet("QWidget#plain{background:#000000;border-radius:8px;}");
  const QImage styled = paint();
  // QColor made from a pixel drops the alpha, and a transparent pixel would pass as black too; the
  // alpha check below settles it.
  EXPECT_EQ(QColor(styled.pixel(20, 20)), QColor(Qt::black));
  EXPECT_LT(qAlpha(styled.pixel(0, 0)), 128);  // the rounded corner stays unpainted
  EXPECT_EQ(qAlpha(styled.pixel(20, 20)), 255);
  EXPECT_EQ(qAlpha(bare.pixel(20, 20)), 0);  // nothing of its own without a sheet
}

TEST(QMyEdit, LeftPressSignalsBeforeTheEditHandlesIt) {
  QWidget host;
  auto* edit = new QMyEdit(&host);
  auto* other = new QLineEdit(&host);
  other->move(0, 40);
  host.show();
  QApplication::setActiveWindow(&host);
  QSignalSpy clicked(edit, &QMyEdit::LineEditClicked);
  QSignalSpy focus(edit, &QMyEdit::focussed);
  edit->setText("abcdef");
  auto send = [edit](QEvent::Type type, Qt::MouseButton button) {
    QMouseEvent e(type, QPointF(2, 5), QPointF(2, 5), button, button, Qt::NoModifier);
    QApplication::sendEvent(edit, &e);
  };
  send(QEvent::MouseButtonPress, Qt::RightButton);
  send(QEvent::MouseButtonPress, Qt::MiddleButton);
  EXPECT_EQ(clicked.count(), 0);
  // A press at x = 2 carries the cursor towards the front. Finding it still at 6 inside the slot
  // proves that the signal comes before the edit's own handling.
  edit->setCursorPosition(6);
  // A double click: a press, then a double-click event for the second press.
  QObject::connect(edit, &QMyEdit::LineEditClicked, [&] { EXPECT_EQ(edit->cursorPosition(), 6); });
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton);
  // The double-click event adds no signal of its own.
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(edit->cursorPosition() < 6 || edit->hasSelectedText(), true);  // the edit handled the press after
  // Sent straight to the edit, so the result does not depend on which window the X server has
  // focused.
  QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
  QApplication::sendEvent(edit, &in);
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(edit, &out);
  ASSERT_EQ(focus.count(), 2);
  EXPECT_TRUE(focus.at(0).at(0).toBool());
  EXPECT_FALSE(focus.at(1).at(0).toBool());
}

}  // namespace
