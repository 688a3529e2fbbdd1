// The one way to reach the GUI thread.
//
// Widgets may only be touched on the GUI thread (the thread of the QApplication). The SDK reports
// on its router thread, the video and desk receivers on their own; their handlers hand the work to
// the GUI thread with RunOnGui:
//   - called on the GUI thread, the work runs at once, inside the call;
//   - called on any other thread, it is queued to the GUI thread's event loop and runs there,
//     unless `guard` (a QObject living on the GUI thread) is destroyed first: then it is dropped.
// PostToGui always queues, also from the GUI thread: for work that must run after the current
// event (a window that must not be torn down inside its own handler, a step that must follow the
// layout pass being run).
//
// GUI-only methods start with CORVANE_GUI_ONLY(). In builds with thread checks
// (CORVANE_THREAD_CHECKS: every build type but Release and MinSizeRel) a call from another thread
// is reported with the method's name. In the program a person runs it is logged with the stack
// that made it and the program goes on; with CORVANE_GUI_ONLY_FATAL=1 in the environment (every
// test program sets it, and the clients the tests start inherit it) it stops the program, so a
// handler wired to the wrong thread fails the tests. In release builds the check costs nothing.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace corvane::gui {

// True on the GUI thread (also true before a QApplication exists: nothing else runs then).
inline bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

template <class Fn>
void RunOnGui(QObject* guard, Fn&& fn) {
  if (OnGuiThread()) {
    std::forward<Fn>(fn)();
  } else {
    QMetaObject::invokeMethod(guard, std::forward<Fn>(fn), Qt::QueuedConnection);
  }
}

template <class Fn>
void PostToGui(QObject* guard, Fn&& fn) {
  QMetaObject::invokeMethod(guard, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// `where` was called off the GUI thread: stops the program when CORVANE_GUI_ONLY_FATAL is "1",
// otherwise logs the call (with the stack, the first time for each method) and returns.
void WrongThread(const char* where);

}  // namespace corvane::gui

#if defined(CORVANE_THREAD_CHECKS)
#define CORVANE_GUI_ONLY()                                                        \
  do {                                                                            \
    if (!::corvane::gui::OnGuiThread()) ::corvane::gui::WrongThread(Q_FUNC_INFO); \
  } while (0)
#else
#define CORVANE_GUI_ONLY() \
  do {                     \
  } while (0)
#endif
