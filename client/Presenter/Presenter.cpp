#include "Presenter.h"

#include <QApplication>
#include <QDir>
#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "ChoosePresenter.h"
#include "ChooseWnd.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "LoginWnd.h"
#include "MessageThread.h"
#include "MessageTipWnd.h"
#include "NewSettingWnd2.h"
#include "SettingsModel.h"
#include "SettingsWnd.h"
#include "TvpAdapter.h"
#include "UpdateTipWnd.h"
#include "WaitWnd.h"
#include "corvane/datadir.h"

namespace {

// The three network notices are shown once per process.
std::atomic<bool> g_bLostShown{false};
std::atomic<bool> g_bDataErrorShown{false};
std::atomic<bool> g_bPoorShown{false};

// The port of a server record: decimal 1..65535, else 0.
uint16_t PortOf(const QString& text) {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  return ok && port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

Presenter::Presenter(QObject* parent) : QObject(parent) {
  m_pLoginWnd = new LoginWnd(nullptr);
  m_pLoginPresenter = std::make_shared<LoginPresenter>(m_pLoginWnd, static_cast<LoginInterface*>(this));
}

Presenter::~Presenter() {
  // Windows the hub owns and no Qt parent owns; the log-in window first.
  delete m_pLoginWnd;
  m_pLoginWnd = nullptr;
  delete m_pSettingsWnd;
  m_pSettingsWnd = nullptr;
  delete m_pChooseWnd;
  m_pChooseWnd = nullptr;
  delete m_pWaitWnd;
  m_pWaitWnd = nullptr;
  delete m_pUpdateTipWnd;
  m_pUpdateTipWnd = nullptr;
  delete m_pNewSettingWnd;
  m_pNewSettingWnd = nullptr;
  std::printf("Presenter Destruct\n");
  // Shared holders in reverse order of declaration: the dialog thread and the adapter first.
  m_pMessageThread.reset();
  m_pTvpAdapter.reset();
  m_pChoosePresenter.reset();
  m_pLoginPresenter.reset();
}

// ---- Start modes --------------------------------------------------------------------------

void Presenter::QueryUpdate() { emit m_pLoginPresenter->signalsQueryUpdate(100); }

void Presenter::StartNormal() {
  const QString programDir = QCoreApplication::applicationDirPath();
  if (!programDir.isEmpty()) QDir::setCurrent(programDir);
  if (m_pNewSettingWnd == nullptr) m_pNewSettingWnd = new NewSettingWnd2(nullptr);
  m_pLoginWnd->SetSettingWnd(m_pNewSettingWnd);
  const int result = m_pLoginWnd->Exec(false);
  if (result != 1) {
    ExitZovavir();
    return;
  }
  if (m_nStartMode == 0) {
    if (m_pChooseWnd == nullptr) {
      // The log-in succeeded without a window set (it is made once, by StartZovavirWindows).
      ExitZovavir();
      return;
    }
    m_pChooseWnd->exec();
    // The home window closed without entering a meeting: nothing is left to show.
    if (m_nStartMode == 0) ExitZovavir();
  } else if (m_nStartMode == 2) {
    CreateWindowSet();
    WireWindowSet();
    FinishWindowSetStart();
    m_pWaitWnd->SetZovavirCode(m_strZovavirCode);
    m_pWaitWnd->exec();
  }
}

void Presenter::StartWithLogin(QString user, QString password) {
  const QString programDir = QCoreApplication::applicationDirPath();
  if (!programDir.isEmpty()) QDir::setCurrent(programDir);
  if (m_pNewSettingWnd == nullptr) m_pNewSettingWnd = new NewSettingWnd2(nullptr);
  const int result = m_pLoginWnd->ExecAutoLogin(user, password, true);
  password.fill(QChar('\0'));
  if (result != 1) {
    ExitZovavir();
    return;
  }
  if (m_nStartMode == 0) {
    if (m_pChooseWnd == nullptr) {
      ExitZovavir();
      return;
    }
    m_pChooseWnd->exec();
    if (m_nStartMode == 0) ExitZovavir();
  } else if (m_nStartMode == 2) {
    // A join by code that must wait: the window set may not exist yet on this path.
    CreateWindowSet();
    WireWindowSet();
    FinishWindowSetStart();
    m_pWaitWnd->SetZovavirCode(m_strZovavirCode);
    m_pWaitWnd->exec();
  }
}

void Presenter::StartWithZovavirCode(QString code, QString name) {
  if (m_pNewSettingWnd == nullptr) m_pNewSettingWnd = new NewSettingWnd2(nullptr);
  const QString result = m_pLoginPresenter->JoinZovavirByCode(code, name);
  if (result.isEmpty()) {
    // Entered, or waiting for the host: either way the window set is there now.
    CreateWindowSet();
    WireWindowSet();
    FinishWindowSetStart();
    if (m_nStartMode == 2) {
      m_pWaitWnd->SetZovavirCode(m_strZovavirCode);
      m_pWaitWnd->show();
    }
    return;
  }
  MessageTipWnd box(m_pLoginWnd);
  box.StopTimer();
  box.ShowMessage(result, QString(), QString::fromUtf8("确认"), QString::fromUtf8("取消"), true, 20, false);
  // Whatever the answer, no meeting follows: the process must not linger without a window.
  std::exit(0);
}

// ---- Window set ---------------------------------------------------------------------------

void Presenter::CreateWindowSet() {
  if (m_bWindowSetCreated) return;  // one window set per run
  m_bWindowSetCreated = true;
  m_pTvpAdapter = std::make_shared<TvpAdapter>(static_cast<AdapterInterface*>(this));
  m_pChooseWnd = new ChooseWnd(nullptr);
  m_pUpdateTipWnd = new UpdateTipWnd(nullptr);
  if (m_pNewSettingWnd == nullptr) m_pNewSettingWnd = new NewSettingWnd2(nullptr);
  m_pWaitWnd = new WaitWnd(nullptr);
  m_pSettingsWnd = new SettingsWnd(nullptr);
  m_pChoosePresenter = std::make_shared<ChoosePresenter>(m_pChooseWnd, static_cast<ChooseInterface*>(this));
  m_pMessageThread = std::make_shared<MessageThread>(nullptr);
}

void Presenter::WireWindowSet() {
  // 5: the home window and its presenter.
  m_pChooseWnd->SetSettingWnd(m_pNewSettingWnd);
  m_pChooseWnd->SetLoginPresenter(m_pLoginPresenter.get());
  m_pChoosePresenter->SetLoginModel(m_pLoginPresenter->GetLoginModel());
  // 9: the waiting-room dialog.
  m_pLoginPresenter->SetWaitWnd(m_pWaitWnd);
  m_pWaitWnd->SetLoginWnd(m_pLoginWnd);
  m_pLoginWnd->SetSettingWnd(m_pNewSettingWnd);
  m_pChoosePresenter->SetWaitWnd(m_pWaitWnd);
  // 12: the dialog thread's box and the adapter's source of the user's values.
  m_pMessageThread->SetParentWidget(nullptr);
  m_pTvpAdapter->SetLoginPresenter(m_pLoginPresenter);
  // 15: the dialog thread to those that raise messages.
  m_pLoginPresenter->SetMessageThread(m_pMessageThread);
  m_pChoosePresenter->SetMessageThread(m_pMessageThread);
  m_pLoginWnd->SetMessageThread(m_pMessageThread);
}

void Presenter::RedirectOutput() {
  if (m_pLoginPresenter->IsConsole()) return;  // the log stays on the terminal
  const std::string path = corvane::DataPath("Console.log");
  if (!path.empty() && std::freopen(path.c_str(), "w", stdout) != nullptr) setvbuf(stdout, nullptr, _IOLBF, 0);
}

void Presenter::LoadSettingsIntoWindows() {
  // The settings presenters load their stored values into their windows here once they exist.
}

void Presenter::FinishWindowSetStart() {
  RedirectOutput();
  LoadSettingsIntoWindows();
}

void Presenter::StartZovavirWindows() {
  const bool first = !m_bWindowSetCreated;
  CreateWindowSet();
  WireWindowSet();
  if (first) FinishWindowSetStart();
}

void Presenter::ShowLoginWnd() { m_pLoginWnd->show(); }

void Presenter::ShowChooseWnd() {
  if (m_pChooseWnd) m_pChooseWnd->show();
}

void Presenter::UpdateUserHeader(QPixmap) {
  // The local tile's picture belongs to the video wall.
}

// ---- Entering a meeting -------------------------------------------------------------------

QString Presenter::RoomIdOf(const QString& code) { return (QString(11, '0') + code).right(11); }

QString Presenter::GuestName(const QString& name, const QString& number) {
  if (name.isEmpty() || name == QString::fromUtf8("昵称")) return QString::fromUtf8("游客") + number.right(4);
  return name;
}

stRoomSettings Presenter::BuildRoomSettings(Kind kind) {
  stRoomSettings s;
  std::memset(&s, 0, sizeof(s));
  auto model = m_pLoginPresenter->GetLoginModel();
  const ZovavirInfo info = model->GetZovavirInfo();
  SettingsModel settings;
  const bool host = m_pLoginPresenter->IsCompere();
  s.is_auto_connect = (host ? settings.GetTeacherAutoConnect() : settings.GetStudentAutoConnect()) ? 1 : 0;
  if (kind == Kind::Room) {
    s.is_live = info.pushFlow ? 1 : 0;
    s.is_record = info.traces ? 1 : 0;
  } else {
    s.is_live = model->GetLiveChoice() ? 1 : 0;
    s.is_record = model->GetRecordChoice() ? 1 : 0;
  }
  s.max_video_w = 1024;
  s.max_video_h = 768;
  s.is_lock_whiteborad = host && settings.GetTeacherLockWhiteBoard() ? 1 : 0;
  switch (kind) {
    case Kind::Room:
      s.room_type = static_cast<int8_t>('0' + info.mediaType);
      break;
    case Kind::Video:
      s.room_type = '1';
      break;
    case Kind::Audio:
      s.room_type = '0';
      break;
    case Kind::Share:
      s.room_type = '2';
      break;
  }
  s.vip = info.vipZovavir ? 1 : 0;
  s.live_push_url_cnt = std::max(0, std::min(info.urlCount, kPushUrlSlots));
  static_assert(sizeof(s.live_push_url) == sizeof(info.pushUrls), "push address slots");
  std::memcpy(s.live_push_url, info.pushUrls, sizeof(s.live_push_url));
  return s;
}

bool Presenter::BringUpAndConnect(Kind kind) {
  m_serverInfo = m_pLoginPresenter->GetLoginModel()->GetServerInfo();
  // The meeting entry's logon key is this room's signalling password; without one (an older
  // server) the shared one is sent.
  m_pTvpAdapter->SetLogonPassword(m_serverInfo.logonKey.isEmpty() ? std::string("000000")
                                                                  : m_serverInfo.logonKey.toStdString());
  bool up = false;
  if (kind == Kind::Audio)
    up = m_pTvpAdapter->InitSdkForAudioRoom();
  else if (kind == Kind::Share)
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
  std::printf("EnterRoomByZovavirCode server_ip=%s, server_port=%d,parsingAddress=%s\n", host.constData(), port,
              parsing.constData());
  if (port == 0) {
    // Without a signalling port there is no meeting to enter: say so and leave, rather than wait
    // in a room that never comes.
    if (m_pMessageThread) {
      m_pMessageThread->ShowMessage(QString::fromUtf8("会议服务器地址有误，无法进入会议"),
                                    QString::fromUtf8("进入房间失败提示"), QString::fromUtf8("确定"),
                                    [this]() { ExitZovavir(); }, QString::fromUtf8("退出"),
                                    [this]() { ExitZovavir(); }, true, 0);
    }
    return false;
  }
  stNetWorkMdl net;
  std::memset(&net, 0, sizeof(net));
  net.server_ip = host.constData();
  net.server_port = port;
  m_pTvpAdapter->InitNetwork(net, parsing.isEmpty() ? nullptr : parsing.constData(), parsing.size());
  return true;
}

void Presenter::Join(const QString& code, bool createWindows, Kind kind) {
  const stRoomSettings settings = BuildRoomSettings(kind);
  const QString roomId = RoomIdOf(code);
  const ZovavirInfo info = m_pLoginPresenter->GetLoginModel()->GetZovavirInfo();
  QString number, name;
  bool host = false;
  if (kind == Kind::Room) {
    number = createWindows ? info.user.number : m_pLoginPresenter->GetNumber();
    name = createWindows ? GuestName(info.user.name, info.user.number) : m_pLoginPresenter->GetZovavirUserName();
    host = info.user.number == info.compereId;
  } else {
    number = RoomIdOf(m_pLoginPresenter->GetNumber());
    name = GuestName(m_pLoginPresenter->GetZovavirUserName(), info.user.number);
    host = m_pLoginPresenter->IsCompere();
  }
  m_strDisplayName = name;
  std::printf("Presenter.cpp Join room %s number %s host %d\n", roomId.toLatin1().constData(),
              number.toLatin1().constData(), host ? 1 : 0);
  const std::string own = number.toStdString();
  const std::string display = name.toUtf8().toStdString();
  const std::string room = roomId.toStdString();
  if (kind == Kind::Room || kind == Kind::Video)
    m_pTvpAdapter->EnterRoom(own, display, room, host, settings);
  else
    m_pTvpAdapter->EnterAudioShareRoom(own, display, room, host, settings);
  if (kind == Kind::Share) {
    SettingsModel stored;
    if (!stored.GetTeacherLockWhiteBoard()) {
      m_bDeskOpen = false;
      m_pTvpAdapter->SendDeskAssign(RoomIdOf(m_pLoginPresenter->GetNumber()).toStdString());
    }
  }
}

void Presenter::EnterRoom(QString code, bool createWindows) {
  m_nStartMode = 1;
  m_strZovavirCode = code;
  m_bCompere = m_pLoginPresenter->IsCompere();
  if (createWindows) StartZovavirWindows();
  const int mediaType = m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType;
  if (mediaType < 0 || mediaType > 2) {
    std::printf("Presenter.cpp EnterRoom: unknown meeting kind %d\n", mediaType);
    m_pMessageThread->ShowMessage(QString::fromUtf8("会议类型有误，无法进入会议"), QString::fromUtf8("进入房间失败提示"),
                                  QString::fromUtf8("确定"), [this]() { ExitZovavir(); }, QString::fromUtf8("退出"),
                                  [this]() { ExitZovavir(); }, true, 0);
    return;
  }
  const Kind kind = mediaType == 0 ? Kind::Audio : mediaType == 2 ? Kind::Share : Kind::Video;
  if (!BringUpAndConnect(kind)) return;
  Join(code, createWindows, Kind::Room);
}

void Presenter::EnterRoomByZovavirCode(QString code) {
  m_nStartMode = 1;
  m_strZovavirCode = code;
  m_bCompere = m_pLoginPresenter->IsCompere();
  if (!BringUpAndConnect(Kind::Video)) return;
  Join(code, false, Kind::Video);
}

void Presenter::EnterAudioRoom(QString code) {
  m_nStartMode = 1;
  m_strZovavirCode = code;
  m_bVideoAssigned = m_pLoginPresenter->IsCompere();
  m_bCompere = m_bVideoAssigned.load();
  if (!BringUpAndConnect(Kind::Audio)) return;
  Join(code, false, Kind::Audio);
}

void Presenter::EnterShareRoom(QString code) {
  m_nStartMode = 1;
  m_strZovavirCode = code;
  m_bCompere = m_pLoginPresenter->IsCompere();
  if (!BringUpAndConnect(Kind::Share)) return;
  Join(code, false, Kind::Share);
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

// ---- SDK events ---------------------------------------------------------------------------

void Presenter::ShowExitNotice(const QString& title, const QString& text) {
  if (!m_pMessageThread) return;
  m_pMessageThread->ShowMessage(text, title, QString::fromUtf8("确定"), [this]() { ExitZovavir(); },
                                QString::fromUtf8("退出"), [this]() { ExitZovavir(); }, true, 0);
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
    QString name = GuestName(m_pLoginPresenter->GetZovavirUserName(), m_pLoginPresenter->GetNumber());
    if (m_strDisplayName.isEmpty())
      m_strDisplayName = QString::fromUtf8("游客") + m_pLoginPresenter->GetNumber().right(4);
    (void)name;  // the video presenter and the participant panel take the name once they exist
  }
  // The recent-meetings store is a GUI-thread object.
  auto login = m_pLoginPresenter;
  QMetaObject::invokeMethod(this, [login]() { login->RecordHistory(); }, Qt::QueuedConnection);
}

void Presenter::OnConnectionLost() {
  if (g_bLostShown.exchange(true)) return;
  ShowExitNotice(QString::fromUtf8("连接已中断"), QString::fromUtf8("网络错误，已退出会议，请检查网络连接"));
}

void Presenter::OnDataError() {
  if (g_bDataErrorShown.exchange(true)) return;
  ShowExitNotice(QString::fromUtf8("数据传输错误提示"), QString::fromUtf8("数据传输有误，已退出会议"));
}

void Presenter::OnNetworkPoor() {
  if (g_bPoorShown.exchange(true)) return;
  ShowExitNotice(QString::fromUtf8("网络错误提示"), QString::fromUtf8("当前网络太差，请稍后再试"));
}

void Presenter::ConnectionUp(uint16_t routeId, Kind kind) {
  m_bInRoom = true;
  if (kind != Kind::Audio) m_pTvpAdapter->SetStartFlag(true);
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
          QString::fromUtf8("音频设备初始化提示"), QString::fromUtf8("忽略"), invoker_t(), QString::fromUtf8("退出"),
          [this]() { ExitZovavir(); }, false, 10);
  }
  // Only the host's microphone is captured at first.
  m_pTvpAdapter->SetMicroCapture(host);
  m_pTvpAdapter->SetSysCapture(false);
}

