/*
 * Reacts to the home window's signals and drives one meeting entry at a time through the login
 * model (server requests) and the interface object (room opening). Joining and creating share one
 * pattern: a request returns a text, empty means success for an entry, "Error:" starts a refusal,
 * and "longconnect" starts a wait that EnterRoom ends. The code kept in m_strZovavirCode links
 * these steps, since the wait compares incoming texts with it. After the interface is told to
 * enter, the check timer polls until the room is up, then publishes the hand-off text, or gives up
 * with a question.
 */
#include "ChoosePresenter.h"

#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QProgressBar>
#include <QSplashScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ChooseWnd.h"
#include "DataBaseInterface.h"
#include "LoginModel.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageChooseWnd.h"
#include "MessageExitTipWnd.h"
#include "MessageThread.h"
#include "MessageTipWnd.h"
#include "PasswordProtector.h"
#include "PlainText.h"
#include "PresenterInterfaces.h"
#include "SettingsModel.h"
#include "SslEchoClient.h"
#include "WaitWnd.h"

namespace {
constexpr int kCheckIntervalMs = 3000;
constexpr int kCheckTicksBeforeQuestion = 10;  // the question comes at the 11th tick (33 s)
const char* const kLoading = ":/List/UI/UIImages/loading.gif";
}  // namespace

ChoosePresenter::ChoosePresenter(ChooseWnd* wnd, ChooseInterface* hub, QObject* parent)
    : QObject(parent), m_pWnd(wnd), m_pSettingsModel(std::make_shared<SettingsModel>()), m_pInterface(hub) {
  m_pCheckTimer = new QTimer(this);
  m_pCheckTimer->setInterval(kCheckIntervalMs);
  connect(m_pCheckTimer, &QTimer::timeout, this, &ChoosePresenter::timerCheckStart);

  m_pWnd->SetZovavirArrangeUrl(m_pSettingsModel->GetZovavirArrange());
  m_pWnd->SetUserPhotoUrl(m_pSettingsModel->GetUserPhoto());

  connect(m_pWnd, &ChooseWnd::closeWindow, this, &ChoosePresenter::onExit);
  connect(m_pWnd, &ChooseWnd::joinZovavir, this, &ChoosePresenter::onJoinZovavir);
  connect(m_pWnd, &ChooseWnd::videoOpen, this, &ChoosePresenter::onVideoOpen);
  connect(m_pWnd, &ChooseWnd::audioOpen, this, &ChoosePresenter::onAudioOpen);
  connect(m_pWnd, &ChooseWnd::shareOpen, this, &ChoosePresenter::onShareOpen);
  connect(m_pWnd, &ChooseWnd::onSaveTheme, this, &ChoosePresenter::onSaveTheme);
  connect(this, &ChoosePresenter::ShowShemeWnd, m_pWnd, &ChooseWnd::onShowShemeWnd);

  // This only names the segment; nothing exists under the key until WriteShareMemory creates it.
  m_shareMemory.setKey("share");

  // The start-up animation of a share meeting: made hidden, finished once the meeting window
  // exists.
  const QPixmap picture(kLoading);
  m_pSplash = new QSplashScreen(picture);
  // setParent without flags would turn the splash into a plain child widget inside the home
  // window; passing its own flags back keeps it a separate window that the home window still owns.
  m_pSplash->setParent(m_pWnd, m_pSplash->windowFlags());
  m_pSplash->setWindowOpacity(0.5);
  auto* animation = new QLabel(m_pSplash);
  auto* movie = new QMovie(kLoading, QByteArray(), animation);
  animation->setMovie(movie);
  animation->resize(picture.size());
  m_pSplash->setCursor(Qt::BlankCursor);
  m_pSplash->hide();

  // The default way out, used until SetExitHandler replaces it. Callers must allow for a
  // replacement that returns.
  m_exit = [](int code) {
    std::fflush(stdout);
    std::exit(code);
  };
}

ChoosePresenter::~ChoosePresenter() {
  // The system can release the segment only after the last attached process lets go, so this
  // process must not keep it.
  if (m_shareMemory.isAttached()) m_shareMemory.detach();
}

QString ChoosePresenter::PadCode(const QString& code) {
  // Short codes are padded; a longer one stays as typed (the server refuses it) rather than being
  // cut to the meeting of its last 11 digits.
  return code.rightJustified(11, '0');
}

