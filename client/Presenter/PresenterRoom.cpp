// Entering and leaving a meeting, and the host's orders. Entering: the room settings a join sends,
// the SDK's bring-up and network set-up for the meeting's kind, the join itself, and the watch on a
// signalling server that does not answer. Leaving: the one way out of a meeting (and of the client).
// The host's orders: the participant panel's requests to the SDK (desktop right, removal; the video
// link and microphone orders are in PresenterFloor.cpp). All of it runs on the GUI thread; ExitZovavir is also reached from the dialog
// thread's answers to the exit notices.
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "DataBaseInterface.h"
#include "DesktopPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MainPresenter.h"
#include "MeetingCodes.h"
#include "MessageThread.h"
#include "Presenter.h"
#include "RoomEntry.h"
#include "SettingsModel.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "WaitWnd.h"

namespace {

// How long a meeting server whose signalling port does not answer is waited for before the user
// is told: the SDK's own window for a lost connection to come back. Its monitor retries the
// connection meanwhile (after about 4, 10 and 18 s), so a server that is just starting is caught.
constexpr int kSignallingGraceMs = 20000;
// A connection that came up is given this long for the server's log-on answer (which normally
// comes at once) before the user sees that the client is still connecting.
constexpr int kAnswerQuietMs = 2000;

// The port of a server record: decimal 1..65535, else 0.
uint16_t PortOf(const QString& text) {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  return ok && port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

using corvane::meeting::kAudioMeeting;
using corvane::meeting::kShareMeeting;
using corvane::meeting::RoomIdOf;

// ---- Entering a meeting -------------------------------------------------------------------

QString Presenter::GuestName(const QString& name, const QString& number) {
  if (name.isEmpty() || name == QString::fromUtf8("昵称")) return QString::fromUtf8("游客") + number.right(4);
  return name;
}

RoomChoices Presenter::CurrentRoomChoices() {
  auto model = m_pLoginPresenter->GetLoginModel();
  SettingsModel settings;
  RoomChoices choices;
  choices.host = m_pLoginPresenter->IsCompere();
  choices.liveChoice = model->GetLiveChoice();
  choices.recordChoice = model->GetRecordChoice();
  choices.teacherAutoConnect = settings.GetTeacherAutoConnect();
  choices.studentAutoConnect = settings.GetStudentAutoConnect();
  choices.teacherLockWhiteBoard = settings.GetTeacherLockWhiteBoard();
  return choices;
}

bool Presenter::BringUpAndConnect(RoomKind kind) {
  m_serverInfo = m_pLoginPresenter->GetLoginModel()->GetServerInfo();
  // The meeting entry's logon key is this room's signalling password; without one (an older
  // server) the shared one is sent: the "logonPassword" setting of "UserInfo.ini", "000000" unless set.
  QString password = m_serverInfo.logonKey;
  if (password.isEmpty())
    password = QSettings(DataBaseInterface::UserInfoPath(), QSettings::IniFormat)
                   .value("DataBase/logonPassword", QStringLiteral("000000"))
                   .toString()
                   .left(6);
  m_pTvpAdapter->SetLogonPassword(password.toStdString());
  bool up = false;
  if (kind == RoomKind::Audio)
    up = m_pTvpAdapter->InitSdkForAudioRoom();
  else if (kind == RoomKind::Share)
    up = m_pTvpAdapter->InitSdkForShareRoom();
  else
    up = m_pTvpAdapter->InitSdk();
  if (!up) {
    ExitZovavir();
    return false;
  }
  const QByteArray host = m_serverInfo.host.toLatin1();
  const uint16_t port = PortOf(m_serverInfo.port);
  const QByteArray parsing = m_serverInfo.parsingAddress.toLatin1();
  std::printf("EnterRoomByZovavirCode server_ip=%s, server_port=%d,parsingAddress=%s\n", host.constData(),
              port, parsing.constData());
  if (port == 0) {
    // Without a signalling port there is no meeting to enter: say so and leave, rather than wait
    // in a room that never comes.
    if (m_pMessageThread) {
      m_pMessageThread->ShowMessage(
          QString::fromUtf8("会议服务器地址有误，无法进入会议"), QString::fromUtf8("进入房间失败提示"),
          QString::fromUtf8("确定"), [this]() { ExitZovavir(); }, QString::fromUtf8("退出"),
          [this]() { ExitZovavir(); }, true, 0);
    }
    return false;
  }
  stNetWorkMdl net;
  std::memset(&net, 0, sizeof(net));
  net.server_ip = host.constData();
  net.server_port = port;
  const bool connected =
      m_pTvpAdapter->InitNetwork(net, parsing.isEmpty() ? nullptr : parsing.constData(), parsing.size());
  WatchSignalling(QString("%1:%2").arg(m_serverInfo.host).arg(port), !connected);
  return true;
}

void Presenter::WatchSignalling(const QString& where, bool connectFailed) {
  // Until the meeting server answers the log-on, nothing tells the user anything: the SDK keeps
  // retrying a connection that fails without end, and waits without end on one that the server's
  // machine took but nobody behind it answers. The wait window says that the client is
  // connecting (at once when the first connection failed, else once the answer is late), and once
  // the grace (counted from the start of the entry) has passed without an answer, a notice says
  // that no meeting was entered and its buttons end the client.
  const qint64 remaining = std::max<qint64>(0, kSignallingGraceMs - m_entryClock.elapsed());
  std::weak_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  QPointer<WaitWnd> waitWnd = m_pWaitWnd;
  auto showWait = [this, waitWnd, where, remaining](qint64 waited) {
    std::printf(
        "PresenterRoom.cpp WatchSignalling: the meeting server's signalling at %s does not answer; waiting %d "
        "s\n",
        where.toLatin1().constData(), static_cast<int>((remaining - waited + 999) / 1000));
    if (!waitWnd) return;
    waitWnd->SetConnecting(m_strZovavirCode);
    waitWnd->show();
    waitWnd->raise();
  };
  if (connectFailed) showWait(0);
  auto* watch = new QTimer(this);
  auto* deadline = new QElapsedTimer;
  deadline->start();
  auto shown = std::make_shared<bool>(connectFailed);  // the wait window is up
  connect(watch, &QTimer::destroyed, [deadline]() { delete deadline; });
  connect(watch, &QTimer::timeout, this, [this, watch, deadline, shown, remaining, adapter, waitWnd, where,
                                          showWait]() {
    auto tvp = adapter.lock();
    const bool answered = tvp && tvp->HasServerAnswered();
    const bool over = deadline->elapsed() >= remaining;
    if (!m_bExiting && !answered && !over) {
      if (!*shown && deadline->elapsed() >= kAnswerQuietMs) {
        *shown = true;
        showWait(deadline->elapsed());
      }
      return;
    }
    watch->stop();
    watch->deleteLater();
    if (waitWnd && *shown) waitWnd->hide();
    if (m_bExiting || !tvp || answered) return;  // answered: the meeting's windows follow
    std::printf(
        "PresenterRoom.cpp WatchSignalling: the meeting server's signalling at %s did not answer within %d "
        "s\n",
        where.toLatin1().constData(), kSignallingGraceMs / 1000);
    OnSignallingUnreachable();
  });
  watch->start(200);
}

void Presenter::Join(const QString& code, bool createWindows, RoomKind kind) {
  const stRoomSettings settings =
      BuildRoomSettings(kind, m_pLoginPresenter->GetLoginModel()->GetZovavirInfo(), CurrentRoomChoices());
  const QString roomId = RoomIdOf(code);
  const ZovavirInfo info = m_pLoginPresenter->GetLoginModel()->GetZovavirInfo();
  QString number, name;
  bool host = false;
  if (kind == RoomKind::Room) {
    number = createWindows ? info.user.number : m_pLoginPresenter->GetNumber();
    name =
        createWindows ? GuestName(info.user.name, info.user.number) : m_pLoginPresenter->GetZovavirUserName();
    host = info.user.number == info.compereId;
  } else {
    number = RoomIdOf(m_pLoginPresenter->GetNumber());
    name = GuestName(m_pLoginPresenter->GetZovavirUserName(), info.user.number);
    host = m_pLoginPresenter->IsCompere();
  }
  m_strDisplayName = name;
  // The name drawn on the outgoing video and shown by the participant panel's member popup.
  if (m_pVideoPresenter) m_pVideoPresenter->SetLocalName(name);
  if (m_pMainPresenter) m_pMainPresenter->SetLocalName(name);
  std::printf("PresenterRoom.cpp Join room %s number %s host %d\n", roomId.toLatin1().constData(),
              number.toLatin1().constData(), host ? 1 : 0);
  const std::string own = number.toStdString();
  const std::string display = name.toUtf8().toStdString();
  const std::string room = roomId.toStdString();
  if (kind == RoomKind::Room || kind == RoomKind::Video)
    m_pTvpAdapter->EnterRoom(own, display, room, host, settings);
  else
    m_pTvpAdapter->EnterAudioShareRoom(own, display, room, host, settings);
  if (kind == RoomKind::Share) {
    SettingsModel stored;
    if (!stored.GetTeacherLockWhiteBoard()) {
      m_pTvpAdapter->SendDeskAssign(RoomIdOf(m_pLoginPresenter->GetNumber()).toStdString());
    }
  }
}

void Presenter::EnterRoom(QString code, bool createWindows) {
  m_entryClock.start();
  m_nStartMode = 1;
  m_strZovavirCode = code;
  m_bCompere = m_pLoginPresenter->IsCompere();
  if (createWindows) StartZovavirWindows();
  const int mediaType = m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType;
  if (mediaType < kAudioMeeting || mediaType > kShareMeeting) {
    std::printf("PresenterRoom.cpp EnterRoom: unknown meeting kind %d\n", mediaType);
    m_pMessageThread->ShowMessage(
        QString::fromUtf8("会议类型有误，无法进入会议"), QString::fromUtf8("进入房间失败提示"),
        QString::fromUtf8("确定"), [this]() { ExitZovavir(); }, QString::fromUtf8("退出"),
        [this]() { ExitZovavir(); }, true, 0);
    return;
  }
  if (!BringUpAndConnect(RoomKindOf(mediaType))) return;
  Join(code, createWindows, RoomKind::Room);
}

void Presenter::EnterOwnRoom(const QString& code, RoomKind kind) {
  m_entryClock.start();
  m_nStartMode = 1;
  m_strZovavirCode = code;
  if (kind == RoomKind::Audio) m_bVideoAssigned = m_pLoginPresenter->IsCompere();
  m_bCompere = m_pLoginPresenter->IsCompere();
  if (!BringUpAndConnect(kind)) return;
  Join(code, false, kind);
}

void Presenter::EnterRoomByZovavirCode(QString code) {
  EnterOwnRoom(code, RoomKind::Video);
}

void Presenter::EnterAudioRoom(QString code) {
  EnterOwnRoom(code, RoomKind::Audio);
}

void Presenter::EnterShareRoom(QString code) {
  // The host of an own share meeting comes in sharing: the tool bar's desktop button checked and
  // the local user the desktop's owner; the wall stays small beside the shared screen.
  const bool host = m_pLoginPresenter->IsCompere();
  if (const auto owner = corvane::hub::DeskRight::OwnerFromConnection(kShareMeeting, host)) {
    if (m_pToolsWnd) m_pToolsWnd->SetDesktopChecked(*owner);
    if (m_pDesktopPresenter) m_pDesktopPresenter->SetOwner(*owner);
  }
  if (m_pVideoPresenter) m_pVideoPresenter->SetFullScreenFlag(false);
  EnterOwnRoom(code, RoomKind::Share);
}

void Presenter::SetMeetingForTests(const ZovavirInfo& info) {
  m_pLoginPresenter->GetLoginModel()->SetZovavirInfoForTests(info);
  m_bCompere = info.user.isCompere;
}

// ---- Leaving ------------------------------------------------------------------------------

void Presenter::ExitZovavir() {
  if (m_bExiting) return;
  m_bExiting = true;
  if (m_pTvpAdapter) m_pTvpAdapter->SetMicroCapture(false);
  m_bDeskActive = false;
  m_nVideoCount = 0;
  m_bVideoSeat = false;
  m_bVideoAssigned = false;
  SetVideoAssign(false);
  std::fflush(stdout);
  if (m_pTvpAdapter) {
    m_pTvpAdapter->AudioDeInit();
    m_pTvpAdapter->Close();
  } else {
    // Before any window set: the SDK close needs no bring-up and still ends the process.
    TVP_Close();
  }
}

// ---- The host's orders (GUI thread) -------------------------------------------------------

void Presenter::RevokeDesktopAccessIfCompere() {
  if (m_pLoginPresenter->IsCompere()) RevokeDesktopAccess();
}

void Presenter::SendRemoveUser(std::string number) {
  if (m_pTvpAdapter) m_pTvpAdapter->SendRemoveUser(number);
}

void Presenter::SetMicroCapture(bool on) {
  if (m_pTvpAdapter) m_pTvpAdapter->SetMicroCapture(on);
}

bool Presenter::GetTeacherAutoConnect() {
  SettingsModel settings;
  return settings.GetTeacherAutoConnect();
}
