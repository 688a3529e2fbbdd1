/*
 * Drives the sign-in dialog, where a user enters either an account and password or a meeting code
 * and nickname. A click or Return emits login or login_zovavir with the fields' text, and the
 * answer to a log-in comes back through ShowLoginResult, where an empty message ends exec() with
 * success. Busy flags and timers decide when a submit button may be pressed again. The fields hold
 * their hints as real text, so the event filter, the change slots and the setters must agree on
 * what counts as empty. The recent-meetings popup and the face window are driven by signal and
 * slot names.
 */
#include "LoginWnd.h"

#include "FaceCheckVideoWnd.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cstdio>

#include "BrowserPage.h"
#include "DataBaseInterface.h"
#include "GuiThread.h"
#include "HistoryRecorder.h"
#include "MessageThread.h"
#include "NewSettingWnd2.h"
#include "QtLineHistoricalRecodeClass.h"
#include "ScreenScale.h"
#include "WindowPlacement.h"
#include "PlainText.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

// These are written into the fields as ordinary text, not as Qt placeholders. A field that equals
// its hint counts as empty, so the same constants must be used for setting and for comparing.
const char* const LoginWnd::kHintAccount = "账号";
const char* const LoginWnd::kHintPassword = "密码";
const char* const LoginWnd::kHintCode = "会议号";
const char* const LoginWnd::kHintNickname = "昵称";

