#include "Presenter.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

#include "ApplyInfoWnd.h"
#include "AudioWnd.h"
#include "ChoosePresenter.h"
#include "ChooseWnd.h"
#include "DataBaseInterface.h"
#include "DesktopPresenter.h"
#include "DesktopWnd.h"
#include "DeviceWatcher.h"
#include "DrawingSettingsPresenters.h"
#include "FrameHandoff.h"
#include "HtmlWnd.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "LoginWnd.h"
#include "MainPresenter.h"
#include "MainWnd.h"
#include "MessageThread.h"
#include "MessageTipWnd.h"
#include "MessageZovavirCodeWnd.h"
#include "MoreWnd.h"
#include "NewSettingWnd2.h"
#include "RoomEntry.h"
#include "SelectCameraWnd.h"
#include "SettingsModel.h"
#include "SharesWnd.h"
#include "SettingsWnd.h"
#include "ToolsPresenter.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "UpdateTipWnd.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "WaitWnd.h"
#include "corvane/datadir.h"

namespace {

// The three network notices are shown once per process.
std::atomic<bool> g_bLostShown{false};
std::atomic<bool> g_bDataErrorShown{false};
std::atomic<bool> g_bPoorShown{false};

// How long a meeting server whose signalling port does not answer is waited for before the user
// is told: the SDK's own window for a lost connection to come back. Its monitor retries the
// connection meanwhile (after about 4, 10 and 18 s), so a server that is just starting is caught.
constexpr int kSignallingGraceMs = 20000;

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
  // The desktop presenter's threads call into the viewer: they end first.
  std::atomic_store(&m_pDesktopPresenter, std::shared_ptr<DesktopPresenter>());
  DestroyToolWindows();
  // The frame threads first: the wall stops presenting so that they can end.
  if (m_pVideoWnd) m_pVideoWnd->AbortFrames();
  if (m_pFrameHandoff) m_pFrameHandoff->Stop();
  DestroyAnnotationWindows();
  delete m_pVideoPresenter;
  m_pVideoPresenter = nullptr;
  delete m_pSelectCameraWnd;
  m_pSelectCameraWnd = nullptr;
  // The on-off panel and the request notice go with the wall, their parent.
  m_pZovavirCodeWnd = nullptr;
  m_pApplyInfoWnd = nullptr;
  delete m_pVideoWnd;
  m_pVideoWnd = nullptr;
  delete m_pDesktopWnd;
  m_pDesktopWnd = nullptr;
  delete m_pScreenBgWnd;
  m_pScreenBgWnd = nullptr;
  // The list presenter (and the work it has queued for the panel) goes before the panel.
  m_pListPresenter.reset();
  delete m_pMoreWnd;
  m_pMoreWnd = nullptr;
  delete m_pMainWnd;
  m_pMainWnd = nullptr;
  // Windows the hub owns and no Qt parent owns; the log-in window first.
  delete m_pLoginWnd;
  m_pLoginWnd = nullptr;
  delete m_pSettingsWnd;
  m_pSettingsWnd = nullptr;
  delete m_pHtmlWnd;
  m_pHtmlWnd = nullptr;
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

void Presenter::QueryUpdate() {
  emit m_pLoginPresenter->signalsQueryUpdate(100);
}

void Presenter::StartNormal() {
  const QString programDir = QCoreApplication::applicationDirPath();
  if (!programDir.isEmpty()) QDir::setCurrent(programDir);
  CreateMeetingSettings();
  m_pLoginWnd->SetSettingWnd(m_pNewSettingWnd);
  AfterLogInDialog(m_pLoginWnd->Exec(false));
}

void Presenter::StartWithLogin(QString user, QString password) {
  const QString programDir = QCoreApplication::applicationDirPath();
  if (!programDir.isEmpty()) QDir::setCurrent(programDir);
  CreateMeetingSettings();
  const int result = m_pLoginWnd->ExecAutoLogin(user, password, true);
  password.fill(QChar('\0'));
  AfterLogInDialog(result);
}

void Presenter::CreateMeetingSettings() {
  // The meeting-settings dialog and its presenter exist before the log-in window can open the
  // dialog: it shows the stored choices and stores what the user changes.
  if (m_pNewSettingWnd == nullptr) m_pNewSettingWnd = new NewSettingWnd2(nullptr);
  if (!m_pNewSettingsPresenter) {
    m_pNewSettingsPresenter =
        std::make_shared<NewSettingsPresenter>(m_pNewSettingWnd, static_cast<SettingsInterface*>(this));
    m_pNewSettingsPresenter->InitWindow();
  }
}

void Presenter::AfterLogInDialog(int result) {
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
    // The home window's run ends whenever it is hidden: for a meeting, for a wait, or for a
    // log-out (the next log-in shows it again, a failed join by code shows it again). It runs
    // again as long as it is back on screen with no meeting entered.
    for (;;) {
      m_pChooseWnd->exec();
      if (m_nStartMode != 0 || !m_pChooseWnd->isVisible()) break;
    }
    // The home window closed without entering a meeting: nothing is left to show.
    if (m_nStartMode == 0) {
      ExitZovavir();
      return;
    }
  }
  if (m_nStartMode == 2) {
    // A join by code that must wait (also from the log-in that follows a log-out): the window
    // set may not exist yet on this path.
    StartZovavirWindows();
    m_pWaitWnd->SetZovavirCode(m_strZovavirCode);
    m_pWaitWnd->exec();
  }
}

