// Helpers for the offscreen widget tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ScreenScale.h"

namespace corvane::testing {

// Runs `action` on the modal widget as soon as one is shown (polled from the event loop), so a
// test can answer a box that its own call runs with exec(). Gives up after `limitMs`.
inline void WhenModal(std::function<void(QWidget*)> action, int limitMs = 5000) {
  auto* clock = new QElapsedTimer;
  clock->start();
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, clock, action, limitMs] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      poll->stop();
      poll->deleteLater();
      delete clock;
      action(modal);
    } else if (clock->elapsed() > limitMs) {
      poll->stop();
      poll->deleteLater();
      delete clock;
    }
  });
  poll->start();
}

// Runs `run` (a call that runs a window modally, exec() or a loop of them) and waits at most
// `limitMs` for it to return. A run that does not end is a failure that says what it waited for:
// once over the limit every modal window is closed; when the run still goes on two seconds later
// (it opens its window again and again), the failure is reported and the program ends, so that the
// case is named instead of the whole program running into its time-out.
inline void RunModalBounded(const std::string& what, const std::function<void()>& run, int limitMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  bool reported = false;
  QTimer watch;
  watch.setInterval(50);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (clock.elapsed() < limitMs) return;
    if (!reported) {
      reported = true;
      ADD_FAILURE() << what << ": still running after " << limitMs << " ms";
    }
    if (clock.elapsed() > limitMs + 2000) {
      std::fprintf(stderr, "%s: never returned; ending the test program\n", what.c_str());
      std::fflush(nullptr);
      std::_Exit(1);
    }
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  watch.start();
  run();
}

// Sets the screen size the windows see for the life of the object.
class ScreenSize {
 public:
  explicit ScreenSize(int w, int h) { corvane::ui::SetScreenSizeOverride(QSize(w, h)); }
  ~ScreenSize() { corvane::ui::SetScreenSizeOverride(QSize()); }
};

}  // namespace corvane::testing
