// The call SDK's events as the hub receives them (AdapterInterface): the exit notices, the room's
// connection, members coming and going (members asking and the video links are in
// PresenterFloor.cpp, the desktop-share right in PresenterDeskOps.cpp). These methods run on the SDK's threads (its router thread, mostly; the
// connection-up reports on its protocol thread); they touch no widget themselves but
// hand that work to the GUI thread (the posted work and ShowParticipantPanel run there), the
// participant list's through the list presenter, which queues its own, and the message boxes
// through the dialog thread.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <cstring>

#include "DesktopPresenter.h"
#include "GuiThread.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MainPresenter.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageThread.h"
#include "MoreWnd.h"
#include "Presenter.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

namespace {

// The three network notices are shown once per process.
std::atomic<bool> g_bLostShown{false};
std::atomic<bool> g_bDataErrorShown{false};
std::atomic<bool> g_bPoorShown{false};

}  // namespace

using corvane::gui::RunOnGui;
using namespace corvane::meeting;

// ---- SDK events ---------------------------------------------------------------------------

void Presenter::ShowExitNotice(const QString& title, const QString& text) {
  if (!m_pMessageThread) return;
  m_pMessageThread->ShowMessage(
      text, title, QString::fromUtf8("确定"), [this]() { ExitZovavir(); }, QString::fromUtf8("退出"),
      [this]() { ExitZovavir(); }, true, 0);
}

void Presenter::OnLoggedInElsewhere() {
  ShowExitNotice(QString::fromUtf8("异地登录提示"), QString::fromUtf8("检测到此账号异地登录，请重新登录"));
}

void Presenter::OnEnterRoomResult(bool failed) {
  if (failed) {
    ShowExitNotice(QString::fromUtf8("进入房间失败提示"),
                   QString::fromUtf8("进入房间失败, 点击退出程序，点击重试重新尝试进入房间"));
    return;
  }
  if (m_pLoginPresenter->IsCompere()) {
    const QString name = GuestName(m_pLoginPresenter->GetZovavirUserName(), m_pLoginPresenter->GetNumber());
    if (m_strDisplayName.isEmpty())
      m_strDisplayName = QString::fromUtf8("游客") + m_pLoginPresenter->GetNumber().right(4);
    // The SDK reports on its own thread: the windows are told on the GUI thread.
    RunOnGui(this, [this, name]() {
      if (m_pVideoPresenter) m_pVideoPresenter->SetLocalName(name);
      if (m_pMainPresenter) m_pMainPresenter->SetLocalName(name);
    });
  }
  // The recent-meetings store is a GUI-thread object.
  auto login = m_pLoginPresenter;
  RunOnGui(this, [login]() { login->RecordHistory(); });
}

void Presenter::OnConnectionLost() {
  if (g_bLostShown.exchange(true)) return;
  ShowExitNotice(QString::fromUtf8("连接已中断"), QString::fromUtf8("网络错误，已退出会议，请检查网络连接"));
}

void Presenter::OnSignallingUnreachable() {
  // One network notice per process, as for a lost connection; the text is for a meeting that was
  // never entered.
  if (g_bLostShown.exchange(true)) return;
  ShowExitNotice(QString::fromUtf8("进入房间失败提示"),
                 QString::fromUtf8("无法连接会议服务器，未能进入会议，请检查网络连接"));
}

void Presenter::OnDataError() {
  if (g_bDataErrorShown.exchange(true)) return;
  ShowExitNotice(QString::fromUtf8("数据传输错误提示"), QString::fromUtf8("数据传输有误，已退出会议"));
}

void Presenter::OnNetworkPoor() {
  if (g_bPoorShown.exchange(true)) return;
  ShowExitNotice(QString::fromUtf8("网络错误提示"), QString::fromUtf8("当前网络太差，请稍后再试"));
}

void Presenter::OnKickedOut(const char* number, int length) {
  std::string own = m_pLoginPresenter->GetNumber().toStdString();
  own.resize(11, '0');
  stCallNum rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.num = own.c_str();
  rec.len = 11;
  TVP_SEND_Msg(emMsgType_HangUp, &rec, sizeof(rec));
  if (number != nullptr && length >= 11 && std::string(number, 11) == own)
    ShowExitNotice(QString::fromUtf8("连接已中断"), QString::fromUtf8("你已被踢出房间"));
}

