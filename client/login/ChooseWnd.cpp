/*
 * Runs the home window, from which a person starts, joins or arranges a meeting. Click handlers
 * mostly disable their button for a moment and emit a signal for the owner to act on; a typed
 * code, a planned meeting and the arrangement window all end in joinZovavir, some after a face
 * check. Planned meetings flow from onRequestPlan, which fetches the list, to onShowPlan, which
 * shows one of them as a row. Run wraps the modal exec and starts it again while the window is
 * visible. SetLoginPresenter must come first for the list to be fetched.
 */
#include "ChooseWnd.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>
#include <cstdio>
#include <cstdlib>

#include "DataBaseInterface.h"
#include "FaceCheckVideoWnd.h"
#include "HistoryRecorder.h"
#include "ListPlanItemWnd.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MeettingPlan.h"
#include "MessageExitTipWnd.h"
#include "NewSettingWnd2.h"
#include "QMyEdit.h"
#include "QtLineHistoricalRecodeClass.h"
#include "ScreenScale.h"
#include "UserCentor.h"
#include "WindowPlacement.h"
#include "ZovavirTheme.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// Five minutes between refreshes of the planned meetings.
constexpr int kPlanRefreshMs = 300000;

// The code field before it is clicked and after.
QString IdleEditStyle(const ScreenScale& s) {
  return Css("QLineEdit")
      .Font(s.X(14))
      .Add("font-weight:400;border-top-left-radius:8px;border-bottom-left-radius:8px;border:0px solid grey;"
           "background-color:rgba(239,238,240,1);")
      .Color("rgba(162, 162, 162, 1)");
}

QString ActiveEditStyle(const ScreenScale& s) {
  return Css("QLineEdit")
      .FontSize(s.X(14))
      .Add("font-weight:400;border-top-left-radius:8px;border-bottom-left-radius:8px;border:1px solid grey;"
           "background-color:#ffffff;color:rgba(01, 01, 01, 1);padding-left:6px;");
}

// A JSON number (or a numeric text) of milliseconds as whole seconds.
qint64 Seconds(const QJsonValue& v) {
  // The division drops the fraction: 1600000000999 ms gives 1600000000 s. A missing value or a
  // text that is not a number gives 0, the start of 1970, and no error.
  qint64 ms = 0;
  if (v.isDouble())
    ms = static_cast<qint64>(v.toDouble());
  else if (v.isString())
    ms = v.toString().toLongLong();
  return ms / 1000;
}

// Gives a number as plain digits, so a code sent as 12345678901 keeps all of them instead of
// turning into exponent form. A double holds integers of that length exactly. Null, missing or
// other values give an empty text.
QString Text(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(static_cast<qint64>(v.toDouble()));
  return QString();
}

}  // namespace

// The hint is real text in the field, not a Qt placeholder. myEditClicked recognises it by
// comparing with this result, so setting and comparing must both go through here.
QString ChooseWnd::CodeHint() {
  return QString::fromUtf8("  请输入会议号");
}

