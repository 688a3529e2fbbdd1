// The one way to the GUI thread: RunOnGui runs at once on the GUI thread and queues from any other
// (dropping the work when its guard is gone first), PostToGui always queues, and a GUI-only method
// reached from another thread stops a test program and is logged in the program a person runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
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
  for (QThread* t : threads)
    EXPECT_EQ(t, qApp->thread());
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

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    m_had = std::getenv(name) != nullptr;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

TEST(GuiThreadDeathTest, AGuiOnlyMethodReachedFromAnotherThreadStopsTheTestProgram) {
#if !defined(CORVANE_THREAD_CHECKS)
  GTEST_SKIP() << "this build has no thread checks";
#else
  // Every test program runs with the fatal mode on.
  ASSERT_STREQ(std::getenv("CORVANE_GUI_ONLY_FATAL"), "1");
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

// In the program a person runs the wrong thread is logged with the stack that made the call, and
// the program goes on; repeats of the same call are counted, not logged each time.
TEST(GuiThread, AGuiOnlyMethodReachedFromAnotherThreadIsLoggedWithItsStackOutsideTheTests) {
#if !defined(CORVANE_THREAD_CHECKS)
  GTEST_SKIP() << "this build has no thread checks";
#else
  for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
    SCOPED_TRACE(value ? value : "unset");
    ScopedEnv env("CORVANE_GUI_ONLY_FATAL", value);
    testing::internal::CaptureStdout();
    bool returned = false;
    std::thread worker([&] {
      GuiOnlyMethod();
      returned = true;
    });
    worker.join();
    fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(returned);
    EXPECT_NE(log.find("GUI-only method called off the GUI thread: "), std::string::npos) << log;
    EXPECT_NE(log.find("GuiOnlyMethod"), std::string::npos) << log;
    if (value == nullptr) {
      // The first report carries the stack: several frames, one line each.
      EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 4) << log;
    }
  }
  // The same method again, calls 3 to 100: a line each up to the tenth, then only the hundredth.
  ScopedEnv env("CORVANE_GUI_ONLY_FATAL", nullptr);
  testing::internal::CaptureStdout();
  std::thread worker([] {
    for (int i = 0; i < 98; ++i)
      GuiOnlyMethod();
  });
  worker.join();
  fflush(stdout);
  const std::string repeats = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(repeats.begin(), repeats.end(), '\n'), 9) << repeats;
  EXPECT_NE(repeats.find("(call 10)"), std::string::npos) << repeats;
  EXPECT_EQ(repeats.find("(call 11)"), std::string::npos) << repeats;
  EXPECT_NE(repeats.find("(call 100)"), std::string::npos) << repeats;
#endif
}

}  // namespace