void Presenter::ConnectEstablish(uint16_t routeId) { ConnectionUp(routeId, Kind::Video); }
void Presenter::ConnectEstablish_NoVideo(uint16_t routeId) { ConnectionUp(routeId, Kind::Audio); }
void Presenter::ConnectEstablish_ShareRoom(uint16_t routeId) { ConnectionUp(routeId, Kind::Share); }

void Presenter::AddMember(bool, unsigned char*, std::string number, std::string name, uint16_t routeId, bool isAdmin,
                          bool) {
  std::printf("Presenter.cpp AddMember %s %s route=%d admin=%d\n", number.c_str(), name.c_str(), routeId,
              isAdmin ? 1 : 0);
}

void Presenter::ClearMember() {}

void Presenter::MemberLeave(std::string number, bool hostLeft) {
  std::printf("Presenter.cpp MemberLeave %s host=%d\n", number.c_str(), hostLeft ? 1 : 0);
}

void Presenter::MemberRaiseHands(std::string, int) {}
void Presenter::AssignAccessFeedback(uint16_t, bool, bool) {}
void Presenter::UpdateConnectStatus(std::string, std::string, bool, bool) {}
void Presenter::AssignDeskAccessNotify(std::string) {}
void Presenter::AssignVideoAccessNotify(std::string) {}
void Presenter::OnDeskStopPoorNetwork(int) {}
void Presenter::DeskQualityAdjust(int) {}
void Presenter::OnVideoFrame(const uint8_t*, int, int, const void*) {}

void Presenter::UpdateVideoCount(int count, bool) { m_nVideoCount = count; }

void Presenter::PushDeskData(int, const uint8_t*, int) {}

void Presenter::SetVideoAssign(bool assigned) {
  m_bVideoSeat = assigned;
  if (m_pTvpAdapter) m_pTvpAdapter->SetAssigned(assigned);
}

void Presenter::StartDummyCamera() { std::printf("go intopresenter.cpp StartDummyCamera()\n"); }
void Presenter::StopDummyCamera() {}

bool Presenter::GetTeacherAutoConnect() {
  SettingsModel settings;
  return settings.GetTeacherAutoConnect();
}

void Presenter::UpdateCurSpeaker(const uint8_t* data, int length) {
  if (data == nullptr || length < 10) return;
  std::lock_guard<std::mutex> lock(m_speakerLock);
  std::memcpy(m_curSpeaker, data, 10);
}

void Presenter::SetRemoteVideoSize(const void*, int) {}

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