ChooseWnd::ChooseWnd(QWidget* parent) : UserDialog(parent) {
  ui.setupUi(this);

  // The first tick comes one second after construction; until then the day and time labels keep
  // what the form gave them.
  auto* clock = new QTimer(this);
  connect(clock, &QTimer::timeout, this, &ChooseWnd::timerUpdate);
  clock->start(1000);
  ui.pushButton_login_zovavir->setDefault(true);
  ui.pushButton_login_zovavir->setAutoDefault(true);

  connect(ui.pushButton_video, &QPushButton::clicked, this, &ChooseWnd::onOpenVideoClicked);
  connect(ui.pushButton_audio, &QPushButton::clicked, this, &ChooseWnd::onOpenAudioClicked);
  connect(ui.pushButton_exit, &QPushButton::clicked, this, &ChooseWnd::onCloseWinClicked);
  connect(ui.pushButton_login_zovavir, &QPushButton::clicked, this, &ChooseWnd::onJoinZovavirClicked);
  connect(ui.pushButton_share, &QPushButton::clicked, this, &ChooseWnd::onOpenShareClicked);
  connect(ui.pushButton_setting, &QPushButton::clicked, this, &ChooseWnd::onSettingClicked);
  connect(ui.pushButton_arrange, &QPushButton::clicked, this, &ChooseWnd::onOpenArrangeClicked);
  connect(ui.pushButton_user, &QPushButton::clicked, this, &ChooseWnd::onOpenUserClicked);
  connect(ui.pushButton_min, &QPushButton::clicked, this, &ChooseWnd::onMinClicked);

  // Must be set before PlaceWidgets, which reads it for each size.
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& scale = m_scale;
  resize(scale.X(860), scale.X(720));
  PlaceWidgets();
  ui.label_title->setText("Halvane2020");
  ui.label_title_big->setText("Halvane2020");

  m_pCodeEdit = new QMyEdit(ui.widget_login_left_up);
  m_pCodeEdit->setObjectName("lineEdit_code");
  // The limit also cuts texts set by code. The hint has 8 characters (two blanks and six signs)
  // and fits; one longer than 11 would be cut, no longer equal CodeHint() and so never be cleared
  // on a click.
  m_pCodeEdit->setMaxLength(11);
  m_pCodeEdit->setText(CodeHint());
  // The field ends at 174 + 340 = 514, exactly where the join button starts. With the left corners
  // rounded here and the right ones there, the two look like one control.
  m_pCodeEdit->setGeometry(scale.X(174), scale.Y(30), scale.X(340), scale.Y(40));
  m_pCodeEdit->setStyleSheet(IdleEditStyle(scale));
  connect(m_pCodeEdit, &QMyEdit::LineEditClicked, this, &ChooseWnd::myEditClicked);
  // Enter counts as a click on the field: it clears the hint and switches the style, but this
  // connection does not join.
  connect(m_pCodeEdit, &QLineEdit::returnPressed, this, &ChooseWnd::myEditClicked);
  // Recent meetings: the drop-down button at the end of the code field.
  m_pHistoryButton = new QToolButton();
  m_pHistoryButton->setObjectName("toolButton_history");
  m_pHistoryButton->setIcon(QIcon(":/main/UI/UIImages/VideoMenu/down.png"));
  m_pHistoryButton->setCursor(Qt::ArrowCursor);
  m_pHistoryButton->setStyleSheet("QToolButton{border:none;background:transparent;}");
  auto* historyAction = new QWidgetAction(m_pCodeEdit);
  // The action takes ownership of the button, which is why the button was made without a parent.
  historyAction->setDefaultWidget(m_pHistoryButton);
  m_pCodeEdit->addAction(historyAction, QLineEdit::TrailingPosition);
  connect(m_pHistoryButton, &QToolButton::clicked, this, &ChooseWnd::onHistoryRecodeClicked);

  // Nothing below shows these two again, so the share handlers stay idle as long as the button is
  // hidden.
  ui.pushButton_share->hide();
  ui.label_share->hide();
  ui.pushButton_share->setEnabled(false);
  // An empty range turns the bar into a busy indicator that shows no percentage.
  ui.progressBar->setRange(0, 0);
  ui.progressBar->hide();

  // The refresh of the planned meetings; started by SetLoginPresenter.
  m_pPlanTimer = new QTimer(this);
  m_pPlanTimer->setInterval(kPlanRefreshMs);
  connect(m_pPlanTimer, &QTimer::timeout, this, &ChooseWnd::onTimerFun);

  // Face sign-in without joining: the button stays hidden (and disabled while no camera library
  // is present).
  connect(ui.pushButton_faceCheck, &QPushButton::clicked, this, &ChooseWnd::onFaceCheckClicked);
  ui.pushButton_faceCheck->setEnabled(false);
  ui.pushButton_faceCheck->hide();

  // The default way out ends the process from inside whatever event loop is running. std::exit
  // does not unwind the stack, so local objects, such as the confirmation box that led here, are
  // not destroyed.
  m_exit = [](int code) {
    std::fflush(stdout);
    std::exit(code);
  };

  // Planning windows: the arrangement window and the title dialog (no parent, kept for the
  // run) and the recent-meetings popup (a child).
  m_pPlanWnd = new MeettingPlan(nullptr);
  // Two pointers to one window: m_pPlanWnd is used for direct calls, m_pZovavirPlan for slots
  // invoked by name. They must change together; the title dialog and the recent-meetings popup are
  // held the same way.
  m_pZovavirPlan = m_pPlanWnd;
  connect(m_pPlanWnd, &MeettingPlan::closed, this, &ChooseWnd::onZovavirPlanClose);
  // Signal to signal: a meeting started from the arrangement window leaves here just like one
  // started from the code field.
  connect(m_pPlanWnd, &MeettingPlan::joinZovavir, this, &ChooseWnd::joinZovavir);
  // Its meetings that need a face sign-in start after the face check.
  m_pPlanWnd->SetFaceWndFactory([](QWidget* parent) -> QWidget* { return new FaceCheckVideoWnd(parent); });
  m_pThemeWnd = new ZovavirTheme(nullptr);
  m_pThemeWnd->setWindowModality(Qt::ApplicationModal);
  m_pZovavirTheme = m_pThemeWnd;
  // onSaveTheme is a signal despite its name; the chosen title is passed on to whoever listens to
  // this window.
  connect(m_pThemeWnd, &ZovavirTheme::SendTheme, this, &ChooseWnd::onSaveTheme);
  m_pHistoryPopup = new QtLineHistoricalRecodeClass(this);
  m_pHistoryWnd = m_pHistoryPopup;
  m_pPopup1 = m_pHistoryPopup;  // a press on the window's background closes it
  connect(m_pHistoryPopup, &QtLineHistoricalRecodeClass::selectZovavir, this, &ChooseWnd::onSelectZovavir);
}

// These two have no parent to delete them. The other windows made here are children and go with
// this one.
ChooseWnd::~ChooseWnd() {
  delete m_pPlanWnd;
  delete m_pThemeWnd;
}

void ChooseWnd::SetHtmlWnd(QWidget* pHtmlWnd) {
  m_pHtmlWnd = pHtmlWnd;
  if (m_pHtmlWnd) m_pHtmlWnd->setWindowTitle(QString::fromUtf8("选择房间"));
}

