// The one way to the GUI thread: RunOnGui runs at once on the GUI thread and queues from any other
// (dropping the work when its guard is gone first), PostToGui always queues, and a GUI-only method
// reached from another thread stops the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "GuiThread.h"

namespace {

using corvane::gui::PostToGui;
using corvane::gui::RunOnGui;

// Runs the events queued so far: a marker posted behind them has run.
void DrainEvents() {
  QObject marker;
  bool reached = false;
  PostToGui(&marker, [&] { reached = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reached; }, 10000)) << "the GUI thread's queue did not drain";
}

void GuiOnlyMethod() {
  CORVANE_GUI_ONLY();
}

TEST(GuiThread, RunOnGuiRunsInsideTheCallOnTheGuiThread) {
  QObject guard;
  std::vector<int> order;
  RunOnGui(&guard, [&] { order.push_back(1); });
  order.push_back(2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(GuiThread, RunOnGuiFromAnotherThreadRunsLaterOnTheGuiThreadInOrder) {
  QObject guard;
  // Written only by the queued work, which runs on this (the GUI) thread.
  std::vector<int> order;
  std::vector<QThread*> threads;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i)
      RunOnGui(&guard, [&, i] {
        order.push_back(i);
        threads.push_back(QThread::currentThread());
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty()) << "ran inside the call, on the worker";
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 5; }, 10000))
      << "queued work ran " << order.size() << " of 5 times";
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (QThread* t : threads) EXPECT_EQ(t, qApp->thread());
}

TEST(GuiThread, QueuedWorkIsDroppedWhenItsGuardIsDestroyedFirst) {
  std::atomic<int> ran{0};
  auto fromWorker = std::make_unique<QObject>();
  std::thread worker([&, guard = fromWorker.get()] { RunOnGui(guard, [&] { ++ran; }); });
  worker.join();
  auto posted = std::make_unique<QObject>();
  PostToGui(posted.get(), [&] { ++ran; });
  fromWorker.reset();
  posted.reset();
  DrainEvents();
  EXPECT_EQ(ran.load(), 0);
}

TEST(GuiThread, PostToGuiQueuesAlsoOnTheGuiThread) {
  QObject guard;
  std::vector<int> order;
  PostToGui(&guard, [&] { order.push_back(2); });
  order.push_back(1);
  EXPECT_EQ(order, (std::vector<int>{1}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(GuiThreadDeathTest, AGuiOnlyMethodReachedFromAnotherThreadStopsTheProgram) {
#if !defined(CORVANE_THREAD_CHECKS)
  GTEST_SKIP() << "this build has no thread checks";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GuiOnlyMethod();  // on the GUI thread it passes
  EXPECT_DEATH(
      {
        std::thread worker(GuiOnlyMethod);
        worker.join();
      },
      "GUI-only method called off the GUI thread: .*GuiOnlyMethod");
#endif
}

}  // namespace
