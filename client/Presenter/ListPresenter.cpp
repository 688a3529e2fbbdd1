/*
 * Turns the hub's reports into changes of the list model and the panel's rows, and the host's
 * clicks into orders to the hub. Reports go through OnGui, which puts the work on the GUI thread.
 * An access click sends its order and then sits in a nested event loop until the answer, the
 * member's departure or a time limit ends it. The pending number in the model joins the two sides:
 * onAssginAccess sets it before sending, and OnAccessFeedback compares each answer with it.
 */
#include "ListPresenter.h"

#include "DesktopPresenter.h"
#include "GuiThread.h"

#include <QEventLoop>
#include <QListWidget>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "ListItemWnd.h"
#include "ListModel.h"
#include "MainWnd.h"
#include "MessageTipWnd.h"
#include "PresenterInterfaces.h"

namespace {

// True for the whole run of a host's access request (the desktop capture leaves out its window
// overlay meanwhile).
std::atomic<bool> g_bAccessRequest{false};

// Ties the flag to a scope, so each return path of onAssginAccess clears it.
struct AccessFlag {
  AccessFlag() { g_bAccessRequest = true; }
  ~AccessFlag() { g_bAccessRequest = false; }
};

QByteArray Local(const QString& text) {
  return text.toUtf8();
}

}  // namespace

bool ListPresenter::IsAccessRequestRunning() {
  return g_bAccessRequest;
}

ListPresenter::ListPresenter(ListInterface* hub, QObject* parent) : QObject(parent), m_pHub(hub) {
  m_pListModel = std::make_shared<ListModel>();
  m_pWaitLoop = new QEventLoop(this);
  qRegisterMetaType<QListWidgetItem*>("QListWidgetItem*");
  // The signal goes through a connection so that, emitted from another thread, it starts the timer
  // in this object's own thread, as QTimer requires.
  connect(this, &ListPresenter::SetNotCursor, this, &ListPresenter::SetCursorCaptureTimer);
  m_pCursorTimer = new QTimer(this);
  connect(m_pCursorTimer, SIGNAL(timeout()), this, SLOT(onTimerSetCursorCapture()));
  m_pListModel->SetExpandAccessItem(nullptr);
}

ListPresenter::~ListPresenter() = default;

void ListPresenter::SetMainWnd(MainWnd* wnd) {
  m_pMainWnd = wnd;
  if (!wnd) return;
  connect(wnd, &MainWnd::assginAccess, this, &ListPresenter::onAssginAccess);
  connect(wnd, &MainWnd::expandAccess, this, &ListPresenter::onExpandAccess);
  connect(wnd, &MainWnd::micAccess, this, &ListPresenter::onMicAccess);
}

void ListPresenter::OnGui(std::function<void()> work) {
  corvane::gui::RunOnGui(this, std::move(work));
}

// ---- Members ------------------------------------------------------------------------------

void ListPresenter::AddMember(bool noHeader, QByteArray header, QString number, QString name,
                              uint16_t routeId, bool flagged, bool flag2) {
  // The arguments are captured by value because the work may run after the caller has returned.
  // The duplicate check sits inside the work, so it sees members added by work queued earlier.
  OnGui([=] {
    if (m_pListModel->GetItemByNum(number) != nullptr) {
      std::printf("ListPresenter.cpp The Member has already in List:num%s\tid%d\n", Local(number).constData(),
                  routeId);
      return;
    }
    std::printf("ListPresenter.cpp Add Member in List:num%s\tid%d\n", Local(number).constData(), routeId);
    // Without a panel there is no row, so the model gets no entry either.
    if (!m_pMainWnd) return;
    QListWidgetItem* row = m_pMainWnd->AddMember(noHeader, header, number, name, flagged, flag2);
    m_pListModel->AddMember(routeId, number, row);
    if (flagged) m_pFlaggedItem = row;
  });
}