// Sets geometry, style and pictures for a design of 860 by 720. Positions are relative to each
// widget's own parent, so equal numbers can mean different places on screen. On a 2560 by 1440
// screen the factor is 1.333, and a size of 20 becomes 26 (26.67 truncated).
void ChooseWnd::PlaceWidgets() {
  const ScreenScale& s = m_scale;
  auto n = [&s](double v) { return s.X(v); };
  auto geo = [&n](QWidget* w, int x, int y, int wd, int ht) { w->setGeometry(n(x), n(y), n(wd), n(ht)); };
  // Qt 5 style sheets take whole pixels only ("9.96px" is ignored): sizes are truncated.

  geo(ui.frame, 0, 0, 860, 720);
  geo(ui.layoutWidget, 0, 0, 860, 720);
  ui.horizontalLayout_6->setContentsMargins(n(16), 0, n(10), 0);
  ui.horizontalLayout_6->setSpacing(n(20));
  ui.verticalLayout_18->setContentsMargins(0, n(16), 0, 0);
  ui.widget_3->setFixedHeight(n(171));
  ui.widget_2->setFixedHeight(n(48));
  ui.widget_login_left_up->setMinimumHeight(n(370));

  ui.label_title->setStyleSheet(Css("QLabel")
                                    .Add("font-family:'微软雅黑';")
                                    .FontSize(n(16))
                                    .Color("rgba(26, 26, 26, 1)")
                                    .Add("border-radius:0px;"));
  ui.pushButton_min->setToolTip("最小化");
  ui.pushButton_min->setFixedSize(n(20), n(20));
  ui.pushButton_min->setIconSize(QSize(n(20), n(20)));
  ui.pushButton_min->setStyleSheet(
      "QPushButton{border-image:url(:/main/UI/UIImages/VideoMenu/min.png);border:1px solid red;}");
  ui.pushButton_exit->setToolTip("退出");
  ui.pushButton_exit->setFixedSize(n(24), n(24));
  ui.pushButton_exit->setIconSize(QSize(n(24), n(24)));
  ui.pushButton_exit->setStyleSheet("QPushButton{border-image:url(:/main/UI/UIImages/VideoMenu/close.png);}");

  // Banner.
  geo(ui.label_title_bg, 0, 1, 860, 170);
  ui.label_title_bg->setPixmap(QPixmap(":/Login/UI/UIImages/login/five.png"));
  ui.label_title_bg->setScaledContents(true);
  ui.label_title_bg->setStyleSheet(
      "QLabel{border-radius:0px;border-top-right-radius:4px;border-bottom-right-radius:4px;}");
  // The return type is spelled out so that the lambda returns a finished QString and not the style
  // builder.
  const auto white = [&n](int size) -> QString {
    return Css("QLabel").Color("#ffffff").Font(n(size)).Add("background:transparent;border-radius:0px;");
  };
  geo(ui.label_day, 86, 110, 100, 22);
  ui.label_day->setStyleSheet(white(16));
  ui.label_day->setAlignment(Qt::AlignCenter);
  geo(ui.label, 200, 110, 180, 22);
  ui.label->setStyleSheet(white(16));
  ui.label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  geo(ui.label_log, 81, 39, 48, 48);
  ui.label_log->setStyleSheet(
      "QLabel{border:1px solid grey;background:rgba(255,255,255,0.2);border-radius:0px;}");
  ui.label_log->setPixmap(QPixmap(":/List/UI/UIImages/login/logo_bg.png")
                              .scaled(n(48), n(48), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  geo(ui.label_title_big, 150, 39, 320, 50);  // wide enough for the name at 30 px
  ui.label_title_big->setStyleSheet(white(30));

  // Main panel.
  auto imageButton = [&](QPushButton* b, int x, int y, const QString& normal, const QString& pressed,
                         const QString& disabled) {
    geo(b, x, y, 88, 88);
    b->setIconSize(QSize(n(88), n(88)));
    b->setCursor(Qt::PointingHandCursor);
    // The picture comes from the style sheet, not from an icon, so that each state can have its
    // own. An empty path leaves out the rule for that state, and the normal picture then stays.
    QString sheet = QString("QPushButton{border-image:url(%1);border:0px;}").arg(normal);
    if (!pressed.isEmpty()) sheet += QString("QPushButton:pressed{border-image:url(%1);}").arg(pressed);
    if (!disabled.isEmpty()) sheet += QString("QPushButton:disabled{border-image:url(%1);}").arg(disabled);
    b->setStyleSheet(sheet);
  };
  const QString m = ":/main/UI/UIImages/main/";
  imageButton(ui.pushButton_video, 172, 110, m + "icon_video_zovavir.png", QString(),
              m + "icon_video_zovavir_disabled.png");
  imageButton(ui.pushButton_audio, 392, 110, m + "icon_audio_zovavir.png",
              m + "icon_audio_zovavir_disabled.png", m + "icon_audio_zovavir_disabled.png");
  // This button spans 560 to 648 and so overlaps the arrange button, which starts at 592. Only one
  // of them can be on screen, and the constructor hides this one.
  imageButton(ui.pushButton_share, 560, 110, m + "icon_share_screen.png",
              m + "icon_share_screen_disabled.png", QString());
  geo(ui.pushButton_arrange, 592, 110, 88, 88);
  ui.pushButton_arrange->setIcon(QIcon(m + "icon_arrange.png"));
  ui.pushButton_arrange->setIconSize(QSize(n(88), n(88)));
  ui.pushButton_arrange->setCursor(Qt::PointingHandCursor);
  ui.pushButton_arrange->setStyleSheet("QPushButton{border:0px;background:transparent;}");

  geo(ui.pushButton_login_zovavir, 514, 30, 171, 40);
  ui.pushButton_login_zovavir->setCursor(Qt::PointingHandCursor);
  // The builder covers a single selector, so the rules for the states are appended as text. The
  // disabled rule comes after the hover rule: both weigh the same and the later one wins, so a
  // disabled button does not light up under the pointer.
  ui.pushButton_login_zovavir->setStyleSheet(
      Css("QPushButton")
          .Font(n(14))
          .Color("#ffffff")
          .Add("background-color:rgba(30,71,106,1);border:0px;border-top-right-radius:8px;"
               "border-bottom-right-radius:8px;")
          .Str() +
      "QPushButton:hover{background-color:#3169f0;}QPushButton:disabled{background-color:rgba(30,71,106,0.6);}");

  // The option labels are centred under their buttons; the design boxes (55 wide for a
  // four-character caption) are widened to the button's width so that the caption is never cut.
  const QString option = Css("QLabel").Font(n(14)).Add(
      "font-weight:400;line-height:20;color:rgba(56, 43, 48, 1);background:transparent;border-radius:0px;");
  auto optionLabel = [&](QLabel* l, int buttonX) {
    // A caption is 100 wide and a button 88, so starting 6 to the left centres it: for the button
    // at 172 the caption runs from 166 to 266, and the middle of both is 216.
    geo(l, buttonX - 6, 210, 100, 22);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(option);
  };
  optionLabel(ui.label_video, 172);
  optionLabel(ui.label_audio, 392);
  optionLabel(ui.label_arrange, 592);
  optionLabel(ui.label_share, 560);

  // The tip sits between the option captions and the planned-meeting row, clear of both.
  geo(ui.label_tip, 10, 234, 840, 34);
  ui.label_tip->setAlignment(Qt::AlignCenter);
  ui.label_tip->setStyleSheet(
      Css("QLabel").Font(n(18)).Color("red").Add("background:transparent;border-radius:0px;"));

  geo(ui.progressBar, 290, 240, 230, 25);
  ui.progressBar->setTextVisible(false);
  ui.progressBar->setStyleSheet(
      "QProgressBar{border:2px solid white;border-radius:8px;background-color:#eef1f6;}"
      "QProgressBar::chunk{background-color:rgb(44,76,138);width:8px;}");

  // Bottom bar.
  geo(ui.label_bg, 0, 0, 859, 48);
  ui.label_bg->setStyleSheet(
      "QLabel{background-color:rgba(242,242,245,1);border-radius:0px;border-bottom-left-radius:6px;"
      "border-bottom-right-radius:6px;}");
  geo(ui.pushButton_setting, 775, 9, 30, 30);
  ui.pushButton_setting->setToolTip("配置");
  ui.pushButton_setting->setIcon(QIcon(m + "icon_16.png"));
  ui.pushButton_setting->setIconSize(QSize(n(20), n(20)));
  ui.pushButton_setting->setStyleSheet("QPushButton{border:0px;background:transparent;}");
  ui.pushButton_setting->setCursor(Qt::PointingHandCursor);
  geo(ui.pushButton_user, 815, 9, 30, 30);
  ui.pushButton_user->setToolTip("用户");
  ui.pushButton_user->setIcon(QIcon(m + "head_portrait.png"));
  ui.pushButton_user->setIconSize(QSize(n(25), n(25)));
  ui.pushButton_user->setStyleSheet("QPushButton{border:0px;background:transparent;}");
  ui.pushButton_user->setCursor(Qt::PointingHandCursor);
  ui.pushButton_faceCheck->setGeometry(n(10), n(6), n(147), n(36));
  ui.pushButton_faceCheck->setFixedSize(n(147), n(36));
  ui.pushButton_faceCheck->setIcon(QIcon(":/main/UI/UIImages/VideoMenu/face_check.png"));
  ui.pushButton_faceCheck->setIconSize(QSize(n(24), n(24)));
  ui.pushButton_faceCheck->setStyleSheet(Css("QPushButton").Add("border:1px solid #A8A8A8;").Font(n(14)));
}

// Keeps a plain pointer and never deletes the presenter. The arrangement window gets the same one,
// so both act for the same account. The first fetch happens right here rather than at the first
// tick; with a null presenter it returns at once.
void ChooseWnd::SetLoginPresenter(LoginPresenter* pLoginPresenter) {
  m_loginPresenter = pLoginPresenter;
  m_pPlanWnd->SetLoginPresenter(pLoginPresenter);
  onRequestPlan();
  StartPlanTimer();
}

// The trimmed address is handed on too, so this window and the arrangement window hold the same
// text.
void ChooseWnd::SetZovavirArrangeUrl(const QString& url) {
  m_strArrangeUrl = url.trimmed();
  m_pPlanWnd->SetArrangeUrl(m_strArrangeUrl);
}

void ChooseWnd::SetUserPhotoUrl(const QString& url) {
  m_strUserPhotoUrl = url.trimmed();
}

// Sets the buttons by whether the account may create rooms, on each run, because the account can
// change between runs. Without a presenter the answer counts as no. Arranging stays possible
// either way.
int ChooseWnd::exec() {
  const bool canCreate = m_loginPresenter && m_loginPresenter->CanCreateRoom();
  if (canCreate) {
    // The home window is run again after a log-out: the last account's refusal goes.
    if (ui.label_tip->text() == QString::fromUtf8("没有权限创建房间")) ui.label_tip->clear();
    ui.pushButton_video->setEnabled(true);
    ui.pushButton_audio->setEnabled(true);
  } else {
    ui.label_tip->setText("没有权限创建房间");
    ui.pushButton_video->setEnabled(false);
    ui.pushButton_audio->setEnabled(false);
    ui.pushButton_arrange->setEnabled(true);
    ui.pushButton_share->setEnabled(false);
  }
  return QDialog::exec();
}

// Returns the result of the last run. Hiding a dialog ends its exec(), so after each round
// visibility tells what happened: still or again visible means run once more, hidden means done.
// Opening the arrangement window, for example, hides this one and ends exec(); the wait below
// lasts until that window closes, onZovavirPlanClose shows this one again, and the loop goes
// round.
int ChooseWnd::Run() {
  int result = 0;
  do {
    // Shown again (by the log-in after a log-out, by the arrangement window's close, by a join
    // that failed after its wait): hidden first, so that the run makes it modal once more.
    if (isVisible()) hide();
    result = exec();
    if (!isVisible() && m_pPlanWnd->isVisible()) {
      // Hidden for the arrangement window, which ended the run. That window is left either by
      // its close (this window is shown again) or by a meeting started from it (the join has
      // closed this window by the time the wait ends).
      QEventLoop wait;
      // onZovavirPlanClose was connected to the same signal in the constructor, so this window is
      // visible again before the wait returns and the loop condition sees it.
      connect(m_pPlanWnd, &MeettingPlan::closed, &wait, &QEventLoop::quit);
      // A window that goes without saying so must not keep the wait.
      QTimer check;
      // With the loop as context object the connection ends together with it, so the lambda cannot
      // run on a loop that is gone.
      connect(&check, &QTimer::timeout, &wait, [this, &wait]() {
        if (!m_pPlanWnd->isVisible()) wait.quit();
      });
      // A window that vanishes silently is noticed after half a second at most.
      check.start(500);
      wait.exec();
    }
  } while (isVisible());
  return result;
}

// Starting a running QTimer would begin its interval anew. The check keeps the current one, so
// repeated calls do not push the next refresh back.
void ChooseWnd::StartPlanTimer() {
  if (!m_pPlanTimer->isActive()) m_pPlanTimer->start(kPlanRefreshMs);
}

void ChooseWnd::StopPlanTimer() {
  if (m_pPlanTimer->isActive()) m_pPlanTimer->stop();
}

// ---------------------------------------------------------------- code field and buttons

void ChooseWnd::myEditClicked() {
  m_pCodeEdit->setStyleSheet(ActiveEditStyle(m_scale));
  if (m_pCodeEdit->text() == CodeHint()) m_pCodeEdit->clear();
}

void ChooseWnd::timerUpdate() {
  const QDateTime now = QDateTime::currentDateTime();
  // With the A marker hh counts on the twelve-hour clock: 15:05 is shown as 03:05 with the
  // afternoon mark.
  ui.label_day->setText(now.toString("A  hh:mm"));
  ui.label->setText(now.toString("dddd   M月d日"));
}

void ChooseWnd::onCloseWinClicked() {
  MessageExitTipWnd box(this);
  box.StopTimer();
  box.ShowMessage("确认要退出吗?", "确定", "取消", 0);
  if (box.result() == QDialog::Accepted && m_exit) m_exit(0);
}

// The button rests for 2.5 s so that a double click does not join twice. The timer is armed before
// the signal goes out, because a directly connected slot may take long to return. The pause ends
// by time alone, whatever becomes of the join.
void ChooseWnd::onJoinZovavirClicked() {
  ui.pushButton_login_zovavir->setEnabled(false);
  QTimer::singleShot(2500, this, &ChooseWnd::Set_login_zovavir_Enabled);
  // The text goes out unchecked: it can be empty, or still be the hint when the field was never
  // clicked.
  emit joinZovavir(m_pCodeEdit->text());
}

// Follows the pattern of the join button with a pause of 1.5 s, and shows the busy bar before the
// signal, so that it is already up when the receiver starts its work.
void ChooseWnd::onOpenVideoClicked() {
  std::printf("ScreenX = %d\n", m_scale.screenWidth());
  std::printf("ScreenY = %d\n", m_scale.screenHeight());
  ui.pushButton_video->setEnabled(false);
  QTimer::singleShot(1500, this, &ChooseWnd::Set_OpenVideo_Enabled);
  ui.progressBar->show();
  ui.progressBar->raise();
  emit videoOpen();
}

void ChooseWnd::onOpenAudioClicked() {
  ui.pushButton_audio->setEnabled(false);
  QTimer::singleShot(1500, this, &ChooseWnd::Set_OpenAudio_Enabled);
  ui.progressBar->show();
  ui.progressBar->raise();
  emit audioOpen();
}

void ChooseWnd::onOpenShareClicked() {
  ui.pushButton_share->setEnabled(false);
  QTimer::singleShot(1500, this, &ChooseWnd::Set_OpenShare_Enabled);
  emit shareOpen();
}

// The pause runs out while the dialog is open, since its exec() keeps processing timers. Without a
// settings window the click has no effect beyond the pause.
void ChooseWnd::onSettingClicked() {
  ui.pushButton_setting->setEnabled(false);
  QTimer::singleShot(1500, this, &ChooseWnd::Set_Setting_Enabled);
  if (m_pSettingWnd) {
    corvane::ui::CentreOn(m_pSettingWnd, this);
    m_pSettingWnd->exec();
  }
}

// This and the next four end the pauses armed by the click handlers above. The timers are bound to
// this window, so they do not fire after its destruction.
void ChooseWnd::Set_login_zovavir_Enabled() {
  ui.pushButton_login_zovavir->setEnabled(true);
}
void ChooseWnd::Set_OpenVideo_Enabled() {
  ui.pushButton_video->setEnabled(true);
}
void ChooseWnd::Set_OpenAudio_Enabled() {
  ui.pushButton_audio->setEnabled(true);
}
void ChooseWnd::Set_OpenShare_Enabled() {
  ui.pushButton_share->setEnabled(true);
}
void ChooseWnd::Set_Setting_Enabled() {
  ui.pushButton_setting->setEnabled(true);
}
void ChooseWnd::Set_Arrange_Enabled() {
  ui.pushButton_arrange->setEnabled(true);
}
void ChooseWnd::Set_User_Enabled() {
  ui.pushButton_user->setEnabled(true);
}

// Hands the current token over, opens the arrangement window at this window's position and steps
// aside. That window must be visible by the time this handler returns: hiding ends the modal run,
// and Run waits only if it finds the other window on screen.
void ChooseWnd::onOpenArrangeClicked() {
  if (!m_pZovavirPlan) return;  // the arrangement window comes with the planning work
  // Without a signed-in model the window still opens, with the token it had before.
  if (m_loginPresenter && m_loginPresenter->GetLoginModel()) {
    const QString token = m_loginPresenter->GetLoginModel()->GetToken();
    m_pPlanWnd->SetToken(token);
    // The slot is looked up by name at run time. If it is renamed or its argument changes, the
    // code still compiles and the call merely fails with a warning.
    QMetaObject::invokeMethod(m_pZovavirPlan, "onInitZovavirPlan", Q_ARG(QString, token));
  }
  m_pZovavirPlan->move(geometry().topLeft());
  m_pZovavirPlan->show();
  hide();
  // No refresh is needed while hidden; onZovavirPlanClose starts it again.
  StopPlanTimer();
}

// Works as a switch: one click opens the panel, the next hides it. Presenter, contents and
// position are set again on each click, as the account or the window's place may have changed.
void ChooseWnd::onOpenUserClicked() {
  if (!m_pUserCentor) {
    // Made on first use: its binding page starts a web engine.
    auto* centre = new UserCentor(this);
    connect(centre, &UserCentor::loginOut, this, &ChooseWnd::onLoginOut);
    m_pUserCentor = centre;
    m_pPopup2 = centre;  // a press on the window's background closes it
  }
  if (auto* centre = qobject_cast<UserCentor*>(m_pUserCentor)) {
    // The presenter outlives this window; the panel only borrows it.
    LoginPresenter* presenter = m_loginPresenter;
    // The deleter does nothing, so the panel can drop its shared pointer without destroying the
    // presenter.
    centre->SetLoginPresenter(presenter ? std::shared_ptr<LoginPresenter>(presenter, [](LoginPresenter*) {})
                                        : nullptr);
  }
  const QRect g = geometry();
  QMetaObject::invokeMethod(m_pUserCentor, "onInitUserCentor");
  // QRect::right() is left + width - 1. For a window of 860 by 720 at 0,0 this gives 859 - 289 =
  // 570 and 719 - 439 = 280, that is 290 from the right edge and 440 from the bottom.
  m_pUserCentor->move(g.right() - 289, g.bottom() - 439);
  m_pUserCentor->setVisible(!m_pUserCentor->isVisible());
  // Above the home window, which is raised whenever its run starts again.
  if (m_pUserCentor->isVisible()) m_pUserCentor->raise();
}

// Opens the popup or, when it is already open, hides it.
void ChooseWnd::onHistoryRecodeClicked() {
  if (!m_pHistoryWnd) return;
  HistoryRecorder::List list;
  // Read again on each click, here only to learn how many rows the popup needs.
  HistoryRecorder::Instance()->Load(list);
  // Under the code field, 341 design pixels wide, one 42-pixel row per meeting.
  const QRect code = m_pCodeEdit->geometry();
  const QPoint below = m_pCodeEdit->parentWidget()->mapToGlobal(code.bottomLeft());
  // Three meetings, for example, give 42 * 3 + 60 = 186 design pixels. The position is in screen
  // coordinates, which suits a popup that is a window of its own.
  m_pHistoryWnd->setGeometry(below.x(), below.y(), m_scale.X(341),
                             m_scale.X(42 * list.size() + 60));
  if (m_pHistoryWnd->isVisible()) {
    QMetaObject::invokeMethod(m_pHistoryWnd, "hide");
  } else {
    // The rows are filled before the popup appears. The width is passed in design pixels, unlike
    // the geometry above.
    QMetaObject::invokeMethod(m_pHistoryWnd, "initHistorialList", Q_ARG(int, 341));
    QMetaObject::invokeMethod(m_pHistoryWnd, "show");
    m_pHistoryWnd->raise();
  }
}

// A choice that arrives once the popup is hidden is ignored. The code is set before myEditClicked
// runs, so the field no longer holds the hint and only its style changes.
void ChooseWnd::onSelectZovavir(QString code) {
  if (!m_pHistoryWnd || !m_pHistoryWnd->isVisible()) return;
  m_pCodeEdit->setText(code);
  myEditClicked();
  QMetaObject::invokeMethod(m_pHistoryWnd, "hide");
}

// The list is fetched before the window appears, so the row is up to date when it is seen. Showing
// it is also what makes Run start another round.
void ChooseWnd::onZovavirPlanClose() {
  onRequestPlan();
  show();
  StartPlanTimer();
}

void ChooseWnd::onMinClicked() {
  showMinimized();
}

// Asks for a title, with the given name as the starting point. exec() blocks until the dialog
// ends; the title itself arrives through SendTheme, not as a result here.
void ChooseWnd::onShowShemeWnd(QString name) {
  if (m_pZovavirTheme) {
    const QRect g = geometry();
    // Centred across this window: with a width of 860 at scale 1 the offset is (860 - 480) / 2 =
    // 190.
    m_pZovavirTheme->move(g.left() + static_cast<int>((g.width() - m_scale.Xf(480)) / 2),
                          g.top() + m_scale.X(350));
    QMetaObject::invokeMethod(m_pZovavirTheme, "onInitWnd", Q_ARG(QString, name));
    if (auto* dialog = qobject_cast<QDialog*>(m_pZovavirTheme)) dialog->exec();
    return;
  }
  // Until the title dialog exists the meeting takes the title it would propose.
  emit onSaveTheme(name + QString::fromUtf8("的会议"));
}

// Hides first, which ends the modal run, and then lets the presenter carry out the log-out. If the
// window is still hidden after that, nobody has signed in, and the refresh stays stopped.
void ChooseWnd::onLoginOut() {
  hide();
  StopPlanTimer();
  if (m_loginPresenter) m_loginPresenter->onLoginOut();
  // Back on screen: the next account is signed in. Its planned meetings are shown now, not
  // after the next five-minute tick, and the refresh runs again.
  if (isVisible()) {
    onRequestPlan();
    StartPlanTimer();
  }
}

// ---------------------------------------------------------------- planned meetings

void ChooseWnd::onRequestPlan() {
  if (!m_loginPresenter) return;
  const std::shared_ptr<LoginModel> model = m_loginPresenter->GetLoginModel();
  // Only a signed-in user has meetings to list (a guest waiting for a meeting has no token).
  if (!model || model->GetToken().isEmpty()) return;
  // The body is built as JSON, so that no token text can change its structure.
  QJsonObject body = QJsonDocument::fromJson(LoginModel::Envelope(model->GetToken()).toUtf8()).object();
  // One page with a very high count, so that the list comes in a single reply and no paging is
  // needed.
  body["pageInfo"] = QJsonObject{{"count", 10000}, {"page", 1}};
  QJsonObject reply;
  if (!DataBaseInterface::Instance().Request(
          "duz/zovavir/ms", reply, QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))))
    return;  // no answer: keep what is shown
  const QJsonValue header = reply.value("ntspheader");
  // A reply without a header object is accepted. With one, the code must be the number 200; a
  // missing code or one sent as text reads as 0 and is refused.
  if (header.isObject() && header.toObject().value("code").toInt(0) != 200) return;

  m_planList.clear();
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  const QJsonValue data = reply.value("data");
  if (data.isObject() && data.toObject().value("ms").isArray()) {
    const QJsonArray ms = data.toObject().value("ms").toArray();
    for (const QJsonValue& entry : ms) {
      // An entry that is not an object becomes an empty one, and missing fields become empty texts
      // and zeros.
      const QJsonObject item = entry.toObject();
      const QJsonObject compere = item.value("compereInfo").toObject();
      PlanZovavir plan;
      plan.source = compere.value("source").toInt(0);
      plan.title = Text(item.value("title"));
      const qint64 startSeconds = Seconds(item.value("startTime"));
      // Converted to local time, which the comparison with today's local date below depends on.
      const QDateTime start = QDateTime::fromSecsSinceEpoch(startSeconds);
      const QDateTime end = QDateTime::fromSecsSinceEpoch(Seconds(item.value("endTime")));
      // A meeting of the current day gets the word for today, one on 5 March gets "03月05".
      plan.day = start.toString("yyyy-MM-dd") == today ? QString::fromUtf8("今天") : start.toString("MM月dd");
      plan.start = start.toString("hh:mm");
      plan.end = end.toString("hh:mm");
      plan.zovavirCode = Text(item.value("zovavirCode"));
      plan.compereName = Text(compere.value("name"));
      plan.compereHeader = Text(compere.value("header"));
      plan.state = item.value("state").toInt(0);
      plan.loginManner = item.value("loginManner").toInt(0);
      // Kept as a number beside the display texts, because onShowPlan has to compare start times
      // across days.
      plan.startSeconds = startSeconds;
      m_planList.append(plan);
    }
  }
  // An empty list hides the row: after a log-out the next account must not see the last one's
  // meeting.
  onShowPlan();
}

