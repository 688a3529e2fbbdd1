/*
 * Connects the tool bar's signals to the meeting's hub, SDK gateway and windows. Leaving goes from
 * the bar's close signal through a question to LeaveMeeting, which tells the hub and then ends the
 * process. Device changes start one of three timers, whose slots count the devices and update the
 * bar. The windows and presenters are handed in by setters after construction and may be absent,
 * so the slots check for them before use.
 */
#include "ToolsPresenter.h"

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "CameraWnd.h"
#include "ChooseWnd.h"
#include "GuiThread.h"
#include "Lensor.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageThread.h"
#include "MessageTipWnd.h"
#include "NPushButtonExtend.h"
#include "NetCamera.h"
#include "PresenterInterfaces.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

// The camera window is a child of the video wall and the timers are children of this object, so
// Qt's parent ownership deletes them. Without a tool bar no bar signal is connected, and the timer
// slots return early.
ToolsPresenter::ToolsPresenter(ToolsWnd* toolbar, QWidget* videoWall, FuncInterface* hub, QObject* parent)
    : QObject(parent), m_pToolsWnd(toolbar), m_pHub(hub), m_exit([](int code) { std::exit(code); }) {
  m_pCameraWnd = new CameraWnd(videoWall);
  m_pCameraWnd->hide();
  for (QTimer** t : {&m_pCameraTimer, &m_pAudioInTimer, &m_pAudioOutTimer}) {
    *t = new QTimer(this);
    (*t)->setSingleShot(true);
  }
  if (toolbar) {
    connect(toolbar, &ToolsWnd::Participant, this, &ToolsPresenter::onParticipant);
    connect(toolbar, &ToolsWnd::Camera, this, &ToolsPresenter::onCamera);
    connect(toolbar, &ToolsWnd::CheckCamera, this, &ToolsPresenter::onCheckCamera);
    connect(toolbar, &ToolsWnd::CheckAudioIn, this, &ToolsPresenter::onCheckAudioIn);
    connect(toolbar, &ToolsWnd::CheckAudioOut, this, &ToolsPresenter::onCheckAudioOut);
    connect(toolbar, &ToolsWnd::Mic, this, &ToolsPresenter::onMic);
    connect(toolbar, &ToolsWnd::closeWindow, this, &ToolsPresenter::onExit);
    connect(toolbar, &ToolsWnd::closeWindowbyResize, this, &ToolsPresenter::onExitbyResize);
    connect(toolbar, &ToolsWnd::Desktop, this, &ToolsPresenter::onDesktop);
  }
  connect(m_pCameraTimer, &QTimer::timeout, this, &ToolsPresenter::onTimerCheckCamera);
  connect(m_pAudioInTimer, &QTimer::timeout, this, &ToolsPresenter::onTimerCheckAudioIn);
  connect(m_pAudioOutTimer, &QTimer::timeout, this, &ToolsPresenter::onTimerCheckAudioOut);
  if (toolbar) toolbar->SetCameraWnd(m_pCameraWnd);
  m_pNetCamera = std::make_unique<NetCamera>();
}

// Defined here because the unique_ptr member needs the complete NetCamera type, which the header
// only declares.
ToolsPresenter::~ToolsPresenter() = default;

void ToolsPresenter::SetVideoPresenter(VideoPresenter* presenter) {
  m_pVideoPresenter = presenter;
  if (!presenter) return;
  // The camera window does not own the presenter.
  m_pCameraWnd->SetVideoPresenter(std::shared_ptr<VideoPresenter>(presenter, [](VideoPresenter*) {}));
  // The lambda holds the bare pointer, so the presenter must stay alive for as long as the camera
  // window may ask for the index.
  m_pCameraWnd->SetSelectedIndexSource([presenter]() { return presenter->GetSelectIndex(); });
}

// Empty until both the main window and its login presenter are there; callers test for that.
QString ToolsPresenter::OwnNumber() const {
  if (m_pMainWnd)
    if (auto login = m_pMainWnd->GetLoginPresenter()) return login->GetNumber();
  return QString();
}

// ---- Leaving ----------------------------------------------------------------------------------

void ToolsPresenter::onExit() {
  // With no message thread there is nobody to ask, so the meeting is left at once. Otherwise only
  // the accept button's callback leaves; the cancel button is given an empty one.
  if (!m_pMessageThread) {
    LeaveMeeting();
    return;
  }
  m_pMessageThread->ShowMessage(
      QString::fromUtf8("会议正在进行中，确认要退出吗?"), QString::fromUtf8("退出提示"),
      QString::fromUtf8("确定"), [this]() { LeaveMeeting(); }, QString::fromUtf8("取消"), invoker_t(), false,
      0);
}

// The order matters: the own video access is withdrawn before the hub leaves the meeting, and the
// exit comes last because std::exit, the default, does not return. A replaced exit function does
// return, so the code must also hold when this method finishes.
void ToolsPresenter::LeaveMeeting() {
  std::printf("ToolsPresenter.cpp leaving the meeting\n");
  const QString own = OwnNumber();
  if (m_pHub && !own.isEmpty()) m_pHub->SendVideoAccess(corvane::meeting::RoomIdOf(own).toStdString(), false);
  // No outside program is ended on this platform.
  if (m_pHub) m_pHub->ExitZovavir();
  if (m_exit) m_exit(0);
}

// There is no choice to stay here: a single exit text is offered, then the hub is told to leave.
// Unlike LeaveMeeting, this slot does not call m_exit itself.
void ToolsPresenter::onExitbyResize() {
  MessageTipWnd box(nullptr);
  box.StopTimer();
  box.ShowMessage(QString::fromUtf8("屏幕分辨率已改变，请点击退出。"), QString(), QString::fromUtf8("退出"),
                  QString::fromUtf8("退出"), true, 0, false);
  if (m_pHub) m_pHub->ExitZovavir();
}

