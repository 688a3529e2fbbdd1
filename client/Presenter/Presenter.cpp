// The hub's frame: construction and teardown, the start modes of main (log-in dialog, automatic
// log-in, join by meeting code) and the window set, made, wired and started once per run, with the
// event filter that keeps the bars and panels above the wall and the remote-desktop viewer.
// Everything here runs on the GUI thread.
#include "Presenter.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTimer>
#include <cstdio>

#include "ChoosePresenter.h"
#include "ChooseWnd.h"
#include "DesktopWnd.h"
#include "DeviceWatcher.h"
#include "DrawingSettingsPresenters.h"
#include "FrameHandoff.h"
#include "HtmlWnd.h"
#include "ListPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "LoginWnd.h"
#include "MainWnd.h"
#include "MessageThread.h"
#include "MessageTipWnd.h"
#include "MoreWnd.h"
#include "NewSettingWnd2.h"
#include "SelectCameraWnd.h"
#include "SettingsWnd.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "UpdateTipWnd.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "WaitWnd.h"
#include "corvane/datadir.h"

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
  // The viewer takes the chain below it: the annotation surface and the black background.
  m_pScreenBgWnd = nullptr;
  delete m_pDesktopWnd;
  m_pDesktopWnd = nullptr;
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
    // The home window runs for as long as it is on screen or the arrangement window stands in
    // for it; it is left for a meeting or for a wait.
    m_pChooseWnd->Run();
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
  m_pTvpAdapter->ShareSeat(m_seat);
  m_pTvpAdapter->ShareDeskRight(m_deskRight);
  m_pChooseWnd = new ChooseWnd(nullptr);
  m_pUpdateTipWnd = new UpdateTipWnd(nullptr);
  if (m_pNewSettingWnd == nullptr) m_pNewSettingWnd = new NewSettingWnd2(nullptr);
  m_pWaitWnd = new WaitWnd(nullptr);
  m_pSettingsWnd = new SettingsWnd(nullptr);
  // The browser dialog, kept hidden for the run.
  m_pHtmlWnd = new HtmlWnd(nullptr);
  m_pChoosePresenter = std::make_shared<ChoosePresenter>(m_pChooseWnd, static_cast<ChooseInterface*>(this));
  m_pMessageThread = std::make_shared<MessageThread>(nullptr);
  // The participant panel, without a parent (the video wall does not exist yet).
  m_pMainWnd = new MainWnd(nullptr);
  // The member popup the panel opens beside a row.
  m_pMoreWnd = new MoreWnd(nullptr);
  // The list presenter, which asks the hub as ListInterface.
  m_pListPresenter = std::make_shared<ListPresenter>(static_cast<ListInterface*>(this));
  // The viewer and its annotation surface first: the black background behind the wall is a
  // window of the surface, the wall a window of the background.
  CreateDeskWindows();
  CreateVideoWindows();
  CreateToolWindows();
  CreateRoomViews();
  CreateAnnotationWindows();
}

void Presenter::WireWindowSet() {
  // The home window and its presenter learn the settings dialog and the log-in state.
  m_pChooseWnd->SetSettingWnd(m_pNewSettingWnd);
  m_pChooseWnd->SetLoginPresenter(m_pLoginPresenter.get());
  m_pChoosePresenter->SetLoginModel(m_pLoginPresenter->GetLoginModel());
  // The waiting-room dialog, shown by the log-in and the home window while a meeting waits.
  m_pLoginPresenter->SetWaitWnd(m_pWaitWnd);
  m_pWaitWnd->SetLoginWnd(m_pLoginWnd);
  m_pLoginWnd->SetSettingWnd(m_pNewSettingWnd);
  m_pChoosePresenter->SetWaitWnd(m_pWaitWnd);
  m_pChoosePresenter->SetMainWnd(m_pMainWnd);
  m_pChooseWnd->SetHtmlWnd(m_pHtmlWnd);
  // The dialog thread's box, and the adapter reads the user's values from the log-in presenter.
  m_pMessageThread->SetParentWidget(nullptr);
  m_pTvpAdapter->SetLoginPresenter(m_pLoginPresenter);
  // Those that raise messages get the dialog thread.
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
  // whole screen): the windows that belong above it go back there, in their order: the black
  // background and the wall (windows of its annotation surface, which a window manager keeps above
  // it; without one they are raised here), the drawing surface while drawing, then the meeting's
  // bars and panels, the on-off panel among them.
  if (watched != nullptr && watched == m_pDesktopWnd &&
      (event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange)) {
    if (!m_bPanelRaiseQueued) {
      m_bPanelRaiseQueued = true;
      QTimer::singleShot(0, this, [this]() {
        m_bPanelRaiseQueued = false;
        for (QWidget* wall : {static_cast<QWidget*>(m_pScreenBgWnd), static_cast<QWidget*>(m_pVideoWnd)})
          if (wall && wall->isVisible()) wall->raise();
        if (m_pWhiteBoardWnd && m_pPropertysWnd && m_pSharesWnd) RaiseAnnotationWindows();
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