void ChooseWnd::onTimerFun() {
  onRequestPlan();
}

// Picks one meeting for the row. The first with state 1 wins at once; otherwise the earliest start
// among those with state 0 is taken, the first in the list on a tie, and other states are never
// chosen. With state 0 starting at 300, state 0 at 200 and state 1 at 500, the choice moves from
// the first to the second and ends at the third.
void ChooseWnd::onShowPlan() {
  int chosen = -1;
  for (int i = 0; i < m_planList.size(); ++i) {
    const PlanZovavir& p = m_planList.at(i);
    if (p.state == 1) {
      chosen = i;
      break;
    }
    if (p.state == 0 && (chosen < 0 || p.startSeconds < m_planList.at(chosen).startSeconds)) chosen = i;
  }
  if (chosen < 0) {
    if (m_pPlanItem) m_pPlanItem->hide();
    return;
  }
  const PlanZovavir& plan = m_planList.at(chosen);
  // The same code keeps its row as it was built; texts and state are not refreshed.
  if (m_pPlanItem && m_pPlanItem->GetZovavirCode() == plan.zovavirCode) {
    m_pPlanItem->show();  // a row hidden by an earlier refresh comes back for its meeting
    return;
  }
  // deleteLater waits for the event loop, so a row that is still handling an event of its own is
  // not destroyed under it.
  if (m_pPlanItem) {
    m_pPlanItem->hide();
    m_pPlanItem->close();
    m_pPlanItem->deleteLater();
  }
  m_pPlanItem = new ListPlanItemWnd(plan.title, plan.day, plan.start + "-" + plan.end, plan.zovavirCode,
                                    plan.source == 1, plan.loginManner == 2, plan.state, 506, true,
                                    ui.widget_login_left_up);
  m_pPlanItem->setGeometry(m_scale.X(172), m_scale.X(270), m_scale.X(506), m_scale.X(90));
  // A child added to a parent already on screen stays hidden until it is shown.
  m_pPlanItem->show();
  connect(m_pPlanItem, &ListPlanItemWnd::enterZovavir, this, &ChooseWnd::onEnterZovavir);
}

