// Helpers of the room tests: a hub that records the orders the panel and the list presenter give.
#pragma once

#include <QStringList>
#include <functional>
#include <mutex>

#include "PresenterInterfaces.h"

// Turns orders into lines of text, method name first and arguments after it, kept in call order so
// that a test can compare a whole sequence. A flag is written as a number: switching a microphone
// on gives "SendMicCmd 00000000002 1". IsCompere is answered from a field and leaves no line.
class FakeListHub : public ListInterface {
 public:
  void SendVideoAccess(std::string number, bool connect) override {
    Record(QString("SendVideoAccess %1 %2").arg(QString::fromStdString(number)).arg(connect));
    // Runs after Record has released the lock, so the callback may call Calls() or Clear() without
    // a deadlock.
    if (onVideoAccess) onVideoAccess(number, connect);
  }
  void SendMicCmd(std::string number, bool on) override {
    Record(QString("SendMicCmd %1 %2").arg(QString::fromStdString(number)).arg(on));
  }
  void SendVideoAccessEx(std::string number, bool flag) override {
    Record(QString("SendVideoAccessEx %1 %2").arg(QString::fromStdString(number)).arg(flag));
  }
  void SendDeskAssign(std::string number) override {
    Record("SendDeskAssign " + QString::fromStdString(number));
  }
  void RevokeDesktopAccessIfCompere() override { Record("RevokeDesktopAccessIfCompere"); }
  bool IsCompere() override { return compere; }
  void SendRemoveUser(std::string number) override {
    Record("SendRemoveUser " + QString::fromStdString(number));
  }
  void SetMicroCapture(bool on) override { Record(QString("SetMicroCapture %1").arg(on)); }

  QStringList Calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
  }

  bool compere = true;
  std::function<void(std::string, bool)> onVideoAccess;

 private:
  void Record(const QString& call) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls << call;
  }
  // Guards m_calls only. Set compere and onVideoAccess before another thread calls in.
  std::mutex m_lock;
  QStringList m_calls;
};