void ChoosePresenter::ShowTip(const QString& text, bool hideBusy) {
  const Ui_ChooseWnd ui = m_pWnd->GetUi();
  // Entry refusals are the server's own words: shown as they came, never read as markup.
  corvane::SetPlainText(ui.label_tip, text);
  // Only a true hideBusy touches the bar; false leaves it as it is and does not show it.
  if (hideBusy) ui.progressBar->setVisible(false);
}

// ---------------------------------------------------------------- join by code

void ChoosePresenter::onJoinZovavir(QString code) {
  // Counting restarts with the new attempt. EnterRoom relies on this after a wait, since it starts
  // the timer without a reset of its own.
  m_nCheckCount = 0;
  const QString typed = code.trimmed();
  // The field's hint is no code.
  if (typed.isEmpty() || typed == ChooseWnd::CodeHint().trimmed()) {
    ShowTip(QString::fromUtf8("请输入会议号"), false);
    return;
  }
  if (!m_pLoginModel) return;
  // Kept in padded form because EnterRoom looks for exactly this text: typed "12345" becomes
  // "00000012345", and a message holding only "12345" would not end the wait.
  m_strZovavirCode = PadCode(typed);
  const QString result = m_pLoginModel->IntoZovavir(m_strZovavirCode, -1, QString(), false);
  if (result.startsWith("Error:")) {
    // "Error:" is 6 characters long, so mid(6) leaves just the reason.
    ShowTip(result.mid(6), false);
    return;
  }
  if (result == "longconnect") {
    EndWait();  // a wait started earlier ends here: one websocket, one entry
    m_pEchoClient = new SslEchoClient(DataBaseInterface::Instance().WebSocketUrl(m_strZovavirCode), this);
    m_bWaiting = true;
    if (m_pInterface) {
      m_pInterface->SetStartMode(2);
      m_pInterface->SetZovavirCode(m_strZovavirCode);
    }
    // Must be connected before exec below, which blocks this method in its own event loop; the
    // message arrives inside that loop.
    connect(m_pEchoClient, &SslEchoClient::Message, this, &ChoosePresenter::EnterRoom);
    m_pWnd->close();
    if (m_pWaitWnd) {
      // The user sees the code as typed, without the padding.
      m_pWaitWnd->SetZovavirCode(typed);
      // Returns once the dialog closes. When the awaited message closes it, EnterRoom has already
      // run its whole course by then, so no entry step follows here.
      m_pWaitWnd->exec();
    }
    return;
  }
  if (!result.isEmpty()) {  // any other text is a failure ("读取数据库失败!")
    ShowTip(result, false);
    return;
  }
  m_pWnd->close();
  if (m_pInterface) m_pInterface->EnterRoom(m_strZovavirCode, false);
  m_pCheckTimer->start();
}

// Harmless when no wait runs. The client is usually ended from within its own Message signal, so
// it is deleted later: a direct delete would destroy the sender while it is still emitting.
// Disconnecting first keeps further texts from reaching this presenter in the meantime.
void ChoosePresenter::EndWait() {
  m_bWaiting = false;
  if (m_pEchoClient) {
    disconnect(m_pEchoClient, nullptr, this, nullptr);
    m_pEchoClient->deleteLater();
    m_pEchoClient = nullptr;
  }
}

void ChoosePresenter::EnterRoom(QString message) {
  // Only the first text that names the meeting ends the wait; later ones (and texts of an
  // ended wait) enter nothing.
  if (!m_bWaiting || !message.contains(m_strZovavirCode)) return;
  EndWait();
  // Ends the exec in onJoinZovavir, which returns after this slot does.
  if (m_pWaitWnd) m_pWaitWnd->reject();
  const QString result = m_pLoginModel ? m_pLoginModel->IntoZovavir(m_strZovavirCode, -1, QString(), true)
                                       : QString::fromUtf8(LoginTexts::kDatabaseFailed);
  if (!result.isEmpty()) {
    // The meeting record was not read: entering would use an old or empty one. Back to the
    // home window with the reason.
    ShowTip(result.startsWith("Error:") ? result.mid(6)
            : result == "longconnect"   ? QString::fromUtf8("会议尚未开始,请稍后再试")
                                        : result,
            true);
    if (m_pInterface) m_pInterface->SetStartMode(0);
    m_pWnd->show();
    return;
  }
  if (m_pInterface) m_pInterface->EnterRoom(m_strZovavirCode, false);
  m_pCheckTimer->start();
}

// ---------------------------------------------------------------- own meetings