// Joins at once when no face check is needed or the last one is still valid. Without a presenter
// the validity cannot be asked, so a meeting that needs a check always gets one.
void ChooseWnd::onEnterZovavir(QString code, int needFace) {
  if (needFace == 0 || (m_loginPresenter && !m_loginPresenter->IsFaceCheckExpired())) {
    emit joinZovavir(code);
    return;
  }
  // The face check's result does not carry the code, so it is kept here. A later click overwrites
  // it, and the check then leads to the meeting clicked last.
  m_strPendingCode = code;
  // Created and connected once. A second connection would emit the join twice for one check.
  if (!m_pEnterFaceCheckWnd) {
    auto* face = new FaceCheckVideoWnd(this);
    connect(face, &FaceCheckVideoWnd::FaceCheckResult, this, &ChooseWnd::onEnroomFaceChackResult);
    m_pEnterFaceCheckWnd = face;
  }
  m_pEnterFaceCheckWnd->show();
  QMetaObject::invokeMethod(m_pEnterFaceCheckWnd, "onInitCamera");
}

// A failed check changes nothing, and another attempt can still succeed with the same pending
// code. The time is recorded before the join goes out, so that it counts for what the join sets
// off.
void ChooseWnd::onEnroomFaceChackResult(bool ok, QString, QString, int) {
  if (!ok) return;
  if (m_loginPresenter) m_loginPresenter->SetFaceCheckTime();
  emit joinZovavir(m_strPendingCode);
}