void ListPresenter::DelMember(QString number) {
  OnGui([=] {
    // Drops the model's and this class's references to the row first and tells the panel last, so
    // nothing here still holds the row when the panel removes it.
    QListWidgetItem* row = m_pListModel->GetItemByNum(number);
    if (row == nullptr) return;
    if (row == m_pListModel->GetDeskAccessItem()) {
      m_pListModel->ClearDeskAccessItem();
      if (m_pHub) m_pHub->RevokeDesktopAccessIfCompere();
    }
    if (row == m_pListModel->GetExpandAccessItem()) m_pListModel->SetExpandAccessItem(nullptr);
    if (number == m_pListModel->GetPendingAccessNum()) {
      // A member who leaves while a request for them is pending counts as a refusal. exit() only
      // marks the loop as finished: the rest of this work still runs before onAssginAccess goes
      // on.
      EndWait(1);
      if (m_pMainWnd) m_pMainWnd->SetEnabledHandup(true);
    }
    if (row == m_pFlaggedItem) m_pFlaggedItem = nullptr;
    m_pListModel->DelCurVideoItem(row);
    m_pListModel->RemoveMember(number);
    if (m_pMainWnd) m_pMainWnd->DelMember(row);
  });
}

void ListPresenter::ClearMember() {
  OnGui([=] {
    m_pListModel->Clear();
    m_pFlaggedItem = nullptr;
    if (m_pMainWnd) m_pMainWnd->ClearMember();
  });
}

void ListPresenter::ClearMemberList() {
  ClearMember();
}

void ListPresenter::UpdateHandup(QString number, bool up) {
  std::printf("ListPresenter.cpp The Number %s has Handup: %d\n", Local(number).constData(), up ? 1 : 0);
  OnGui([=] {
    if (m_pMainWnd) m_pMainWnd->UpdateMemberHandup(m_pListModel->GetItemByNum(number), up);
  });
}

void ListPresenter::UpdateDeskHandup(QString number, bool up) {
  std::printf("ListPresenter.cpp The Number %s has DeskHandup: %d\n", Local(number).constData(), up ? 1 : 0);
  OnGui([=] {
    if (m_pMainWnd) m_pMainWnd->DeskMemberHandup(m_pListModel->GetItemByNum(number), up);
  });
}

void ListPresenter::UpdateMic(QString number, bool on) {
  std::printf("ListPresenter.cpp The Number %s has MicOpenCLose: %d\n", Local(number).constData(),
              on ? 1 : 0);
  OnGui([=] {
    if (m_pMainWnd) m_pMainWnd->UpdateMemberMic(m_pListModel->GetItemByNum(number), on);
  });
}

void ListPresenter::SetDeskAccess(QString number) {
  std::printf("ListPresenter.cpp The Desk Access has Change to %s\n", Local(number).constData());
  OnGui([=] {
    // The old holder is switched off before the new one is switched on. If both are the same row,
    // it therefore ends switched on.
    QListWidgetItem* old = m_pListModel->GetDeskAccessItem();
    if (old && m_pMainWnd) m_pMainWnd->RespondAccess(old, false);
    QListWidgetItem* row = m_pListModel->GetItemByNum(number);
    m_pListModel->SetDeskAccessItem(row);
    if (m_pMainWnd) m_pMainWnd->RespondAccess(row, true);
  });
}

void ListPresenter::SetExpandAccess(QString number) {
  std::printf("ListPresenter.cpp The Expand Access has Change to %s\n", Local(number).constData());
  OnGui([=] {
    // onExpandAccess may already have stored this very row at the click; off and then on leaves it
    // switched on.
    QListWidgetItem* old = m_pListModel->GetExpandAccessItem();
    if (old && m_pMainWnd) m_pMainWnd->RespondExpandAccess(old, false);
    QListWidgetItem* row = m_pListModel->GetItemByNum(number);
    m_pListModel->SetExpandAccessItem(row);
    if (m_pMainWnd) m_pMainWnd->RespondExpandAccess(row, true);
  });
}

// ---- Access answers -----------------------------------------------------------------------

