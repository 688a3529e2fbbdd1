#include "MessageThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>

#include "MessageTipWnd.h"

MessageThread::MessageThread(QWidget* /*videoWnd*/) : QObject(nullptr), thread(this) {
  qRegisterMetaType<invoker_t>("invoker_t");
  moveToThread(&thread);
  thread.start(QThread::currentThread()->priority());
}

MessageThread::~MessageThread() {
  thread.quit();
  // A box still open keeps the thread in its blocking call; the GUI thread is the one destroying us,
  // so it cannot answer: close the box first.
  if (m_pDialog) QMetaObject::invokeMethod(m_pDialog, "reject", Qt::DirectConnection);
  thread.wait(2000);
}

void MessageThread::SetParentWidget(QWidget* parent) {
  m_pParentWidget = parent;
  m_pDialog = new MessageTipWnd(parent);
  // The box's own auto-accept would answer a request shown in its first seconds on the user's
  // behalf (for an exit notice: leave the meeting); requests here always wait for the user.
  m_pDialog->StopTimer();
}

void MessageThread::ShowMessage(QString text, QString title, QString acceptText, invoker_t onAccept,
                                QString rejectText, invoker_t onReject, bool single, int timeout) {
  QMetaObject::invokeMethod(this, "showInThread", Qt::AutoConnection, Q_ARG(QString, text),
                            Q_ARG(QString, title), Q_ARG(QString, acceptText), Q_ARG(invoker_t, onAccept),
                            Q_ARG(QString, rejectText), Q_ARG(invoker_t, onReject), Q_ARG(bool, single),
                            Q_ARG(int, timeout));
}

void MessageThread::showInThread(QString text, QString title, QString acceptText, invoker_t onAccept,
                                 QString rejectText, invoker_t onReject, bool single, int timeout) {
  MessageTipWnd* box = m_pDialog.data();
  if (box == nullptr) {
    // No window set yet: nobody can be shown the question, so it is dropped with a trace.
    std::printf("MessageThread.cpp showInThread: no message box yet, dropped \"%s\"\n",
                title.toUtf8().constData());
    return;
  }
  if (onAccept)
    QObject::connect(
        box, &QDialog::accepted, box, [onAccept]() { onAccept(); }, Qt::DirectConnection);
  if (onReject)
    QObject::connect(
        box, &QDialog::rejected, box, [onReject]() { onReject(); }, Qt::DirectConnection);
  ++m_nShown;
  int result = 0;
  QMetaObject::invokeMethod(box, "ShowMessage", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, result),
                            Q_ARG(QString, text), Q_ARG(QString, title), Q_ARG(QString, acceptText),
                            Q_ARG(QString, rejectText), Q_ARG(bool, single), Q_ARG(int, timeout));
  if (m_pDialog) QObject::disconnect(box, nullptr, nullptr, nullptr);
}