namespace {

const char kBusyText[] = "正在登录中...";
// Shortest time in ms for which a pressed button stays disabled; a request that is still being
// handled makes it longer.
const int kReenableMs = 1500;

QString U(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace

LoginWnd::LoginWnd(QWidget* parent) : UserDialog(parent) {
  // Counted in columns by slotFilter, where a Chinese character takes two: eight Latin letters or
  // four Chinese characters. It must be set before SetupFields, which also uses it as the maximum
  // length.
  m_nNickNameMaxWidth = 8;
  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  ui.setupUi(this);
  pZovavirUserNameEdit = ui.pZovavirUserNameEdit;
  label_tip = ui.label_tip;
  pushButton_login_zovavir = ui.pushButton_login_zovavir;

  m_pClock = new QTimer(this);
  connect(m_pClock, &QTimer::timeout, this, &LoginWnd::timerUpdate);
  m_pClock->start(1000);
  ui.pushButton_login_zovavir->setDefault(true);
  m_bLoggedIn = false;

  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& s = m_scale;
  // Heights are scaled with X() like the widths, so the window keeps its proportions on a screen
  // whose two scales differ.
  resize(s.X(860), s.X(720));
  ui.frame->setGeometry(0, 0, s.X(860), s.X(720));
  ui.layoutWidget->setGeometry(0, 0, s.X(860), s.X(720));

  SetupFields();
  SetupForm();

  // The user-information file: saved account, keep-login state.
  m_pUserInfo = new QSettings(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
  m_bKeepPass = m_pUserInfo->value("savePass", false).toBool();
  connect(ui.pushButton_faceCheck, &QPushButton::clicked, this, &LoginWnd::onFaceCheckClicked);
  ui.pushButton_savePass->setChecked(m_bKeepPass);

  // Without a face window there is nothing to start; the button stays hidden in any case.
  ui.pushButton_faceCheck->setEnabled(false);
  ui.pushButton_faceCheck->hide();

  // The window's own recent-meetings popup (a child; SetHistoryWnd may replace it).
  SetHistoryWnd(new QtLineHistoricalRecodeClass(this));
  // Also enables the hidden face button, which was disabled above while there was no window behind
  // it.
  SetFaceCheckWnd(new FaceCheckVideoWnd(this));
}

LoginWnd::~LoginWnd() {
  // Has no parent that would free it. The QSettings destructor writes out changes that are still
  // pending.
  delete m_pUserInfo;
}

// The look of a field that shows its hint: grey text. The flag changes nothing but the border
// colour.
QString LoginWnd::IdleStyle(bool bCodeAtConstruction) const {
  return Css("QLineEdit")
      .FontSize(m_scale.X(14))
      .Add("font-weight:400;border-radius:8px;border:1px solid " +
           QString(bCodeAtConstruction ? "grey" : "#c8c8c8") + ";background-color:#ffffff;")
      .Color("rgba(162, 162, 162, 1)");
}

QString LoginWnd::ActiveStyle() const {
  return Css("QLineEdit")
      .FontSize(m_scale.FontX(14))
      .Add("font-weight:400;border-radius:8px;border:1px solid grey;background-color:#ffffff;")
      .Color("rgba(01, 01, 01, 1)");
}

// Returns a null string for any other widget, which compares equal to an empty text.
QString LoginWnd::HintOf(QLineEdit* edit) const {
  if (edit == ui.pUserNameEdit) return U(kHintAccount);
  if (edit == ui.pPassWordEdit) return U(kHintPassword);
  if (edit == ui.pZovavirCodeEdit) return U(kHintCode);
  if (edit == ui.pZovavirUserNameEdit) return U(kHintNickname);
  return QString();
}

void LoginWnd::SetupFields() {
  const ScreenScale& s = m_scale;
  auto place = [&s](QLineEdit* e, const char* name, int x, int y) {
    e->setObjectName(name);
    e->setGeometry(s.X(x), s.X(y), s.X(258), s.X(40));
    e->setMinimumSize(0, 0);
  };
  place(ui.pUserNameEdit, "lineEdit_login_username", 50, 50);
  ui.pUserNameEdit->setText(U(kHintAccount));
  connect(ui.pUserNameEdit, &QLineEdit::textChanged, this, &LoginWnd::onLineTextUserIdExchanged);

  place(ui.pPassWordEdit, "lineEdit_login_password", 50, 110);
  // Connected before setText on purpose of the signal: the hint text set below runs the slot,
  // which leaves the log-in button disabled because both fields hold hints.
  connect(ui.pPassWordEdit, &QLineEdit::textChanged, this, &LoginWnd::onLineTextUserIdExchanged);
  connect(ui.pPassWordEdit, &QLineEdit::returnPressed, this, &LoginWnd::onLoginClicked);
  ui.pPassWordEdit->setText(U(kHintPassword));

  place(ui.pZovavirCodeEdit, "lineEdit_login_meetingcode", 90, 50);
  connect(ui.pZovavirCodeEdit, &QLineEdit::textChanged, this, &LoginWnd::onLineTextZovavirCodeExchanged);
  connect(ui.pZovavirCodeEdit, &QLineEdit::selectionChanged, this, &LoginWnd::myZovavirCodeClicked);
  connect(ui.pZovavirCodeEdit, &QLineEdit::returnPressed, this, &LoginWnd::onZovavirClicked);
  ui.pZovavirCodeEdit->setText(U(kHintCode));
  // The validator limits typing to digits, but setText is not validated, which is how the hint can
  // stand in this field. It also holds back returnPressed while the text is not a number.
  ui.pZovavirCodeEdit->setValidator(
      new QRegExpValidator(QRegExp("[0-9]+$", Qt::CaseSensitive), ui.pZovavirCodeEdit));

  place(ui.pZovavirUserNameEdit, "lineEdit_zovavir_username", 90, 110);
  connect(ui.pZovavirUserNameEdit, &QLineEdit::textChanged, this, &LoginWnd::onLineTextZovavirCodeExchanged);
  // textEdited fires for the user's changes only, so slotFilter can call setText without calling
  // itself. textChanged above fires for both and keeps the button up to date.
  connect(ui.pZovavirUserNameEdit, &QLineEdit::textEdited, this, &LoginWnd::slotFilter);
  ui.pZovavirUserNameEdit->setText(U(kHintNickname));
  ui.pZovavirUserNameEdit->setMaxLength(m_nNickNameMaxWidth);

  ui.pUserNameEdit->setStyleSheet(IdleStyle());
  ui.pPassWordEdit->setStyleSheet(IdleStyle());
  ui.pZovavirCodeEdit->setStyleSheet(IdleStyle(true));
  ui.pZovavirUserNameEdit->setStyleSheet(IdleStyle());
  for (QLineEdit* e : {ui.pUserNameEdit, ui.pPassWordEdit, ui.pZovavirCodeEdit, ui.pZovavirUserNameEdit})
    e->setTextMargins(s.X(10), 0, 0, 0);
  ui.pPassWordEdit->setEchoMode(QLineEdit::Password);
}

// Places and styles everything but the input fields and makes the button connections. It needs
// m_scale and m_pClock, which the constructor sets before the call.
void LoginWnd::SetupForm() {
  const ScreenScale& s = m_scale;
  auto geo = [&s](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(s.X(x), s.X(y), s.X(width), s.X(height));
  };
  const auto white = [&s](int size) -> QString {
    return Css("QLabel").Font(s.X(size)).Add("font-weight:400;color: rgba(255, 255, 255, 1);background-color:transparent;");
  };

  // Title bar.
  ui.horizontalLayout_6->setContentsMargins(s.X(16), 0, s.X(16), 0);
  ui.horizontalLayout_6->setSpacing(s.X(20));
  ui.verticalLayout_3->setSpacing(s.X(6));
  ui.verticalLayout_4->setSpacing(s.X(6));
  ui.label_title->setStyleSheet(Css("QLabel").Font(s.X(16)).Add("font-weight:400;color: rgba(26, 26, 26, 1);"));
  ui.label_title->setText("Halvane2020");

  // Header.
  geo(ui.label_title_bg, 0, 1, 860, 145);
  geo(ui.label_day, 70, 87, 100, 30);
  ui.label_day->setStyleSheet(white(16));
  geo(ui.label, 170, 87, 150, 30);
  ui.label->setStyleSheet(white(16));
  geo(ui.label_log, 75, 29, 48, 48);
  ui.label_log->setStyleSheet("QLabel{border:1px solid grey}");
  ui.label_log->setPixmap(QPixmap(":/List/UI/UIImages/login/logo_bg.png")
                              .scaled(s.X(48), s.X(48), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // Wide enough for the product name at 30 px in the UI font (160 cut its last letter).
  geo(ui.label_title2, 140, 29, 220, 50);
  ui.label_title2->setStyleSheet(white(30));
  ui.label_title2->setText("Halvane2020");

  // Column titles and the two blue buttons.
  const QString columnTitle = Css("QLabel").Font(s.X(24)).Add("font-weight:400;color: rgba(0, 0, 0, 1);");
  geo(ui.label_login_zovavir, 85, 0, 150, 36);
  ui.label_login_zovavir->setStyleSheet(columnTitle);
  geo(ui.label_login, 50, 0, 54, 36);
  ui.label_login->setStyleSheet(columnTitle);
  geo(ui.pushButton_login_zovavir, 90, 30, 258, 40);
  // The two blue buttons differ only in how their focus border's colour is written.
  const auto blueButton = [&s](const char* focusBorder) -> QString {
    const int px = s.X(16);
    return Css("QPushButton")
               .Font(px)
               .Add("border-radius:8px;background:rgba(30,71,106,1);font-weight:400;")
               .Color("rgba(255, 255, 255, 0.5)")
               .Str() +
           " " + Css("QPushButton:disabled").Background("#CCCCCC").Font(px).Color("#8C8C8C").Str() + " " +
           Css("QPushButton:focus")
               .Add(QString("border:1px solid ") + focusBorder + ";font-weight:700;")
               .Color("rgba(255, 255, 255, 1)")
               .Str();
  };
  ui.pushButton_login_zovavir->setStyleSheet(blueButton("rgb(0,118,255)"));
  geo(ui.pushButton_login, 50, 30, 258, 40);
  ui.pushButton_login->setStyleSheet(blueButton("rgba(0,118,255,1)"));

  // Separator: one pixel wide at any scale.
  ui.line->setGeometry(s.X(12), s.X(70), 1, s.X(250));
  ui.line->setStyleSheet("QFrame{border:1px solid #c8c8c8;background-color:#C2C2C2;}");

  // Bottom band.
  geo(ui.label_tip, 80, 0, 631, 30);
  ui.label_tip->setStyleSheet(Css("QLabel").Font(s.X(24)).Add("border-radius:8px;").Color("red"));
  geo(ui.label_bg, 0, 30, 860, 48);
  const QString corner = ScreenScale::Num(s.Xf(6));
  ui.label_bg->setStyleSheet(Css("QLabel").Add("background-color:#EEEFF0;border-bottom-left-radius:" + corner +
                                                 "px;border-bottom-right-radius:" + corner +
                                                 "px;border-top-left-radius:0px;border-top-right-radius:0px;"));
  geo(ui.pushButton_setting, 810, 36, 30, 30);
  ui.pushButton_setting->setIconSize(QSize(s.X(20), s.X(20)));
  // A dialog presses its default button on Return, and an autoDefault button takes over that role
  // when it gets the focus. Switching it off here and for the other buttons below leaves the role
  // with pushButton_login_zovavir.
  ui.pushButton_setting->setAutoDefault(false);
  ui.pushButton_setting->setDefault(false);
  ui.pushButton_setting->setStyleSheet("QPushButton{border:none;background-color:transparent;}");
  ui.pushButton_setting->raise();

  // The constructor has made this connection already. Qt::UniqueConnection refuses the second one,
  // so timerUpdate runs once per tick and not twice.
  connect(m_pClock, &QTimer::timeout, this, &LoginWnd::timerUpdate, Qt::UniqueConnection);
  connect(ui.pushButton_login, &QPushButton::clicked, this, &LoginWnd::onLoginClicked);
  connect(ui.pushButton_login_zovavir, &QPushButton::clicked, this, &LoginWnd::onZovavirClicked);
  connect(ui.pushButton_setting, &QPushButton::clicked, this, &LoginWnd::onSettingClicked);

  // Face sign-in button (hidden) and the second exit button (hidden).
  QPixmap face(":/main/UI/UIImages/VideoMenu/face_check.png");
  face = face.scaled(s.X(24), s.X(24), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  ui.pushButton_faceCheck->setIcon(QIcon(face));
  ui.pushButton_faceCheck->setText(U("  人脸识别入会"));
  ui.pushButton_faceCheck->setFixedSize(s.X(147), s.X(36));
  ui.pushButton_faceCheck->setIconSize(QSize(s.X(24), s.X(24)));
  ui.pushButton_faceCheck->setStyleSheet(
      QString("QPushButton{border:%1px solid;border-color:#A8A8A8}").arg(s.X(1)));
  ui.pushButton_exit->hide();

  // Title bar buttons: pictures only, the words are in the tool tips.
  ui.pushButton_close->setFixedSize(s.X(24), s.X(24));
  ui.pushButton_close->setIconSize(QSize(s.X(24), s.X(24)));
  ui.pushButton_close->setText(QString());
  ui.pushButton_close->setToolTip(U("退出"));
  ui.pushButton_close->setStyleSheet(
      "QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/close.png);}");
  ui.pushButton_min->setFixedSize(s.X(20), s.X(20));
  ui.pushButton_min->setIconSize(QSize(s.X(20), s.X(20)));
  ui.pushButton_min->setText(QString());
  ui.pushButton_min->setToolTip(U("最小化"));
  ui.pushButton_min->setStyleSheet(
      "QPushButton {border:1px solid red;border-image: url(:/main/UI/UIImages/VideoMenu/min.png);}");
  connect(ui.pushButton_close, &QPushButton::clicked, this, &LoginWnd::onExit);
  connect(ui.pushButton_exit, &QPushButton::clicked, this, &LoginWnd::onExit);
  connect(ui.pushButton_min, &QPushButton::clicked, this, &LoginWnd::onMinClicked);

  setModal(true);
  // Each call puts the second widget directly after the first, so the chain has to be built from
  // front to back: code, nickname, account, password, then the buttons.
  setTabOrder(ui.pZovavirCodeEdit, ui.pZovavirUserNameEdit);
  setTabOrder(ui.pZovavirUserNameEdit, ui.pUserNameEdit);
  setTabOrder(ui.pUserNameEdit, ui.pPassWordEdit);
  setTabOrder(ui.pPassWordEdit, ui.pushButton_login_zovavir);
  setTabOrder(ui.pushButton_login_zovavir, ui.pushButton_login);
  setTabOrder(ui.pushButton_login, ui.pushButton_exit);
  setTabOrder(ui.pushButton_exit, ui.pushButton_setting);

  // From here on presses and keys in the four fields pass through eventFilter, which clears and
  // restores the hints.
  for (QLineEdit* e : {ui.pUserNameEdit, ui.pPassWordEdit, ui.pZovavirCodeEdit, ui.pZovavirUserNameEdit})
    e->installEventFilter(this);
  // The limit also cuts text that is set by code, such as an account passed to SetUserName.
  ui.pUserNameEdit->setMaxLength(11);
  ui.pZovavirCodeEdit->setMaxLength(8);

  // Recent meetings: the drop-down button at the end of the code field. The popup itself is
  // handed in by SetHistoryWnd.
  auto* history = new QToolButton();
  history->setObjectName("toolButton_history");
  history->setIcon(QIcon(":/main/UI/UIImages/VideoMenu/down.png"));
  history->setCursor(Qt::ArrowCursor);
  history->setStyleSheet("QToolButton{border:none;background:transparent;}");
  auto* action = new QWidgetAction(ui.pZovavirCodeEdit);
  action->setDefaultWidget(history);
  ui.pZovavirCodeEdit->addAction(action, QLineEdit::TrailingPosition);
  connect(history, &QToolButton::clicked, this, &LoginWnd::onHistoryRecodeClicked);

  // Account links and the keep-login switch.
  ui.pushButton->setText(U("注册账号"));
  ui.label_saveState->setText(U("保持登录状态"));
  ui.pushButton_forgetPass->setText(U("忘记密码?"));
  const auto link = [&s](const char* type, int size, const char* colour) -> QString {
    return Css(type).Font(s.X(size)).Add("background-color:transparent;").Color(colour).Add("border:none;");
  };
  ui.pushButton->setStyleSheet(link("QPushButton", 16, "#1D6BAE"));
  ui.label_saveState->setStyleSheet(link("QLabel", 14, "#A2A2A2"));
  ui.pushButton_forgetPass->setStyleSheet(link("QPushButton", 14, "#A2A2A2"));
  geo(ui.pushButton, 220, 5, 80, 25);
  geo(ui.pushButton_forgetPass, 220, 158, 80, 25);
  geo(ui.pushButton_savePass, 50, 160, 20, 20);
  ui.pushButton_savePass->setIconSize(QSize(s.X(20), s.X(20)));
  geo(ui.label_saveState, 75, 158, 90, 25);
  ui.pushButton_savePass->setStyleSheet(
      "QPushButton{border-image: url(:/Settings/UI/UIImages/VideoMenu/selected_no.png); }"
      "QPushButton:checked{ border-image: url(:/Settings/UI/UIImages/VideoMenu/selected.png);}");
  for (QPushButton* b : {ui.pushButton, ui.pushButton_forgetPass, ui.pushButton_savePass}) {
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
  }
  connect(ui.pushButton, &QPushButton::clicked, this, &LoginWnd::onCreateCodeClicked);
  connect(ui.pushButton_forgetPass, &QPushButton::clicked, this, &LoginWnd::onForgetPasswordClicked);
  connect(ui.pushButton_savePass, &QPushButton::clicked, this, &LoginWnd::onKeepLoginState);
  for (QPushButton* b : {ui.pushButton_min, ui.pushButton_close, ui.pushButton_exit, ui.pushButton_faceCheck})
    b->setAutoDefault(false);
  ui.pushButton_login->setAutoDefault(false);
}

// ---------------------------------------------------------------- operations

int LoginWnd::Exec(bool autoLogin) {
  // The automatic log-in relies on the answer arriving before onLoginClicked returns.
  // ShowLoginResult clears the tip on success, so an empty tip is read as logged in and 1 is
  // returned without showing the dialog; otherwise the dialog opens with the message in place.
  if (autoLogin) {
    onLoginClicked();
    if (ui.label_tip->text().isEmpty()) return 1;
  }
  // Shown for a (new) log-in: the close button must work again, also after a log-out.
  m_bLoggedIn = false;
  // The buttons follow the fields as they stand now. The last answer enabled 登录 whatever the
  // fields held (after an automatic log-in they were never filled, and a log-out may leave the
  // password field on the hint it already showed, which changes no text).
  onLineTextUserIdExchanged(QString());
  onLineTextZovavirCodeExchanged(QString());
  return exec();
}

// Works like Exec, but submits the account passed in and leaves the input fields as they are. A
// failed attempt falls through to the visible dialog.
int LoginWnd::ExecAutoLogin(QString user, QString password, bool autoLogin) {
  m_strUserName = user;
  m_strPassword = password;
  if (autoLogin) {
    LoginWithStoredAccount();
    if (ui.label_tip->text().isEmpty()) return 1;
  }
  m_bLoggedIn = false;
  return exec();
}

// An empty name brings the hint back, so the field counts as not filled. Setting the text also
// rechecks the log-in button through textChanged.
void LoginWnd::SetUserName(QString strUserName) {
  ui.pUserNameEdit->setText(strUserName.isEmpty() ? U(kHintAccount) : strUserName);
}

void LoginWnd::SetPassword(QString strPassword) {
  // The hint is shown in Normal mode because Password mode would turn it into dots. A real
  // password needs the mode set back, since an earlier empty call may have left it on Normal.
  if (strPassword.isEmpty()) {
    ui.pPassWordEdit->setEchoMode(QLineEdit::Normal);
    ui.pPassWordEdit->setText(U(kHintPassword));
    ui.pPassWordEdit->setStyleSheet(IdleStyle());  // the grey hint, as at the start
  } else {
    ui.pPassWordEdit->setEchoMode(QLineEdit::Password);
    ui.pPassWordEdit->setText(strPassword);
  }
}

// Answers a log-in: an empty message means success. Only this method gives the button its normal
// caption back; the timers merely enable it.
void LoginWnd::ShowLoginResult(QString strMessage) {
  CORVANE_GUI_ONLY();
  ui.pushButton_login->setEnabled(true);
  ui.pushButton_login->setText(U("登录"));
  if (strMessage.isEmpty()) {
    ui.label_tip->clear();
    // From now on onExit does nothing, so a press on the close button cannot reject a dialog that
    // has succeeded. Exec and ExecAutoLogin clear the flag before they show the dialog again.
    m_bLoggedIn = true;
    accept();
  } else {
    m_bLoggedIn = false;
    // The message is shown as plain text, so markup in it has no effect. The label is also what
    // the automatic log-in looks at to tell a failure.
    corvane::SetPlainText(ui.label_tip, strMessage);
  }
}

void LoginWnd::ShowRegisterResult(QString) {}
void LoginWnd::ShowModifyPasswordResult(QString) {}

void LoginWnd::ShowResetPasswordResult(QString strMessage) {
  CORVANE_GUI_ONLY();
  if (strMessage.isEmpty()) onStackWidgetChanged(PAGE_RESETED);
}

// Replaces the popup, or removes it when null is passed. The old one is disconnected but not
// deleted; a child of this window stays until the window goes.
void LoginWnd::SetHistoryWnd(QWidget* pHistoryWnd) {
  if (m_pHistoryWnd) disconnect(m_pHistoryWnd, nullptr, this, nullptr);
  m_pHistoryWnd = pHistoryWnd;
  m_pPopup1 = pHistoryWnd;
  // Connected by name, so any QWidget will do that has the signal selectZovavir(QString) and a
  // slot initHistorialList(int). A misspelt name shows up at run time, not when compiling.
  if (pHistoryWnd) connect(pHistoryWnd, SIGNAL(selectZovavir(QString)), this, SLOT(onSelectZovavir(QString)));
}

// The widget needs the signal FaceCheckResult with these four parameter types and a slot
// onInitCamera. With null the button is disabled and onFaceCheckClicked does nothing.
void LoginWnd::SetFaceCheckWnd(QWidget* pFaceCheckWnd) {
  if (m_pFaceCheckWnd) disconnect(m_pFaceCheckWnd, nullptr, this, nullptr);
  m_pFaceCheckWnd = pFaceCheckWnd;
  ui.pushButton_faceCheck->setEnabled(pFaceCheckWnd != nullptr);
  if (pFaceCheckWnd)
    connect(pFaceCheckWnd, SIGNAL(FaceCheckResult(bool, QString, QString, int)), this,
            SLOT(onFaceChackResult(bool, QString, QString, int)));
}

// Places the popup right under the code field, in screen coordinates. With three entries at scale
// 1 the height is 42 * 3 + 60 = 186; QRect::right() is the last pixel inside, so a field 258 wide
// gives a popup width of 257.
QRect LoginWnd::HistoryPopupGeometry(int count) const {
  const QRect window = geometry();
  const QRect code = ui.pZovavirCodeEdit->geometry();  // within widget_login_left_up
  const int left = window.left() + code.left();
  const int top = window.top() + ui.widget_login_left_up->geometry().top() + code.bottom();
  const int width = code.right() - code.left();
  const int height = m_scale.X(42 * count + 60);
  return QRect(left, top, width, height);
}

// ---------------------------------------------------------------- submissions

void LoginWnd::onLoginClicked() {
  if (m_bLoginBusy) return;  // Return pressed again while the request waits
  ui.pushButton_login->setText(U(kBusyText));
  ui.pushButton_login->setEnabled(false);
  // Two things can hold the button back: this timer and the busy flag. If the request is done
  // after 500 ms, the timer enables the button at 1500 ms; if it takes 4 s, the timer finds the
  // flag set and only leaves a note.
  QTimer::singleShot(kReenableMs, this, &LoginWnd::Set_login_Enabled);
  m_bLoginEnablePending = false;
  // A receiver may run an event loop of its own while it waits for the server, so clicks, keys and
  // timers can get here again before the emit returns.
  m_bLoginBusy = true;
  emit login(ui.pUserNameEdit->text(), ui.pPassWordEdit->text());
  m_bLoginBusy = false;
  if (m_bLoginEnablePending) {
    m_bLoginEnablePending = false;
    // Carries out the enabling that the timer had to put off. Without it the button would depend
    // on the answer alone.
    corvane::gui::PostToGui(this, [this]() { Set_login_Enabled(); });
  }
}

// Submits the saved pair and starts no timer, so the button stays disabled until ShowLoginResult
// enables it.
void LoginWnd::LoginWithStoredAccount() {
  if (m_bLoginBusy) return;
  ui.pushButton_login->setText(U(kBusyText));
  ui.pushButton_login->setEnabled(false);
  m_bLoginBusy = true;
  emit login(m_strUserName, m_strPassword);
  m_bLoginBusy = false;
}

void LoginWnd::onZovavirClicked() {
  if (m_bZovavirBusy) return;
  ui.pushButton_login_zovavir->setText(U(kBusyText));
  ui.pushButton_login_zovavir->setEnabled(false);
  // Cleared before the emit, so that a note left by an earlier press cannot enable the button
  // after this one.
  m_bZovavirEnablePending = false;
  QTimer::singleShot(kReenableMs, this, &LoginWnd::Set_zovavir_Enabled);
  m_bZovavirBusy = true;
  emit login_zovavir(ui.pZovavirCodeEdit->text(), ui.pZovavirUserNameEdit->text());
  m_bZovavirBusy = false;
  // The re-enable came while the request waited: enable once the key or click that started it
  // has been handled, so the same press cannot reach the button a second time.
  if (m_bZovavirEnablePending) {
    m_bZovavirEnablePending = false;
    corvane::gui::PostToGui(this, [this]() { Set_zovavir_Enabled(); });
  }
}

void LoginWnd::Set_login_Enabled() {
  // While a request waits the button stays disabled; its answer (ShowLoginResult) enables it.
  if (m_bLoginBusy) {
    m_bLoginEnablePending = true;
    return;
  }
  ui.pushButton_login->setEnabled(true);
}

void LoginWnd::Set_zovavir_Enabled() {
  // Same rule as for the log-in button: while the signal is being handled the request is only
  // noted, and onZovavirClicked carries it out afterwards.
  if (m_bZovavirBusy) {
    m_bZovavirEnablePending = true;
    return;
  }
  ui.pushButton_login_zovavir->setEnabled(true);
}

void LoginWnd::Set_Setting_Enabled() {
  ui.pushButton_setting->setEnabled(true);
}

void LoginWnd::onSettingClicked() {
  ui.pushButton_setting->setEnabled(false);
  // exec() below runs its own event loop, so the timer fires even while the settings window is
  // open. Started first, it also brings the button back when there is no settings window.
  QTimer::singleShot(kReenableMs, this, &LoginWnd::Set_Setting_Enabled);
  if (m_pSettingWnd) {
    corvane::ui::CentreOn(m_pSettingWnd, this);
    m_pSettingWnd->exec();
  }
}

// The page is the same for both links, and "model" tells it which form to show. The base address
// is joined without a separator, so it has to end in "/".
void LoginWnd::OpenAccountPage(const QString& model) {
  QUrl url(DataBaseInterface::Instance().BaseUrl() + "duzUserRAndl/page/index.html");
  url.setQuery("model=" + model);
  corvane::ui::OpenInBrowser(url, this);
}

void LoginWnd::onCreateCodeClicked() {
  OpenAccountPage("register");
}
void LoginWnd::onForgetPasswordClicked() {
  OpenAccountPage("forget");
}

// Keeps the new state and passes it on; writing it to the settings is left to the receiver of
// saveKeepPass.
void LoginWnd::onKeepLoginState(bool bChecked) {
  m_bKeepPass = bChecked;
  emit saveKeepPass(bChecked);
}

void LoginWnd::onHistoryRecodeClicked() {
  HistoryRecorder::List list;
  HistoryRecorder::Instance()->Load(list);
  if (!m_pHistoryWnd) return;  // no popup handed in
  // The list is loaded only for its length, which sets the popup's height. The popup fills itself
  // in initHistorialList and needs the width for its rows, so that call comes before show.
  const QRect popup = HistoryPopupGeometry(list.size());
  m_pHistoryWnd->setGeometry(popup);
  if (m_pHistoryWnd->isVisible()) {
    QMetaObject::invokeMethod(m_pHistoryWnd, "hide");
  } else {
    QMetaObject::invokeMethod(m_pHistoryWnd, "initHistorialList", Q_ARG(int, popup.width()));
    QMetaObject::invokeMethod(m_pHistoryWnd, "show");
  }
}

void LoginWnd::onSelectZovavir(QString strZovavirCode) {
  // A choice counts only while the popup is open. The field is given the active style by hand,
  // because setText does not pass through the mouse handling that normally sets it.
  if (!m_pHistoryWnd || !m_pHistoryWnd->isVisible()) return;
  ui.pZovavirCodeEdit->setText(strZovavirCode);
  ui.pZovavirCodeEdit->setStyleSheet(ActiveStyle());
  QMetaObject::invokeMethod(m_pHistoryWnd, "hide");
}

void LoginWnd::onFaceCheckClicked() {
  if (!m_pFaceCheckWnd) return;
  // Shown first, because onInitCamera places the live picture by the position of a frame that the
  // layout settles when the window is shown.
  m_pFaceCheckWnd->show();
  QMetaObject::invokeMethod(m_pFaceCheckWnd, "onInitCamera");
}

void LoginWnd::onFaceChackResult(bool bResult, QString uId, QString token, int) {
  // A failed check is ignored. The type passed on is fixed at 2, whatever the signal carried.
  if (bResult) emit loginNew(uId, token, 2);
}

void LoginWnd::timerUpdate() {
  const QDateTime now = QDateTime::currentDateTime();
  // With the AM/PM mark in the format, hh counts to 12: a quarter past three in the afternoon
  // reads 03:15 after the mark.
  ui.label_day->setText(now.toString("A  hh:mm"));
  ui.label->setText(now.toString(U("dddd   M月d日")));
}

void LoginWnd::onMinClicked() {
  showMinimized();
}

void LoginWnd::onExit() {
  // After a successful log-in the close button is ignored. Exit() below has no such test and
  // rejects the dialog in either state.
  if (m_bLoggedIn) return;
  // Closing the window before a log-in ends the program: the window is rejected and the client
  // core ends the run in order, with the user's settings written out first.
  if (m_pUserInfo) m_pUserInfo->sync();
  reject();
}

void LoginWnd::Exit() {
  reject();
}

// ---------------------------------------------------------------- pages

void LoginWnd::onStackWidgetChanged(LoginWnd::PAGGE_TYPE type) {
  // Every page type shows the same panel, looked up on the first call. The type matters only for
  // PAGE_LOGIN, which makes Return the shortcut of the log-in button.
  if (!m_pAccountPanel) m_pAccountPanel = ui.widget_login_right_up;
  m_pAccountPanel->hide();
  m_pAccountPanel->show();
  if (type == PAGE_LOGIN) ui.pushButton_login->setShortcut(QKeySequence(Qt::Key_Return));
}

void LoginWnd::onForgetClicked() {
  onStackWidgetChanged(PAGE_FORGET);
}
void LoginWnd::onGotoRegisterPage() {
  onStackWidgetChanged(PAGE_REGISTER);
}
void LoginWnd::onReturnLoginPage() {
  onStackWidgetChanged(PAGE_LOGIN);
}
void LoginWnd::onRegisterLoginClicked() {}
void LoginWnd::onRegisterClicked() {}
void LoginWnd::onResetClicked() {}
void LoginWnd::onModifyPasswordClicked() {}
void LoginWnd::myUserNameEditClicked() {}
void LoginWnd::myPassWordEditClicked() {}

// ---------------------------------------------------------------- input fields

bool LoginWnd::eventFilter(QObject* watched, QEvent* event) {
  QLineEdit* const account = ui.pUserNameEdit;
  QLineEdit* const password = ui.pPassWordEdit;
  QLineEdit* const code = ui.pZovavirCodeEdit;
  QLineEdit* const nickname = ui.pZovavirUserNameEdit;
  const bool field = watched == account || watched == password || watched == code || watched == nickname;
  if (field && event->type() == QEvent::KeyPress) {
    // A key in any of the four fields hides the password text, so typing never starts in the
    // readable mode that is used for the hint.
    password->setEchoMode(QLineEdit::Password);
  } else if (field && event->type() == QEvent::MouseButtonPress) {
    // The cast holds because the test above lets only the four line edits through. The pressed
    // field turns active and loses its hint, then the other three are looked at.
    auto* pressed = static_cast<QLineEdit*>(watched);
    pressed->setStyleSheet(ActiveStyle());
    if (pressed == password) password->setEchoMode(QLineEdit::Password);
    if (pressed->text() == HintOf(pressed)) pressed->clear();
    // Holds the three fields that were not pressed. If the user leaves the account empty and
    // presses the password field, the account turns grey and shows its hint again; a field with
    // text keeps both text and style.
    QLineEdit* order[3];
    if (pressed == account) {
      order[0] = password, order[1] = nickname, order[2] = code;
    } else if (pressed == password) {
      order[0] = account, order[1] = nickname, order[2] = code;
    } else if (pressed == code) {
      order[0] = account, order[1] = password, order[2] = nickname;
    } else {
      order[0] = account, order[1] = password, order[2] = code;
    }
    for (QLineEdit* other : order) {
      if (!other->text().isEmpty()) continue;
      other->setStyleSheet(IdleStyle());
      // Set to Normal before the text, so that the hint can be read instead of showing as dots.
      if (other == password) password->setEchoMode(QLineEdit::Normal);
      other->setText(HintOf(other));
      if (other == password && pressed == code) password->setEchoMode(QLineEdit::Password);
    }
  }
  // QObject's version returns false, so the press or key still reaches the field after this
  // preparation.
  return QObject::eventFilter(watched, event);
}

// Leaves the echo mode as it is, unlike the loop in eventFilter.
void LoginWnd::ShowHintIfEmpty(QLineEdit* edit) {
  if (!edit->text().isEmpty()) return;
  edit->setStyleSheet(IdleStyle());
  edit->setText(HintOf(edit));
}

// Runs on selectionChanged, so it also works without the mouse: tabbing into the field selects its
// text, and a hint is then cleared. Clearing may raise the signal again, but the text no longer
// equals the hint and the second run stops there.
void LoginWnd::myZovavirCodeClicked() {
  ui.pZovavirCodeEdit->setStyleSheet(ActiveStyle());
  if (ui.pZovavirCodeEdit->text() == U(kHintCode)) ui.pZovavirCodeEdit->clear();
  for (QLineEdit* e : {ui.pUserNameEdit, ui.pPassWordEdit, ui.pZovavirUserNameEdit})
    ShowHintIfEmpty(e);
}

// Restores the hints of the account and password fields only; an empty code field stays empty
// here.
void LoginWnd::myZovavirUserNameClicked() {
  ui.pZovavirUserNameEdit->setStyleSheet(ActiveStyle());
  if (ui.pZovavirUserNameEdit->text() == U(kHintNickname)) ui.pZovavirUserNameEdit->clear();
  for (QLineEdit* e : {ui.pUserNameEdit, ui.pPassWordEdit})
    ShowHintIfEmpty(e);
}

void LoginWnd::myPassWordEditFocussed(bool b_focus) {
  // Password mode is set before the hint is removed, so what is typed next shows as dots. Losing
  // the focus does not bring the hint back.
  if (b_focus) {
    ui.pPassWordEdit->setEchoMode(QLineEdit::Password);
    if (ui.pPassWordEdit->text() == U(kHintPassword)) ui.pPassWordEdit->clear();
    ui.pPassWordEdit->setFocus();
  } else {
    ui.pPassWordEdit->clearFocus();
  }
  update();
}

// Cuts the nickname to m_nNickNameMaxWidth columns, keeping as many leading characters as fit.
// With a limit of 8, "张三abcdef" uses 2 + 2 + 4 columns and becomes "张三abcd".
void LoginWnd::slotFilter(QString text) {
  int used = 0;
  int keep = 0;
  while (keep < text.size()) {
    const ushort u = text.at(keep).unicode();
    // Only this range counts as two columns; full-width punctuation, for one, counts as a single
    // column.
    const bool wide = u >= 0x4E00 && u <= 0x9FA5;
    // A character outside the basic plane (two UTF-16 units) counts as one narrow character.
    const int units = text.at(keep).isHighSurrogate() && keep + 1 < text.size() ? 2 : 1;
    if (wide) {
      // A wide character needs two free columns. After seven Latin letters the next wide one is
      // dropped, and everything behind it too, since the loop ends here.
      if (used >= m_nNickNameMaxWidth - 1) break;
      used += 2;
    } else {
      if (used >= m_nNickNameMaxWidth) break;
      used += 1;
    }
    // Moves by whole characters, so a surrogate pair is either kept or cut as a unit.
    keep += units;
  }
  ui.pZovavirUserNameEdit->setText(text.left(keep));
}

// Serves both fields of the account side, so it reads them afresh instead of using its argument. A
// hint counts as no input, and the button is enabled only when both fields hold something else.
void LoginWnd::onLineTextUserIdExchanged(QString) {
  const QString account = ui.pUserNameEdit->text();
  const QString password = ui.pPassWordEdit->text();
  ui.pushButton_login->setEnabled(!account.isEmpty() && !password.isEmpty() && account != U(kHintAccount) &&
                                  password != U(kHintPassword));
}

// The counterpart for the meeting side. It checks that something was entered, not that the code
// has a certain length.
void LoginWnd::onLineTextZovavirCodeExchanged(QString) {
  const QString code = ui.pZovavirCodeEdit->text();
  const QString nickname = ui.pZovavirUserNameEdit->text();
  ui.pushButton_login_zovavir->setEnabled(!code.isEmpty() && !nickname.isEmpty() && code != U(kHintCode) &&
                                          nickname != U(kHintNickname));
}