void Presenter::StartWithZovavirCode(QString code, QString name) {
  CreateMeetingSettings();
  const QString result = m_pLoginPresenter->JoinZovavirByCode(code, name);
  if (result.isEmpty()) {
    // Entered, or waiting for the host: either way the window set is there now.
    StartZovavirWindows();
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
  // 14: the browser dialog, kept hidden for the run.
  m_pHtmlWnd = new HtmlWnd(nullptr);
  m_pChoosePresenter = std::make_shared<ChoosePresenter>(m_pChooseWnd, static_cast<ChooseInterface*>(this));
  m_pMessageThread = std::make_shared<MessageThread>(nullptr);
  // 8: the participant panel (its parent, the video wall, does not exist yet).
  m_pMainWnd = new MainWnd(nullptr);
  // 16: the member popup.
  m_pMoreWnd = new MoreWnd(nullptr);
  // 23: the participant list presenter.
  m_pListPresenter = std::make_shared<ListPresenter>(static_cast<ListInterface*>(this));
  CreateVideoWindows();
  CreateToolWindows();
  CreateRoomViews();
  CreateDeskWindows();
  CreateAnnotationWindows();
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
  m_pChoosePresenter->SetMainWnd(m_pMainWnd);
  m_pChooseWnd->SetHtmlWnd(m_pHtmlWnd);
  // 12: the dialog thread's box and the adapter's source of the user's values.
  m_pMessageThread->SetParentWidget(nullptr);
  m_pTvpAdapter->SetLoginPresenter(m_pLoginPresenter);
  // 15: the dialog thread to those that raise messages.
  m_pLoginPresenter->SetMessageThread(m_pMessageThread);
  m_pChoosePresenter->SetMessageThread(m_pMessageThread);
  m_pLoginWnd->SetMessageThread(m_pMessageThread);
  // The participant panel, its member popup and the list presenter.
  if (m_pMainWnd && m_pListPresenter && m_pMainWnd->GetLoginPresenter() == nullptr) {
    m_pMainWnd->SetListInterface(static_cast<ListInterface*>(this));
    m_pMainWnd->SetTvpAdapter(m_pTvpAdapter);
    m_pMainWnd->SetMoreWnd(m_pMoreWnd);
    m_pMainWnd->SetLoginPresenter(m_pLoginPresenter);
    m_pMainWnd->SetListModel(m_pListPresenter->GetListModel());
    m_pListPresenter->SetMainWnd(m_pMainWnd);
  }
  WireVideoWindows();
  WireToolWindows();
  WireRoomViews();
  WireDeskWindows();
  WireAnnotationWindows();
  // The panel and its popup stay above the video wall: whenever the wall is shown or raised, they
  // are raised after it (window managers also keep them above by their flags; without one, the
  // order in which windows are raised decides).
  if (m_pVideoWnd) m_pVideoWnd->installEventFilter(this);
}

bool Presenter::eventFilter(QObject* watched, QEvent* event) {
  // The remote-desktop viewer comes to the front whenever it is shown or raised (it covers the
  // whole screen): the meeting's bars and panels, the on-off panel among them, go back above it.
  if (watched != nullptr && watched == m_pDesktopWnd &&
      (event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange)) {
    if (!m_bPanelRaiseQueued) {
      m_bPanelRaiseQueued = true;
      QTimer::singleShot(0, this, [this]() {
        m_bPanelRaiseQueued = false;
        for (QWidget* above : {static_cast<QWidget*>(m_pToolsWnd), static_cast<QWidget*>(m_pSelectCameraWnd)})
          if (above && above->isVisible()) above->raise();
        RaiseRoomPanels();
      });
    }
    return QObject::eventFilter(watched, event);
  }
  const bool wall = watched == m_pVideoWnd || (watched != nullptr && watched == m_pScreenBgWnd);
  if (wall && (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)) {
    // The black background lies below the wall.
    const bool background = watched == m_pScreenBgWnd;
    QTimer::singleShot(0, this, [this, background]() {
      if (background && m_pVideoWnd && m_pVideoWnd->isVisible()) m_pVideoWnd->raise();
      for (QWidget* above : {static_cast<QWidget*>(m_pToolsWnd), static_cast<QWidget*>(m_pMainWnd),
                             static_cast<QWidget*>(m_pMoreWnd), static_cast<QWidget*>(m_pSelectCameraWnd)})
        if (above && above->isVisible()) above->raise();
      // The on-off panel and the request notice also belong above the wall.
      RaiseRoomPanels();
    });
  }
  return QObject::eventFilter(watched, event);
}

void Presenter::RedirectOutput() {
  if (m_pLoginPresenter->IsConsole()) return;  // the log stays on the terminal
  const std::string path = corvane::DataPath("Console.log");
  if (!path.empty() && std::freopen(path.c_str(), "w", stdout) != nullptr)
    setvbuf(stdout, nullptr, _IOLBF, 0);
}

void Presenter::FinishWindowSetStart() {
  RedirectOutput();
  InitAnnotationWindows();
}

void Presenter::StartZovavirWindows() {
  // One window set per run: made, wired and started once, whoever asks first.
  if (m_bWindowSetCreated) return;
  CreateWindowSet();
  WireWindowSet();
  FinishWindowSetStart();
}

void Presenter::ShowLoginWnd() {
  m_pLoginWnd->show();
}

void Presenter::ShowChooseWnd() {
  if (m_pChooseWnd) m_pChooseWnd->show();
}

void Presenter::UpdateUserHeader(QPixmap header) {
  // The avatar is drawn as the icon over the wall's pictures.
  if (m_pVideoWnd && !header.isNull()) m_pVideoWnd->SaveRenderImage(header.toImage());
}

// ---- Entering a meeting -------------------------------------------------------------------

QString Presenter::RoomIdOf(const QString& code) {
  return (QString(11, '0') + code).right(11);
}

QString Presenter::GuestName(const QString& name, const QString& number) {
  if (name.isEmpty() || name == QString::fromUtf8("昵称")) return QString::fromUtf8("游客") + number.right(4);
  return name;
}

stRoomSettings Presenter::BuildRoomSettings(Kind kind) {
  auto model = m_pLoginPresenter->GetLoginModel();
  SettingsModel settings;
  RoomChoices choices;
  choices.host = m_pLoginPresenter->IsCompere();
  choices.liveChoice = model->GetLiveChoice();
  choices.recordChoice = model->GetRecordChoice();
  choices.teacherAutoConnect = settings.GetTeacherAutoConnect();
  choices.studentAutoConnect = settings.GetStudentAutoConnect();
  choices.teacherLockWhiteBoard = settings.GetTeacherLockWhiteBoard();
  const RoomKind room = kind == Kind::Room    ? RoomKind::Room
                        : kind == Kind::Video ? RoomKind::Video
                        : kind == Kind::Audio ? RoomKind::Audio
                                              : RoomKind::Share;
  return ::BuildRoomSettings(room, model->GetZovavirInfo(), choices);
}

bool Presenter::BringUpAndConnect(Kind kind) {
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
  if (!m_pTvpAdapter->InitNetwork(net, parsing.isEmpty() ? nullptr : parsing.constData(), parsing.size()))
    WatchSignalling(QString("%1:%2").arg(m_serverInfo.host).arg(port));
  return true;
}

void Presenter::WatchSignalling(const QString& where) {
  // The first connection failed. The SDK keeps retrying without end and tells nobody, so the
  // user would wait in front of no window at all: once the grace has passed without a
  // connection, the lost-connection notice says so and its buttons end the client.
  std::printf("Presenter.cpp the meeting server's signalling at %s does not answer; waiting %d s\n",
              where.toLatin1().constData(), kSignallingGraceMs / 1000);
  std::weak_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  QTimer::singleShot(kSignallingGraceMs, this, [this, adapter, where]() {
    auto tvp = adapter.lock();
    if (m_bExiting || !tvp || tvp->IsSignallingUp()) return;
    std::printf("Presenter.cpp the meeting server's signalling at %s did not answer within %d s\n",
                where.toLatin1().constData(), kSignallingGraceMs / 1000);
    OnConnectionLost();
  });
}

void Presenter::Join(const QString& code, bool createWindows, Kind kind) {
  const stRoomSettings settings = BuildRoomSettings(kind);
  const QString roomId = RoomIdOf(code);
  const ZovavirInfo info = m_pLoginPresenter->GetLoginModel()->GetZovavirInfo();
  QString number, name;
  bool host = false;
  if (kind == Kind::Room) {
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
    m_pMessageThread->ShowMessage(
        QString::fromUtf8("会议类型有误，无法进入会议"), QString::fromUtf8("进入房间失败提示"),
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
    QMetaObject::invokeMethod(
        this,
        [this, name]() {
          if (m_pVideoPresenter) m_pVideoPresenter->SetLocalName(name);
          if (m_pMainPresenter) m_pMainPresenter->SetLocalName(name);
        },
        Qt::QueuedConnection);
  }
  // The recent-meetings store is a GUI-thread object.
  auto login = m_pLoginPresenter;
  QMetaObject::invokeMethod(
      this, [login]() { login->RecordHistory(); }, Qt::QueuedConnection);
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
          QString::fromUtf8("音频设备初始化提示"), QString::fromUtf8("忽略"), invoker_t(),
          QString::fromUtf8("退出"), [this]() { ExitZovavir(); }, false, 10);
  }
  // The desktop right where the room kind gives it at once (see PlanConnection).
  const ConnectionPlan plan =
      PlanConnection(kind == Kind::Audio ? 0 : kind == Kind::Share ? 2 : 1, host, 0, false, false, false);
  if (plan.deskOwnerIsHost) {
    if (auto desk = std::atomic_load(&m_pDesktopPresenter)) {
      QMetaObject::invokeMethod(
          this, [desk, host]() { desk->SetOwnerAndStop(host); }, Qt::QueuedConnection);
    }
  }
  if (plan.smallWallFirst) SetFullScreenFlag(false);
  // Only the host's microphone is captured at first.
  m_pTvpAdapter->SetMicroCapture(host);
  m_pTvpAdapter->SetSysCapture(false);
  // The participant panel learns the room's state and shows who is there.
  QMetaObject::invokeMethod(
      this,
      [this, host, kind]() {
        if (!m_pMainWnd) return;
        m_pMainWnd->InitStatus(host);
        auto desk = m_pDesktopPresenter;
        if (host) {
          m_pMainWnd->UpdateAdminUI();
          if (kind == Kind::Audio) m_pMainWnd->UpdateDeviceButtons(false);
        } else if (kind == Kind::Audio) {
          m_pMainWnd->SetToolsDesktopEnabled(false);
          m_pMainWnd->UpdateDeviceButtons(false);
          m_pMainWnd->UpdateHeader();
          if (m_pScreenBgWnd) m_pScreenBgWnd->hide();
        } else {
          if (desk && desk->IsOwner())
            m_pMainWnd->SetToolsDesktopEnabled(true);
          else
            m_pMainWnd->GetUi().pushButton_desktop->hide();
          m_pMainWnd->UpdateDeviceButtons(false);
          m_pMainWnd->UpdateHeader();
        }
        if (!ToolsConnectionUp(host, kind == Kind::Audio ? 0 : kind == Kind::Share ? 2 : 1))
          ShowParticipantPanel();
      },
      Qt::QueuedConnection);
}

