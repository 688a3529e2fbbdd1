#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

#include "MessageThread.h"
#include "MessageTipWnd.h"

namespace {

bool Wait(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

MessageTipWnd* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<MessageTipWnd*>(w))
      if (box->isVisible()) return box;
  return nullptr;
}

// The box runs modally inside the event loop: it is answered from a timer that fires in that loop.
// Returns a counter of boxes seen.
std::shared_ptr<int> AnswerNextBox(const char* button, int delayMs = 100) {
  auto seen = std::make_shared<int>(0);
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, button, seen, delayMs] {
    MessageTipWnd* box = OpenBox();
    if (box == nullptr) return;
    ++*seen;
    timer->stop();
    QTimer::singleShot(delayMs, [box, button] {
      if (auto* b = box->findChild<QPushButton*>(button)) QTest::mouseClick(b, Qt::LeftButton);
    });
    timer->deleteLater();
  });
  timer->start(20);
  return seen;
}

TEST(MessageThread, RequestsAreShownOneAfterTheOtherWithTheirOwnActions) {
  MessageThread thread;
  thread.SetParentWidget(nullptr);
  std::atomic<int> firstAccepted{0}, secondAccepted{0}, secondRejected{0};
  // Asked from a worker thread, as the SDK's router thread asks; the call returns at once.
  QThread* worker = QThread::create([&] {
    thread.ShowMessage(
        "first", "t1", "ok", [&] { ++firstAccepted; }, "no", invoker_t(), false, 0);
    thread.ShowMessage(
        "second", "t2", "ok", [&] { ++secondAccepted; }, "no", [&] { ++secondRejected; }, false, 0);
  });
  worker->start();
  ASSERT_TRUE(worker->wait(2000));
  delete worker;

  auto first = AnswerNextBox("pushButton_ok");
  ASSERT_TRUE(Wait([&] { return firstAccepted == 1; }));
  EXPECT_EQ(secondAccepted, 0);
  auto second = AnswerNextBox("pushButton_cancel");
  ASSERT_TRUE(Wait([&] { return secondRejected == 1; }));
  EXPECT_EQ(thread.ShownCount(), 2);
  EXPECT_EQ(firstAccepted, 1) << "the first request's action must not run again";
  EXPECT_EQ(secondAccepted, 0);
}

TEST(MessageThread, ANoticeWaitsForTheUserPastTheBoxsOwnAutoAccept) {
  MessageThread thread;
  thread.SetParentWidget(nullptr);
  std::atomic<int> accepted{0};
  int acceptedBeforePress = -1;
  thread.ShowMessage(
      "notice", "t", "ok", [&] { ++accepted; }, "exit", invoker_t(), true, 0);
  // Inside the box's modal loop: look 3.5 s after it opened (past its own 3 s auto-accept), then press.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    MessageTipWnd* box = OpenBox();
    if (box == nullptr) return;
    timer->stop();
    timer->deleteLater();
    QTimer::singleShot(3500, [&, box] {
      acceptedBeforePress = accepted;
      if (auto* b = box->findChild<QPushButton*>("pushButton_ok")) QTest::mouseClick(b, Qt::LeftButton);
    });
  });
  timer->start(20);
  ASSERT_TRUE(Wait([&] { return acceptedBeforePress >= 0 && accepted == 1; }, 8000));
  EXPECT_EQ(acceptedBeforePress, 0);
}

}  // namespace