// ---- Camera, microphone, share panel ------------------------------------------------------

void ToolsPresenter::onCamera() {
  if (!m_pToolsWnd) return;
  // Closing is disabled while the camera is being stopped and allowed again afterwards, so keep
  // the two calls paired if an early return is added between them.
  m_pToolsWnd->SetCloseEnabled(false);
  if (m_pVideoPresenter) m_pVideoPresenter->LensorStop();
  m_pToolsWnd->SetCloseEnabled(true);
  m_pToolsWnd->GetVideoButton()->setEnabled(true);
}

void ToolsPresenter::onMic() {
  if (!m_pToolsWnd) return;
  const bool on = m_pToolsWnd->IsMicChecked();
  std::shared_ptr<TvpAdapter> adapter = m_pMainWnd ? m_pMainWnd->GetTvpAdapter() : nullptr;
  if (!adapter) return;
  // The own capture is switched before the command is sent. The command carries the login's number
  // or, when that is empty, the one the adapter knows.
  adapter->SetMicroCapture(on);
  const QString own = OwnNumber();
  adapter->SendMicCmd(own.isEmpty() ? adapter->GetOwnNumber() : own.toStdString(), on);
}

void ToolsPresenter::onDesktop() {
  // The panel is made invisible by opacity alone and is not hidden, so isVisible() does not tell
  // whether the user sees it.
  if (m_pSharesWnd && m_pToolsWnd) m_pSharesWnd->setWindowOpacity(m_pToolsWnd->IsDesktopChecked() ? 0.99 : 0);
}

// ---- Meeting code -----------------------------------------------------------------------------

QString ToolsPresenter::ZovavirCodeText(const QString& code, int loginManner) {
  // Manner 2 shows a fixed text and ignores the code. Otherwise the first three characters are
  // dropped: "00012345678" shows 12345678.
  if (loginManner == 2) return QString::fromUtf8("会议码：人脸会议");
  return QString::fromUtf8("会议码：") + code.mid(3, 8);
}

// The code is captured by value because the posted work can run after the caller's string is gone.
void ToolsPresenter::ShowZovavirCode(QString code) {
  // Called with the connection's work on the GUI thread; the bar comes up after that work is done.
  corvane::gui::PostToGui(this, [this, code]() {
    // Stays 0 when the choose window or its login presenter is missing, which gives the ordinary
    // code text.
    int manner = 0;
    if (m_pChooseWnd)
      if (LoginPresenter* login = m_pChooseWnd->GetLoginPresenter())
        manner = login->GetLoginModel()->GetZovavirInfo().loginManner;
    if (m_pZovavirCodeWnd)
      if (auto* tip = m_pZovavirCodeWnd->findChild<QLabel*>(QStringLiteral("label_tip")))
        tip->setText(ZovavirCodeText(code, manner));
    // Without a tool bar the code window is not shown either, though its label has already been
    // set.
    if (!m_pToolsWnd) return;
    m_pToolsWnd->onSetZovavirCode(code.mid(3, 8));
    m_pToolsWnd->show();
    m_pToolsWnd->raise();
    if (m_pZovavirCodeWnd) m_pZovavirCodeWnd->show();
  });
}

// ---- Device checks ----------------------------------------------------------------------------

void ToolsPresenter::onCheckCamera() {
  // Starting a running timer begins its 1500 ms again, so a burst of change signals ends in one
  // check after the last of them. The two sound timers work the same way.
  m_pCameraTimer->start(1500);
}

void ToolsPresenter::onCheckAudioIn() {
  m_pAudioInTimer->start(1500);
}

void ToolsPresenter::onCheckAudioOut() {
  m_pAudioOutTimer->start(1500);
}

void ToolsPresenter::onTimerCheckCamera() {
  m_pCameraTimer->stop();
  if (!m_pToolsWnd) return;
  const int local = static_cast<int>(CameraInfo::availableCameras().size());
  const int total = local + NetCamera().GetCameraCount();
  // With no camera the bar shows the no-device state. A single camera refreshes the button if the
  // main window reports a connection, and otherwise gives the no-device state too. From two on,
  // for example one local and one network camera, the button is left as it is.
  if (total <= 1) {
    if (total != 0 && m_pMainWnd && m_pMainWnd->GetConnectStatus())
      m_pToolsWnd->RefreshCameraButton();
    else
      m_pToolsWnd->SetVideoNoDevice();
  }
  // Only the local count is kept for the bar, without the network cameras in the total.
  m_pToolsWnd->nCameraCountOld = local;
  std::printf("Set m_pToolsWnd->nCameraCountOld =  %d\n", local);
}

void ToolsPresenter::onTimerCheckAudioIn() {
  m_pAudioInTimer->stop();
  if (!m_pToolsWnd) return;
  const int n = m_pToolsWnd->GetAudioInCount();
  // The index is zero-based, so with three inputs the last one, 2, is chosen.
  m_pToolsWnd->StartMicSwitch(n - 1, QString());
  m_pToolsWnd->IcountOld = n;
  std::printf("Set m_pToolsWnd->IcountOld =  %d\n", n);
}

void ToolsPresenter::onTimerCheckAudioOut() {
  // The timer has already run out when it calls this slot; stopping it matters for a direct call,
  // which would otherwise be followed by a second check.
  m_pAudioOutTimer->stop();
  if (!m_pToolsWnd) return;
  const int n = m_pToolsWnd->GetAudioOutCount();
  m_pToolsWnd->StartSpeakerSwitch(n - 1, QString());
  m_pToolsWnd->OcountOld = n;
  std::printf("Set m_pToolsWnd->OcountOld =  %d\n", n);
}