void Presenter::ShowParticipantPanel() {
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
  ConnectionUp(routeId, Kind::Video);
  VideoConnectionUp(Kind::Video);
  RoomViewsConnectionUp(Kind::Video);
}
void Presenter::ConnectEstablish_NoVideo(uint16_t routeId) {
  ConnectionUp(routeId, Kind::Audio);
  VideoConnectionUp(Kind::Audio);
  RoomViewsConnectionUp(Kind::Audio);
}
void Presenter::ConnectEstablish_ShareRoom(uint16_t routeId) {
  ConnectionUp(routeId, Kind::Share);
  VideoConnectionUp(Kind::Share);
  RoomViewsConnectionUp(Kind::Share);
}

// ---- Members (router thread) --------------------------------------------------------------
//
// The list presenter does its model and panel work on the GUI thread, queued: the router thread
// never waits for the GUI thread, which may itself be inside the SDK (sending a command).

void Presenter::AddMember(bool defaultPhoto, unsigned char* photo, std::string number, std::string name,
                          uint16_t routeId, bool isAdmin, bool canDrop) {
  std::printf("Presenter.cpp AddMember %s %s route=%d admin=%d\n", number.c_str(), name.c_str(), routeId,
              isAdmin ? 1 : 0);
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
  std::printf("Presenter.cpp MemberLeave %s host=%d\n", number.c_str(), hostLeft ? 1 : 0);
  if (hostLeft && m_pMessageThread)
    m_pMessageThread->ShowMessage(
        QString::fromUtf8("管理下线，10秒后将退出房间,点击确认可立刻退出"), QString::fromUtf8("管理下线提示"),
        QString::fromUtf8("确定"), [this]() { ExitZovavir(); }, QString::fromUtf8("退出"),
        [this]() { ExitZovavir(); }, true, 10);
  if (IsAudioMeeting() && m_pVideoPresenter)
    emit m_pVideoPresenter->DelMember(QString::fromStdString(number));
  if (m_pListPresenter) m_pListPresenter->DelMember(QString::fromStdString(number));
}