void Presenter::ConnectionUp(uint16_t routeId, RoomKind kind) {
  m_bInRoom = true;
  if (kind != RoomKind::Audio) m_pTvpAdapter->SetStartFlag(true);
  const bool host = m_pLoginPresenter->IsCompere();
  m_pLoginPresenter->SetRouteId(routeId);
  const std::string own = m_pLoginPresenter->GetNumber().toStdString();
  if (m_pTvpAdapter->InitVoice()) {
    m_pTvpAdapter->SendMicCmd(own, true);
  } else {
    m_pTvpAdapter->SendMicCmd(own, false);
    if (m_pMessageThread)
      m_pMessageThread->ShowMessage(
          QString::fromUtf8("音频设备初始化失败，请检查设备连接和系统设置。\n    点击忽略可无声音启动程序"),
          QString::fromUtf8("音频设备初始化提示"), QString::fromUtf8("忽略"), invoker_t(),
          QString::fromUtf8("退出"), [this]() { ExitZovavir(); }, false, 10);
  }
  // The desktop share's owner where the room kind decides it at once.
  if (const auto owner = corvane::hub::DeskRight::OwnerFromConnection(MediaTypeOf(kind), host)) {
    if (auto desk = std::atomic_load(&m_pDesktopPresenter)) {
      RunOnGui(this, [desk, owner = *owner]() { desk->SetOwnerAndStop(owner); });
    }
  }
  const ConnectionPlan plan = PlanConnection(MediaTypeOf(kind), host, 0, false, false, false);
  if (plan.smallWallFirst) SetFullScreenFlag(false);
  // Only the host's microphone is captured at first.
  m_pTvpAdapter->SetMicroCapture(host);
  m_pTvpAdapter->SetSysCapture(false);
  // The participant panel learns the room's state and shows who is there.
  RunOnGui(this, [this, host, kind]() {
    if (!m_pMainWnd) return;
    m_pMainWnd->InitStatus(host);
    auto desk = m_pDesktopPresenter;
    if (host) {
      m_pMainWnd->UpdateAdminUI();
      if (kind == RoomKind::Audio) m_pMainWnd->UpdateDeviceButtons(false);
    } else if (kind == RoomKind::Audio) {
      m_pMainWnd->SetToolsDesktopEnabled(false);
      m_pMainWnd->UpdateDeviceButtons(false);
      if (m_pScreenBgWnd) m_pScreenBgWnd->hide();
    } else {
      if (desk && desk->IsOwner())
        m_pMainWnd->SetToolsDesktopEnabled(true);
      else
        m_pMainWnd->GetUi().pushButton_desktop->hide();
      m_pMainWnd->UpdateDeviceButtons(false);
    }
    if (!ToolsConnectionUp(host, MediaTypeOf(kind))) ShowParticipantPanel();
    // A share room's host whose seat came before the connection shares now.
    ShareRoomHostShares();
  });
}

void Presenter::ShowParticipantPanel() {
  CORVANE_GUI_ONLY();
  // Until the tool bar places it, the panel stands near the screen's right edge, leaving room on
  // its right for the member popup.
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QRect screen = primary ? primary->geometry() : QRect();
  if (!screen.isEmpty())
    m_pMainWnd->move(screen.right() - m_pMainWnd->width() - (m_pMoreWnd ? m_pMoreWnd->width() : 0) - 24,
                     screen.top() + screen.height() / 8);
  m_pMainWnd->show();
  m_pMainWnd->raise();
}

void Presenter::ConnectEstablish(uint16_t routeId) {
  ConnectionUp(routeId, RoomKind::Video);
  VideoConnectionUp(RoomKind::Video);
  RoomViewsConnectionUp(RoomKind::Video);
}
void Presenter::ConnectEstablish_NoVideo(uint16_t routeId) {
  ConnectionUp(routeId, RoomKind::Audio);
  VideoConnectionUp(RoomKind::Audio);
  RoomViewsConnectionUp(RoomKind::Audio);
}
void Presenter::ConnectEstablish_ShareRoom(uint16_t routeId) {
  ConnectionUp(routeId, RoomKind::Share);
  VideoConnectionUp(RoomKind::Share);
  RoomViewsConnectionUp(RoomKind::Share);
}

// ---- Members (router thread) --------------------------------------------------------------
//
// The list presenter does its model and panel work on the GUI thread, queued: the router thread
// never waits for the GUI thread, which may itself be inside the SDK (sending a command).

void Presenter::AddMember(bool defaultPhoto, unsigned char* photo, std::string number, std::string name,
                          uint16_t routeId, bool isAdmin, bool canDrop) {
  std::printf("PresenterSdkEvents.cpp AddMember: %s %s route=%d admin=%d\n", number.c_str(), name.c_str(),
              routeId, isAdmin ? 1 : 0);
  // The avatar address lives only during this call: the queued work gets its own copy.
  const QByteArray avatar =
      photo != nullptr ? QByteArray(reinterpret_cast<const char*>(photo)) : QByteArray();
  if (IsAudioMeeting() && m_pVideoPresenter)
    emit m_pVideoPresenter->AddMember(defaultPhoto, avatar, QString::fromStdString(number),
                                      QString::fromUtf8(name.c_str()), routeId, isAdmin, canDrop);
  if (!m_pListPresenter) return;
  m_pListPresenter->AddMember(defaultPhoto, avatar, QString::fromStdString(number),
                              QString::fromUtf8(name.c_str()), routeId, isAdmin, canDrop);
  RepeatCursorForNewcomer();
}

void Presenter::ClearMember() {
  if (m_pListPresenter) m_pListPresenter->ClearMember();
}

void Presenter::MemberLeave(std::string number, bool hostLeft) {
  std::printf("PresenterSdkEvents.cpp MemberLeave: %s host=%d\n", number.c_str(), hostLeft ? 1 : 0);
  if (hostLeft && m_pMessageThread)
    m_pMessageThread->ShowMessage(
        QString::fromUtf8("管理下线，10秒后将退出房间,点击确认可立刻退出"), QString::fromUtf8("管理下线提示"),
        QString::fromUtf8("确定"), [this]() { ExitZovavir(); }, QString::fromUtf8("退出"),
        [this]() { ExitZovavir(); }, true, 10);
  if (IsAudioMeeting() && m_pVideoPresenter)
    emit m_pVideoPresenter->DelMember(QString::fromStdString(number));
  if (m_pListPresenter) m_pListPresenter->DelMember(QString::fromStdString(number));
}
