// The dialog thread: any thread may ask for a message box with two buttons and an action for each;
// the request returns at once. One box shows the requests one after the other: the request travels
// to this object's own thread, which connects the actions, has the GUI thread run the box modally,
// waits until it closes, then takes the next request.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

class MessageTipWnd;
class QWidget;

using invoker_t = std::function<void()>;
Q_DECLARE_METATYPE(invoker_t)

class MessageThread : public QObject {
  Q_OBJECT
 public:
  explicit MessageThread(QWidget* videoWnd = nullptr);
  ~MessageThread() override;

  // Keeps the parent of the box and creates the box; called for every window set, before any
  // presenter can raise a message. Must be called on the GUI thread.
  void SetParentWidget(QWidget* parent);

  // Queues one request and returns at once. `single`: only the accept button; `timeout` seconds
  // after which the box closes itself as rejected (0: never). Empty actions run nothing.
  void ShowMessage(QString text, QString title, QString acceptText, invoker_t onAccept, QString rejectText,
                   invoker_t onReject, bool single, int timeout);

  // Requests shown so far (for tests and logs).
  int ShownCount() const { return m_nShown.load(); }

 public slots:
  void showInThread(QString text, QString title, QString acceptText, invoker_t onAccept, QString rejectText,
                    invoker_t onReject, bool single, int timeout);

 private:
  QThread thread;
  QPointer<MessageTipWnd> m_pDialog;
  QWidget* m_pParentWidget = nullptr;
  std::atomic<int> m_nShown{0};
};