// A face check without a meeting behind it. The refresh stops meanwhile, and both ways out, a
// result or the closing of the window, start it again; if both happen, the second start has no
// effect.
void ChooseWnd::onFaceCheckClicked() {
  if (!m_pFaceCheckWnd) {
    auto* face = new FaceCheckVideoWnd(this);
    connect(face, &FaceCheckVideoWnd::FaceCheckResult, this, &ChooseWnd::onFaceChackResult);
    connect(face, &FaceCheckVideoWnd::CloseWnd, this, &ChooseWnd::onFaceCheckClosed);
    m_pFaceCheckWnd = face;
  }
  StopPlanTimer();
  m_pFaceCheckWnd->show();
  QMetaObject::invokeMethod(m_pFaceCheckWnd, "onInitCamera");
}

// The refresh resumes after a failed check too; only a passed one fetches the list at once and
// records the time.
void ChooseWnd::onFaceChackResult(bool ok, QString, QString, int) {
  if (ok) {
    onRequestPlan();
    if (m_loginPresenter) m_loginPresenter->SetFaceCheckTime();
  }
  StartPlanTimer();
}

// Covers a window closed before any result came, which would otherwise leave the refresh stopped.
void ChooseWnd::onFaceCheckClosed() {
  StartPlanTimer();
}