void ChoosePresenter::onVideoOpen() {
  OpenOwnZovavir(corvane::meeting::kVideoMeeting);
}
void ChoosePresenter::onAudioOpen() {
  OpenOwnZovavir(corvane::meeting::kAudioMeeting);
}
void ChoosePresenter::onShareOpen() {
  OpenOwnZovavir(corvane::meeting::kShareMeeting);
}

// Fills both choices and returns whether the question was accepted. The box writes them on a
// refusal too, so they count only when the result is true. A missing right disables its option,
// unticks it and shows the reason.
bool ChoosePresenter::AskLive(bool pushEnabled, bool recordEnabled, bool* push, bool* record) {
  if (m_askLive) return m_askLive(pushEnabled, recordEnabled, push, record);
  MessageChooseWnd box;
  box.StopTimer();
  box.SetPushFlashEnabled(pushEnabled);
  if (!pushEnabled) {
    box.SetPushFlashTip(QString::fromUtf8("无浏览器观看权限"));
    box.SetPushFlashChecked(false);
    box.SetPushFlashFlag(false);
  }
  box.SetPrivacyPermEnabled(recordEnabled);
  if (!recordEnabled) {
    box.SetPrivacyPermTip(QString::fromUtf8("无云端录像权限"));
    box.SetPrivacyPermChecked(false);
    box.SetPrivacyPermFlag(false);
  }
  box.ShowMessage(QString::fromUtf8("账户有直播推流权限，开启直播推流?"), QString::fromUtf8("是"),
                  QString::fromUtf8("否"), 0);
  *push = box.IsPushFlash();
  *record = box.IsPrivacyPerm();
  return box.result() == QDialog::Accepted;
}

// Creates a meeting of the given type and enters it in two server steps: CreateZovavir yields the
// code, IntoZovavir enters with it. A failure in either shows a tip and leaves the home window
// open.
void ChoosePresenter::OpenOwnZovavir(int mediaType) {
  if (!m_pLoginModel) return;
  const bool share = mediaType == corvane::meeting::kShareMeeting;
  if (!share) {
    QString message;
    // If the server reports a live meeting, it is joined by its code and no second one is created.
    // The prefix "MettingCode:" is 12 characters, spelled as it is compared, so mid(12) is the
    // code.
    if (m_pLoginModel->CheckLiveZovavir(m_pLoginModel->GetToken(), message) &&
        message.startsWith("MettingCode:")) {
      onJoinZovavir(message.mid(12));
      return;
    }
    // The connected slot runs before emit returns, as both objects live in the GUI thread, so a
    // title saved during it reaches the model before CreateZovavir.
    emit ShowShemeWnd(m_pLoginModel->GetName());
  } else {
    m_nCheckCount = 0;
  }

  const bool pushRight = m_pLoginModel->HasPushRight();
  const bool recordRight = m_pLoginModel->HasPrivacyPerm();
  if (pushRight || recordRight) {
    bool push = false;
    bool record = false;
    if (AskLive(pushRight, recordRight, &push, &record)) {
      // An answer cannot grant a right the account lacks, whatever a replaced question returns.
      push = push && pushRight;
      record = record && recordRight;
      // Both limits are inclusive: 1920x1080 passes, 1920x1200 does not.
      if (push && (m_pWnd->GetScreenWidth() > 1920 || m_pWnd->GetScreenHeight() > 1080)) {
        MessageTipWnd tip;
        tip.StopTimer();
        tip.ShowMessage(
            QString::fromUtf8("直播推流时屏幕分辨率设置不得高于1920x1080，退出重新设置后再启动程序"),
            QString(), QString::fromUtf8("是"), QString(), true, 0, false);
        if (tip.result() == QDialog::Accepted) {
          m_exit(0);
          // Reached only with an exit handler that returns; no meeting may be created then.
          return;
        }
        // Staying in the program means going on without push, and recording is dropped along with
        // it.
        m_pLoginModel->SetLiveChoice(false);
        m_pLoginModel->SetRecordChoice(false);
      } else {
        m_pLoginModel->SetLiveChoice(push);
        m_pLoginModel->SetRecordChoice(record);
      }
    }
  }

  QString code = m_pLoginModel->CreateZovavir(true, mediaType, 0, m_pLoginModel->GetRecordChoice(),
                                              m_pLoginModel->GetLiveChoice());
  if (code.startsWith("Error:") || code.isEmpty()) {
    if (share) {
      ShowTip(code.mid(6), false);
    } else {
      // A refusal that mentions push streaming gets a hint to change the settings and try again.
      if (code.contains(QString::fromUtf8("推流"))) code += QString::fromUtf8(",请修改设置后再试。");
      ShowTip(code, true);
    }
    return;
  }
  // The creator enters with the meeting's own media type (an audio meeting stays an audio
  // meeting on the server).
  const QString entry = m_pLoginModel->IntoZovavir(code, mediaType, QString(), true);
  if (!entry.isEmpty()) {
    ShowTip(entry.startsWith("Error:") ? entry.mid(6) : entry, !share);
    return;
  }
  m_strZovavirCode = PadCode(code);
  const Ui_ChooseWnd ui = m_pWnd->GetUi();
  if (mediaType == corvane::meeting::kVideoMeeting) {
    m_pCheckTimer->start();
    if (m_pInterface) m_pInterface->EnterRoomByZovavirCode(code);
    ui.progressBar->setVisible(false);
    m_pWnd->close();
  } else if (mediaType == corvane::meeting::kAudioMeeting) {
    m_pWnd->close();
    m_pCheckTimer->start();
    if (m_pInterface) m_pInterface->EnterAudioRoom(code);
    ui.progressBar->setVisible(false);
  } else {
    m_pWnd->close();
    if (m_pInterface) m_pInterface->EnterShareRoom(code);
    m_pCheckTimer->start();
    // The animation ends on the meeting window once that is on screen (finishing on a hidden
    // window would hold the entry until it appears).
    if (m_pMainWnd != nullptr && m_pMainWnd->isVisible())
      m_pSplash->finish(m_pMainWnd);
    else
      m_pSplash->hide();
  }
}