void ListPresenter::OnAccessFeedback(uint16_t routeId, bool open, bool ok) {
  // Tries four cases in order: the answer to the pending request, id 255, a link opened by some
  // other route, and a link closed by one. The first three return, so an answer is handled by one
  // case only.
  OnGui([=] {
    auto send = [this](QListWidgetItem* row, bool o, bool k) {
      if (m_pMainWnd) m_pMainWnd->RespondAccess(row, o, k);
    };
    QListWidgetItem* row = m_pListModel->GetItemById(routeId);
    const QString pending = m_pListModel->GetPendingAccessNum();
    if (m_pListModel->GetNumById(routeId) == pending) {
      // Only a successful answer changes the set of linked rows. If the id has no row, the flagged
      // member's row takes its place.
      if (ok) {
        QListWidgetItem* target = row ? row : m_pFlaggedItem;
        if (open)
          m_pListModel->AddCurVideoItem(target);
        else
          m_pListModel->DelCurVideoItem(target);
      }
      EndWait(ok ? 0 : 1);
      if (row) send(row, open, ok);
      // Cleared before the waiting onAssginAccess resumes. After a refusal it then finds the
      // number gone and leaves the row alone, since send() has already shown the outcome; after a
      // timeout the number is still there and it restores the row itself.
      m_pListModel->SetPendingAccessNum(QString());
      return;
    }
    // Withdraws each linked member. A request still pending is neither ended nor cleared: its row
    // is shown as open again and the wait goes on.
    if (routeId == 255) {
      for (const QString& number : m_pListModel->GetCurVideoNums()) {
        QListWidgetItem* linked = m_pListModel->GetItemByNum(number);
        m_pListModel->DelCurVideoItem(linked);
        send(linked, false, true);
      }
      if (!pending.isEmpty()) send(m_pListModel->GetItemByNum(pending), true, true);
      return;
    }
    if (open) {
      // The check keeps a member who is already linked from being added twice.
      if (row && !m_pListModel->IsCurVideoItem(m_pListModel->GetNumById(routeId)))
        m_pListModel->AddCurVideoItem(row);
      send(row, true, true);
      if (!pending.isEmpty()) send(m_pListModel->GetItemByNum(pending), true, true);
      return;
    }
    // A failed close, or one for an id without a row, changes nothing. A member who loses the link
    // also loses the desktop share.
    if (ok && row) {
      m_pListModel->DelCurVideoItem(row);
      send(row, open, ok);
      if (row == m_pListModel->GetDeskAccessItem() && m_pHub) m_pHub->RevokeDesktopAccessIfCompere();
    }
  });
}

void ListPresenter::EndWait(int code) {
  // Answers also arrive when no request is running; the loop is then left alone.
  if (m_bWaiting) m_pWaitLoop->exit(code);
}

// Returns 0 for a granted request and 1 for a refusal, a departed member or a timeout. The nested
// loop keeps the GUI thread handling events, without which the queued answer could never run. The
// timer is local, so it dies with this wait and cannot cut short a later one.
int ListPresenter::RunWait() {
  QTimer limit;
  limit.setSingleShot(true);
  connect(&limit, &QTimer::timeout, m_pWaitLoop, [this] {
    std::printf("ListPresenter.cpp access answer did not come in time\n");
    m_pWaitLoop->exit(1);
  });
  limit.start(m_nAccessTimeoutMs);
  m_bWaiting = true;
  const int code = m_pWaitLoop->exec();
  m_bWaiting = false;
  return code;
}

// Granting is refused when the links are full, withdrawing when there is no link at all. Returns
// true after telling the user, and the caller then stops before anything is sent.
bool ListPresenter::RefuseCapacity(bool access) {
  const bool refuse = access ? m_pListModel->LinksFull() : m_pListModel->CurVideoItemCount() == 0;
  if (!refuse) return false;
  MessageTipWnd box(m_pMainWnd);
  box.ShowMessage(access ? QString::fromUtf8("视频连线已达最大上限，请先回收一路再与该成员连线")
                         : QString::fromUtf8("目前无成员连线，回收错误"),
                  QString::fromUtf8("提示"), QString::fromUtf8("确认"), QString::fromUtf8("取消"), true, 0,
                  false);
  return true;
}