void Presenter::MemberRaiseHands(std::string number, int kind) {
  if (!m_pListPresenter) return;
  const std::string own = m_pLoginPresenter->GetNumber().toStdString();
  const QString num = QString::fromStdString(number);
  if (kind == 0 || kind == 1) {
    m_pListPresenter->UpdateHandup(num, kind == 1);
  } else if (kind == 4 || kind == 5) {
    const bool on = kind == 4;
    if (number == own || number == "00000000000") {
      // One piece on the GUI thread: the capture switch, the own row and the answer to everybody
      // all follow the microphone state the panel ends up with.
      const bool all = number != own;
      QMetaObject::invokeMethod(
          this,
          [this, on, all, own]() {
            if (m_pMainWnd) m_pMainWnd->SetMicCapture(on);
            const bool mic = ToolsMicOrder(on);
            if (m_pTvpAdapter) m_pTvpAdapter->SetMicroCapture(mic);
            m_pListPresenter->UpdateMic(QString::fromStdString(own), mic);
            if (all && m_pTvpAdapter) m_pTvpAdapter->SendMicCmd(own, mic);
          },
          Qt::QueuedConnection);
    } else {
      m_pListPresenter->UpdateMic(num, on);
    }
  } else if (kind == 2 || kind == 3) {
    if (number != own && m_bCompere) m_pListPresenter->UpdateDeskHandup(num, kind == 3);
  }
}

// ---- Video links and the desktop-share right (router thread) -----------------------------

