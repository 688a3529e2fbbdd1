// Helpers for the offscreen widget tests.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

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

// Sets the screen size the windows see for the life of the object.
class ScreenSize {
 public:
  explicit ScreenSize(int w, int h) { corvane::ui::SetScreenSizeOverride(QSize(w, h)); }
  ~ScreenSize() { corvane::ui::SetScreenSizeOverride(QSize()); }
};

}  // namespace corvane::testing
