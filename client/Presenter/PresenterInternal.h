// Helpers shared by the hub's own files (Presenter.cpp and its Presenter*.cpp parts); nothing
// outside the hub includes this.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace corvane::hub {

// Runs `fn` on the next turn of the event loop whenever the watched window is shown or activated:
// panels and tool windows stay above the video wall (window managers keep them there by their
// flags; without one, the order in which windows are raised decides). Lives on the GUI thread as
// a child of the window it watches.
class ShowWatcher : public QObject {
 public:
  ShowWatcher(QObject* parent, std::function<void()> fn) : QObject(parent), m_fn(std::move(fn)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
      QTimer::singleShot(0, this, m_fn);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_fn;
};

}  // namespace corvane::hub