void Presenter::AssignAccessFeedback(uint16_t routeId, bool granted, bool success) {
  const uint16_t own = m_pLoginPresenter->GetRouteId();
  const bool host = m_bCompere;
  if (success) {
    auto desk = std::atomic_load(&m_pDesktopPresenter);
    if (desk && desk->IsOwner()) {
      // The next desktop picture is a full one, for whoever's rights just changed.
      QMetaObject::invokeMethod(
          this, [desk]() { desk->ForceKeyFrame(); }, Qt::QueuedConnection);
    }
    if (host && routeId == own && m_pMainWnd)
      QMetaObject::invokeMethod(m_pMainWnd, "UpdateConnectStatusTeacher", Qt::QueuedConnection,
                                Q_ARG(bool, granted), Q_ARG(unsigned short, routeId));
    if (!host && routeId == own) {
      if (m_pTvpAdapter) {
        m_pTvpAdapter->SetMicroCapture(granted);
        m_pTvpAdapter->SetAecMode(granted);
        m_pTvpAdapter->SetOnlineCapSys(granted);
      }
      if (m_pMainWnd)
        QMetaObject::invokeMethod(m_pMainWnd, "UpdateConnectStatus", Qt::QueuedConnection,
                                  Q_ARG(bool, granted));
      QMetaObject::invokeMethod(
          this, [this, granted]() { ToolsOwnAccess(granted); }, Qt::QueuedConnection);
      m_bVideoAssigned = granted;
    }
  }
  if (m_pListPresenter) m_pListPresenter->OnAccessFeedback(routeId, granted, success);
  if (host && m_pTvpAdapter) {
    const bool rows = m_pListPresenter && m_pListPresenter->GetListModel()->Count() > 0;
    m_pTvpAdapter->SetAecMode(rows && granted);
    m_pTvpAdapter->SetOnlineCapSys(rows && granted);
  }
}

void Presenter::UpdateConnectStatus(std::string target, std::string own, bool granted, bool success) {
  if (target == own) {
    if (m_bCompere && m_pMainWnd) {
      QMetaObject::invokeMethod(m_pMainWnd, "UpdateConnectStatusTeacher", Qt::QueuedConnection,
                                Q_ARG(bool, false), Q_ARG(unsigned short, m_pLoginPresenter->GetRouteId()));
      QMetaObject::invokeMethod(
          this, [this]() { ToolsOwnAccessTaken(); }, Qt::QueuedConnection);
    }
    return;
  }
  // The route id is looked up once the members reported before this message are in the list.
  const QString number = QString::fromStdString(target);
  QMetaObject::invokeMethod(
      this,
      [this, number, granted, success]() {
        if (m_pListPresenter)
          m_pListPresenter->OnAccessFeedback(m_pListPresenter->GetListModel()->GetIdByNum(number), granted,
                                             success);
      },
      Qt::QueuedConnection);
}

// ---- The host's orders (GUI thread) -------------------------------------------------------

void Presenter::SendVideoAccess(std::string number, bool connect) {
  if (!m_pTvpAdapter) return;
  if (connect)
    m_pTvpAdapter->SendVideoAccess(number);
  else
    m_pTvpAdapter->SendVideoRevoke(number);
}

void Presenter::SendMicCmd(std::string number, bool on) {
  if (m_pTvpAdapter) m_pTvpAdapter->SendMicCmd(number, on);
}

void Presenter::SendVideoAccessEx(std::string number, bool flag) {
  if (m_pTvpAdapter) m_pTvpAdapter->SendVideoAccessEx(number, flag);
}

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

// ---- The meeting's video ------------------------------------------------------------------
// The video presenter, the wall with its black background, the camera popup, and the hand-off of
// the SDK's composite pictures to the wall. SDK-thread entries post their window work to the GUI
// thread; the frame path never waits for the GUI thread on an SDK thread.

void Presenter::CreateVideoWindows() {
  m_pFrameHandoff = std::make_unique<FrameHandoff>();
  m_pFrameHandoff->LoadSpeakerIcons(QCoreApplication::applicationDirPath());
  m_pScreenBgWnd = new ScreenBgWnd(nullptr);
  m_pVideoWnd = new VideoWnd(nullptr);
  m_pVideoPresenter = new VideoPresenter(static_cast<VideoInterface*>(this), nullptr);
  m_pSelectCameraWnd = new SelectCameraWnd(nullptr);
  m_pSelectCameraWnd->hide();
  // The consumer runs from now until the end of the run.
  m_pFrameHandoff->SetPresent([this](const uint8_t* data, int width, int height) {
    if (m_pVideoPresenter) m_pVideoPresenter->PresentRemoteFrame(data, width, height);
  });
  m_pFrameHandoff->SetSeatQuery([this]() { return m_bVideoSeat.load(); });
  m_pFrameHandoff->SetShowLastScheduler([this]() {
    QMetaObject::invokeMethod(
        this, [this]() { QTimer::singleShot(2000, this, &Presenter::set_ShowLastFalse); },
        Qt::QueuedConnection);
  });
  m_pFrameHandoff->StartConsumer();
}

void Presenter::WireVideoWindows() {
  m_pVideoWnd->SetPresenter(static_cast<VideoInterface*>(this));
  m_pVideoWnd->SetScreenBgWnd(m_pScreenBgWnd);
  m_pVideoPresenter->SetBackgroundWnd(m_pScreenBgWnd);
  m_pVideoPresenter->SetVideoWindow(m_pVideoWnd);
  m_pVideoPresenter->SetTvpAdapter(m_pTvpAdapter);
  auto login = m_pLoginPresenter;
  m_pVideoPresenter->SetMediaTypeQuery(
      [login]() { return login ? login->GetLoginModel()->GetZovavirInfo().mediaType : 1; });
  // Hidden until the meeting's first layout.
  m_pScreenBgWnd->hide();
  m_pVideoWnd->hide();
}