void ChoosePresenter::onSaveTheme(QString theme) {
  if (m_pLoginModel) m_pLoginModel->SetTheme(theme);
}

// ---------------------------------------------------------------- after the entry

void ChoosePresenter::timerCheckStart() {
  // Success is tested before the count, so a connection found on the 11th tick still wins over the
  // question.
  if (m_pInterface && m_pInterface->IsInRoom()) {
    WriteShareMemory();
    m_pCheckTimer->stop();
    return;
  }
  ++m_nCheckCount;
  if (m_nCheckCount <= kCheckTicksBeforeQuestion) return;
  // One question, not a new one every 3 s.
  m_pCheckTimer->stop();
  std::printf("ChoosePresenter.cpp timerCheckStart: no room connection after %d checks\n", m_nCheckCount);
  if (!m_pMessageThread) return;
  // The callback holds its own copy of the handler and not the presenter, so it stays valid
  // however late the answer comes.
  auto exitProgram = m_exit;
  m_pMessageThread->ShowMessage(
      QString::fromUtf8("服务器未回应,即将退出！"), QString::fromUtf8("服务器未回应"),
      QString::fromUtf8("确定"), [exitProgram] { exitProgram(0); }, QString::fromUtf8("取消"), invoker_t(),
      false, 0);
}

QByteArray ChoosePresenter::HandOffText() const {
  // Without a login model the text is empty, and WriteShareMemory then leaves the segment
  // untouched.
  if (!m_pLoginModel) return QByteArray();
  // The password only in its protected form (as the saved password is kept), never as typed.
  const QString password = PasswordProtector().Protect(m_pLoginModel->GetPassword());
  return ("-login-" + m_pLoginModel->GetAccount() + "-" + password).toUtf8();
}

void ChoosePresenter::WriteShareMemory() {
  const QByteArray text = HandOffText();
  if (text.isEmpty()) return;
  // create fails on an object that is still attached, so a segment from an earlier entry is
  // released first; the new one is sized for the new text.
  if (m_shareMemory.isAttached()) m_shareMemory.detach();
  // Also fails while another process holds a segment under this key; nothing is written then.
  if (!m_shareMemory.create(text.size(), QSharedMemory::ReadWrite)) return;
  m_shareMemory.lock();
  // The system may round the segment up to whole pages, so the smaller of the two sizes bounds the
  // copy.
  std::memcpy(m_shareMemory.data(), text.constData(), std::min<size_t>(text.size(), m_shareMemory.size()));
  m_shareMemory.unlock();
}

void ChoosePresenter::onExit() {
  MessageExitTipWnd box(m_pWnd);
  box.StopTimer();
  box.ShowMessage(QString::fromUtf8(" 会议正在进行中，确认要退出吗?"), QString::fromUtf8("确定"),
                  QString::fromUtf8("取消"), 0);
  if (box.result() == QDialog::Accepted) m_exit(0);
}