// With kind 1 the member gets the desktop share, which needs a video link first: a member without
// one goes through the link request and its wait, a linked one is assigned at once. Other kinds
// only grant or withdraw the link.
void ListPresenter::onAssginAccess(QString number, bool access, int kind) {
  QListWidgetItem* row = m_pListModel->GetItemByNum(number);
  if (m_bWaiting) {
    // One request at a time: a click while one waits changes nothing.
    std::printf("ListPresenter.cpp access request for %s while another waits, ignored\n",
                Local(number).constData());
    if (m_pMainWnd) m_pMainWnd->KeepAccessStatus(row, !m_pMainWnd->GetItemWndVideoAccessCheck(row));
    return;
  }
  // Set only after the busy check. A click handled inside the nested loop would otherwise clear
  // the flag on its return while the first request is still waiting.
  AccessFlag flag;
  const std::string num = number.toStdString();
  if (kind == 1) {
    if (!m_pListModel->IsCurVideoItem(number)) {
      if (RefuseCapacity(access)) return;
      // Must precede the order, so that the answer can be matched to this request.
      m_pListModel->SetPendingAccessNum(number);
      if (m_pMainWnd) m_pMainWnd->SetEnabledHandup(false);
      if (m_pHub) m_pHub->SendVideoAccess(num, access);
      if (RunWait() != 0) {
        m_pListModel->SetPendingAccessNum(QString());
        if (m_pMainWnd) m_pMainWnd->SetEnabledHandup(true);
        return;
      }
    }
    if (m_pHub) m_pHub->SendDeskAssign(num);
    SetDeskAccess(number);
    return;
  }
  if (RefuseCapacity(access)) {
    if (m_pMainWnd) m_pMainWnd->KeepAccessStatus(row, !m_pMainWnd->GetItemWndVideoAccessCheck(row));
    return;
  }
  m_pListModel->SetPendingAccessNum(number);
  if (m_pHub) m_pHub->SendVideoAccess(num, access);
  if (RunWait() != 0) {
    // No answer (or a refusal): the request is over; the row shows the state it had.
    if (m_pListModel->GetPendingAccessNum() == number) {
      m_pListModel->SetPendingAccessNum(QString());
      // The row is looked up again because the member may have left during the wait, which would
      // make the pointer fetched at the top stale.
      if (m_pMainWnd) m_pMainWnd->KeepAccessStatus(m_pListModel->GetItemByNum(number), !access);
    }
    return;
  }
  // The answer to a pending request does not touch the desktop share, so withdrawing the sharer's
  // link ends the share here. The null test keeps a number without a row from matching an unset
  // desktop holder.
  if (!access && m_pListModel->GetItemByNum(number) == m_pListModel->GetDeskAccessItem() && m_pHub &&
      m_pListModel->GetDeskAccessItem() != nullptr)
    m_pHub->RevokeDesktopAccessIfCompere();
}

void ListPresenter::onExpandAccess(QString number, bool open) {
  // Stored at the click, without waiting for an answer.
  m_pListModel->SetExpandAccessItem(m_pListModel->GetItemByNum(number));
  if (m_pHub) m_pHub->SendVideoAccessEx(number.toStdString(), open);
}

void ListPresenter::onMicAccess(QString number, bool on) {
  if (m_pHub) m_pHub->SendMicCmd(number.toStdString(), on);
}

void ListPresenter::SetCursorCaptureTimer() {
  // Starting a running timer restarts it, so the tick comes two seconds after the latest request.
  m_pCursorTimer->start(2000);
}

void ListPresenter::onTimerSetCursorCapture() {
  // A tile-mode share stops drawing the cursor into its pictures (one tick only).
  if (auto desk = m_pDesktopPresenter.lock()) desk->SetDrawCursor(false);
  // The timer repeats by default; stopping it here makes it a single tick.
  m_pCursorTimer->stop();
}