Presenter::ConnectionPlan Presenter::PlanConnection(int mediaType, bool host, int layoutState, bool fullScreen,
                                                   bool deskActive, bool lockBoard) {
  ConnectionPlan plan;
  const bool freshLayout = layoutState == 0;
  switch (mediaType) {
    case 0:
      // An audio room: the host holds the desktop right (its system sound goes out only while it
      // owns the share); a member's wall goes to full size.
      plan.deskOwnerIsHost = true;
      if (!host && freshLayout) plan.wall = ConnectionPlan::MaxNow;
      break;
    case 2:
      if (host) {
        // The share room's host shares: the wall stands aside, the share panel comes at once
        // unless the board is locked.
        plan.deskOwnerIsHost = true;
        plan.smallWallFirst = true;
        plan.wall = ConnectionPlan::OriNow;
        plan.showSharePanel = !lockBoard;
      } else if (freshLayout) {
        plan.wall = deskActive ? ConnectionPlan::OriNow : ConnectionPlan::MaxNow;
      }
      break;
    default:
      // A video room: only the host opens its camera here (a member's opens with its seat). The
      // wall gets its first layout for everybody: the host's wall is shown by nothing else.
      plan.openCamera = host;
      if (freshLayout) plan.wall = fullScreen ? ConnectionPlan::MaxSlide : ConnectionPlan::OriSlide;
      break;
  }
  return plan;
}

void Presenter::VideoConnectionUp(Kind kind) {
  QMetaObject::invokeMethod(
      this,
      [this, kind]() {
        if (!m_pVideoPresenter) return;
        const bool host = m_pLoginPresenter->IsCompere();
        m_pVideoPresenter->SetHostFlag(host);
        QString name = GuestName(m_pLoginPresenter->GetZovavirUserName(), m_pLoginPresenter->GetNumber());
        if (!name.isEmpty()) m_pVideoPresenter->SetLocalName(name);
        // Until the room orders a size, pictures go out at the size the SDK's encoder was set up with.
        if (!m_pVideoPresenter->Pipeline().HasSendVideoSize())
          m_pVideoPresenter->Pipeline().SetSendVideoSize(TvpAdapter::kSendWidth, TvpAdapter::kSendHeight);
        const int mediaType = kind == Kind::Audio ? 0 : kind == Kind::Share ? 2 : 1;
        const ConnectionPlan plan =
            PlanConnection(mediaType, host, m_pTvpAdapter->GetVideoLayoutState(),
                           m_pVideoPresenter->GetFullScreenFlag(), m_bDeskActive,
                           SettingsModel().GetTeacherLockWhiteBoard());
        if (plan.openCamera) {
          if (!m_bVideoSeat || m_pTvpAdapter->GetCameraCount() != 0) {
            if (!m_pVideoPresenter->LensorStart()) m_pVideoPresenter->StartDummyBMPSync();
          } else {
            m_pVideoPresenter->LensorStop();
          }
        }
        switch (plan.wall) {
          case ConnectionPlan::Keep:
            break;
          case ConnectionPlan::MaxNow:
            std::printf(kind == Kind::Audio ? "Presenter.cpp emit ConnectEstablish_NoVideo() MaxPosition\n"
                                            : "Presenter.cpp emit ConnectEstablish_ShareRoom() MaxPosition\n");
            m_pVideoPresenter->SetFullScreenFlag(true);
            m_pVideoPresenter->onTimerSetVideoMaxPosition();
            break;
          case ConnectionPlan::OriNow:
            m_pVideoPresenter->SetFullScreenFlag(false);
            m_pVideoPresenter->onTimerSetVideoOriPosition();
            break;
          case ConnectionPlan::MaxSlide:
            std::printf("go into Presenter.cpp ConnectEstablish()[0] \n");
            m_pVideoPresenter->SetFullScreenFlag(true);
            emit m_pVideoPresenter->ChangVideoCount(500, m_nVideoCount, true, true);
            break;
          case ConnectionPlan::OriSlide:
            std::printf("go into Presenter.cpp ConnectEstablish()[1] \n");
            m_pVideoPresenter->SetFullScreenFlag(false);
            emit m_pVideoPresenter->ChangVideoCount(500, m_nVideoCount, false, true);
            break;
        }
        if (plan.showSharePanel && m_pSharesWnd) {
          QMetaObject::invokeMethod(m_pSharesWnd, "show", Qt::AutoConnection);
          m_pSharesWnd->setWindowOpacity(0.99);
        }
      },
      Qt::QueuedConnection);
}

void Presenter::OnVideoFrame(const uint8_t* data, int width, int height, const void* layout) {
  if (m_pFrameHandoff) m_pFrameHandoff->Push(data, width, height, layout);
}

void Presenter::StoreLocalFrame(const uint8_t* data, int length, int width, int height) {
  if (m_pFrameHandoff) m_pFrameHandoff->StoreLocalFrame(data, length, width, height);
}

void Presenter::SendVideoFrame(const uint8_t* frame, int length, bool dummy) {
  if (!m_bVideoAssigned || !m_pTvpAdapter) return;
  m_pTvpAdapter->SendVideoFrame(frame, length, dummy);
}

void Presenter::set_ShowLastFalse() {
  if (m_pFrameHandoff) m_pFrameHandoff->ClearShowLast();
}

void Presenter::UpdateVideoCount(int count, bool flag) {
  m_nVideoCount = count;
  // Called after every composite picture: only a change reaches the GUI thread.
  if (m_nReportedVideoCount.exchange(count) == count) return;
  QMetaObject::invokeMethod(
      this,
      [this, count, flag]() {
        if (!m_pVideoPresenter) return;
        m_pVideoPresenter->SetGetDeskRecFlag(true);
        m_pVideoPresenter->SetVideoCount(count, flag);
        m_pVideoPresenter->SetVideoVisible(0, count != 0);
      },
      Qt::QueuedConnection);
}

void Presenter::StartDummyCamera() {
  std::printf("go intopresenter.cpp StartDummyCamera()\n");
  QMetaObject::invokeMethod(
      this,
      [this]() {
        if (m_pVideoPresenter) m_pVideoPresenter->StartDummyBMPSync();
      },
      Qt::QueuedConnection);
}

void Presenter::StopDummyCamera() {
  QMetaObject::invokeMethod(
      this,
      [this]() {
        if (m_pVideoPresenter) m_pVideoPresenter->StopDummyBMPSync();
      },
      Qt::QueuedConnection);
}

bool Presenter::GetLeftPressFlag() {
  return m_pVideoWnd && m_pVideoWnd->GetLeftPressFlag();
}

bool Presenter::GetSizeChangWinFlag() {
  return m_pVideoWnd && m_pVideoWnd->GetSizeChangWinFlag();
}

void Presenter::StopCamera() {
  if (!m_bInRoom) return;
  QMetaObject::invokeMethod(
      this,
      [this]() {
        if (m_pVideoPresenter) m_pVideoPresenter->LensorStop();
      },
      Qt::QueuedConnection);
}

void Presenter::SetFullScreenFlag(bool full) {
  if (!m_bInRoom) return;
  QMetaObject::invokeMethod(
      this,
      [this, full]() {
        if (m_pVideoPresenter) m_pVideoPresenter->SetFullScreenFlag(full);
      },
      Qt::QueuedConnection);
}

void Presenter::UpdateCurSpeaker(const uint8_t* data, int length) {
  if (data == nullptr || length < 10) return;
  {
    std::lock_guard<std::mutex> lock(m_speakerLock);
    std::memcpy(m_curSpeaker, data, 10);
  }
  if (m_pFrameHandoff) m_pFrameHandoff->SetSpeakers(data, length);
  CurSpeakerIdInfo_S speakers;
  if (IsAudioMeeting() && m_pVideoPresenter && CurSpeakerIdInfo_S::FromBytes(data, length, &speakers))
    emit m_pVideoPresenter->updateSpeakerIcon(speakers);
}

void Presenter::SetRemoteVideoSize(const void* record, int length) {
  if (record != nullptr && m_pVideoPresenter) m_pVideoPresenter->SetSendVideoSize(record, length);
}

void Presenter::SetVideoAssign(bool assigned) {
  if (assigned == m_bVideoSeat) return;
  m_bVideoAssigned = assigned;
  m_bVideoSeat = assigned;
  if (m_pTvpAdapter) m_pTvpAdapter->SetAssigned(assigned);
  const bool inRoom = m_bInRoom;
  QMetaObject::invokeMethod(
      this,
      [this, assigned, inRoom]() {
        ToolsSeatChanged(assigned);
        if (m_pVideoPresenter) {
          if (inRoom) {
            m_pVideoPresenter->SetAssign(assigned);
          } else {
            m_pVideoPresenter->SetAssignFlag(assigned);
            emit m_pVideoPresenter->AssignSignal(1000);
          }
        }
        // A share room's host shares as soon as it has its seat.
        if (assigned && m_bCompere && IsShareMeeting()) SpeedDesktopActiveByShareRoom(true);
      },
      Qt::QueuedConnection);
  uint8_t line = assigned ? 1 : 0;
  if (m_pTvpAdapter) TVP_SEND_Msg(emMsgType_SetLineStatus, &line, 1);
}

void Presenter::AssignVideoAccessNotify(std::string number) {
  QString own = m_pLoginPresenter->GetNumber();
  own = own.rightJustified(11, '0');
  if (number == own.toStdString()) {
    // The own video link was granted: the seat follows, as a withdrawal of it clears the seat.
    SetVideoAssign(true);
    AssignAccessFeedback(m_pLoginPresenter->GetRouteId(), true, true);
    return;
  }
  // Another member's route id comes from the participant list, once the members reported before
  // this message are in it.
  const QString num = QString::fromStdString(number);
  QMetaObject::invokeMethod(
      this,
      [this, num]() {
        if (m_pListPresenter)
          AssignAccessFeedback(m_pListPresenter->GetListModel()->GetIdByNum(num), true, true);
      },
      Qt::QueuedConnection);
}

void Presenter::SendVideoSizeRequest(int x, int y) {
  if (!m_bCompere) return;
  // The wall gives the point in a picture 1920 x 1080; the tiles are in the composite's pixels.
  int width = 0, height = 0;
  m_pFrameHandoff->PictureSize(&width, &height);
  if (width <= 0 || height <= 0) return;
  char number[12] = {};
  const int index = VideoTileAt(x * width / 1920, y * height / 1080, number);
  if (index < 0) return;
  uint8_t request[24] = {};
  std::memcpy(request, number, 11);
  const int mode = m_pFrameHandoff->LayoutMode();
  // Layout mode 1 shows the first tile enlarged: a double click on it restores the layout.
  request[20] = mode == 1 ? (index != 0 ? 1 : 0) : 1;
  TVP_SEND_Msg(emMsgType_SetVideoSize, request, sizeof(request));
}

int Presenter::VideoTileAt(int x, int y, char* number) {
  if (!m_pFrameHandoff) return -1;
  uint16_t routeId = 0;
  const int index = m_pFrameHandoff->TileAt(x, y, &routeId);
  if (index < 0 || number == nullptr) return index;
  QString num;
  if (routeId == m_pLoginPresenter->GetRouteId())
    num = m_pLoginPresenter->GetNumber();
  else if (m_pListPresenter)  // another member: the participant list knows its number
    num = m_pListPresenter->GetListModel()->GetNumById(routeId);
  const QByteArray bytes = num.left(11).toLatin1();
  std::memcpy(number, bytes.constData(), static_cast<size_t>(bytes.size()));
  return index;
}

void Presenter::SetAudioWndVisible(bool on) {
  if (m_pVideoPresenter) m_pVideoPresenter->SetAudioWndVisible(on);
}

// ---- The room's views -----------------------------------------------------------------------
// The audio-only view (built by the video presenter in the background window's place), the video
// and desktop on-off panel and the request notice.

namespace {

// Runs `fn` whenever the watched window is shown or activated.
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

}  // namespace

void Presenter::CreateRoomViews() {
  m_pApplyInfoWnd = new ApplyInfoWnd(m_pToolsWnd);
  m_pApplyInfoWnd->hide();
  m_pZovavirCodeWnd = new MessageZovavirCodeWnd(m_pVideoWnd);
  QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetVedioButtonEnable", Qt::AutoConnection,
                            Q_ARG(bool, false));
  QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetDeskButtonEnable", Qt::AutoConnection, Q_ARG(bool, false));
}

void Presenter::WireRoomViews() {
  // The audio-only view takes the background window's place.
  m_pVideoPresenter->InitAudioWnd(m_pScreenBgWnd);
  auto login = m_pLoginPresenter;
  m_pVideoPresenter->SetThemeQuery([login]() {
    if (!login) return QString();
    const QString title = login->GetLoginModel()->GetZovavirInfo().title;
    return title.isEmpty() ? login->GetLoginModel()->GetTheme() : title;
  });
  // The panels stay above the wall and the audio-only view.
  if (AudioWnd* view = m_pVideoPresenter->GetAudioWnd())
    view->installEventFilter(new ShowWatcher(view, [this]() { RaiseRoomPanels(); }));
  m_pVideoWnd->installEventFilter(new ShowWatcher(m_pVideoWnd, [this]() { RaiseRoomPanels(); }));
  // The on-off panel switches the wall and its background window; the desktop viewer and the
  // annotation surface join it where they are made.
  m_pVideoPresenter->SetZovavirCodeWnd(m_pZovavirCodeWnd);
  m_pZovavirCodeWnd->SetVideoWnd(m_pVideoWnd);
  m_pZovavirCodeWnd->SetScreenBgWnd(m_pScreenBgWnd);
  // The request notice and the on-off panel are placed and fed by the tool bar.
  if (m_pToolsWnd) {
    m_pToolsWnd->SetApplyInfoWnd(m_pApplyInfoWnd);
    m_pToolsWnd->SetMessageZovavirCodeWnd(m_pZovavirCodeWnd);
  }
  if (m_pToolsPresenter) m_pToolsPresenter->SetZovavirCodeWnd(m_pZovavirCodeWnd);
}

bool Presenter::IsAudioMeeting() const {
  return m_pLoginPresenter && m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType == 0;
}

bool Presenter::IsShareMeeting() const {
  // The meeting record's kind, or for an own meeting (no record) the kind the connection reported.
  if (m_pLoginPresenter && m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType == 2) return true;
  return m_pToolsWnd && m_pToolsWnd->GetMediaType() == 2;
}

void Presenter::RoomViewsConnectionUp(Kind kind) {
  QMetaObject::invokeMethod(
      this,
      [this, kind]() {
        if (kind == Kind::Audio && m_pVideoPresenter) m_pVideoPresenter->SetAudioWndVisible(true);
        RaiseRoomPanels();
        if (m_pZovavirCodeWnd) m_pZovavirCodeWnd->StartHideTimer(5000);
      },
      Qt::QueuedConnection);
}

void Presenter::RaiseRoomPanels() {
  for (QWidget* above : {static_cast<QWidget*>(m_pMainWnd), static_cast<QWidget*>(m_pMoreWnd),
                         static_cast<QWidget*>(m_pZovavirCodeWnd), static_cast<QWidget*>(m_pApplyInfoWnd)})
    if (above && above->isVisible()) above->raise();
}
