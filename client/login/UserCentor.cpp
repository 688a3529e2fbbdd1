/*
 * Builds the account panel, scales it to the screen, fills it from the login model and answers its
 * menu. The constructor creates the widgets through setupUi and then overrides their sizes, texts
 * and styles with scaled ones. The data comes later: SetLoginPresenter stores the source, and
 * onInitUserCentor copies name, account and avatar from it, so it has to be called again whenever
 * they may have changed. The menu slots reach the browser and the version box through two
 * replaceable function members, and logging out is only announced by a signal.
 */
#include "UserCentor.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "AboutWnd.h"
#include "BindNumberWnd.h"
#include "BrowserPage.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MessageBoxForm.h"
#include "MessageTipWnd.h"
#include "SettingsModel.h"
#include "WindowPlacement.h"
#include "PlainText.h"
#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {
// The parent owns the frame; the name serves as its object name.
QFrame* MakeFrame(QWidget* parent, const char* name) {
  auto* f = new QFrame(parent);
  f->setObjectName(name);
  f->setFrameShape(QFrame::StyledPanel);
  f->setFrameShadow(QFrame::Raised);
  return f;
}
}  // namespace

// Creates the widgets and the vertical split only. frame_4 is in no layout, and neither are the
// contents of the three inner frames, so the constructor has to place them.
void Ui_UserCentor::setupUi(QWidget* w) {
  w->setObjectName("UserCentor");
  w->setWindowTitle("UserCentor");
  w->resize(570, 449);
  frame_4 = MakeFrame(w, "frame_4");
  verticalLayout = new QVBoxLayout(frame_4);
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  frame = MakeFrame(frame_4, "frame");
  label_name = new QLabel("TextLabel", frame);
  label_name->setObjectName("label_name");
  label_userNumber = new QLabel("TextLabel", frame);
  label_userNumber->setObjectName("label_userNumber");
  label_header = new QLabel(frame);
  label_header->setObjectName("label_header");
  frame_2 = MakeFrame(frame_4, "frame_2");
  pushButton = new QPushButton(QString::fromUtf8("增加"), frame_2);
  pushButton->setObjectName("pushButton");
  label_timeLen = new QLabel(QString::fromUtf8("剩余会议时长"), frame_2);
  label_timeLen->setObjectName("label_timeLen");
  label_timeTo = new QLabel(QString::fromUtf8("300天，将在2021年1月1日 24:"), frame_2);
  label_timeTo->setObjectName("label_timeTo");
  frame_3 = MakeFrame(frame_4, "frame_3");
  pushButton_quit = new QPushButton(QString::fromUtf8("退出登录"), frame_3);
  pushButton_quit->setObjectName("pushButton_quit");
  pushButton_set = new QPushButton(QString::fromUtf8("     账号设置"), frame_3);
  pushButton_set->setObjectName("pushButton_set");
  pushButton_bind = new QPushButton(QString::fromUtf8("     绑定Kestrow可信账户"), frame_3);
  pushButton_bind->setObjectName("pushButton_bind");
  pushButton_about = new QPushButton(QString::fromUtf8("     关于"), frame_3);
  pushButton_about->setObjectName("pushButton_about");
  pushButton_update = new QPushButton(QString::fromUtf8("     检查更新"), frame_3);
  pushButton_update->setObjectName("pushButton_update");
  // The stretch is 2 : 2 : 5. At scale 1 frame_4 is 394 high; less two gaps of 6 that leaves 382,
  // so the frames get about 85, 85 and 212. The last one has to hold the log-out button, which
  // ends at 170 + 33 = 203.
  verticalLayout->addWidget(frame, 2);
  verticalLayout->addWidget(frame_2, 2);
  verticalLayout->addWidget(frame_3, 5);
}

UserCentor::UserCentor(QWidget* parent) : QWidget(parent) {
  m_settingsModel = std::make_shared<SettingsModel>();
  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  // The Window flag makes the panel a top-level window even though it has a parent; the parent
  // still owns it.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& s = m_scale;
  // Converts design pixels to screen pixels; the sizes and positions below are design values. On a
  // 2560 x 1440 screen the factor is 1.33, so 40 becomes about 53.
  auto n = [&s](double v) { return s.X(v); };

  resize(n(269), n(404));
  // Leaves 5 design pixels free on each side (269 - 259 = 10, 404 - 394 = 10). The translucent
  // window lets the drop shadow show there.
  ui.frame_4->setGeometry(n(5), n(5), n(259), n(394));
  setStyleSheet("QWidget{ background-color:#ffffff;  border-radius:0px}");

  ui.label_name->setStyleSheet(
      Css("QLabel").Add("background-color: transparent;").Font(n(16)).Add("font-weight:500;").Color("#000000"));
  ui.label_name->setGeometry(n(80), n(20), n(169), n(21));
  ui.label_userNumber->setStyleSheet(
      Css("QLabel").Add("background-color: transparent;").Font(n(14)).Add("font-weight:400;").Color("#626262"));
  ui.label_userNumber->setGeometry(n(80), n(42), n(169), n(19));
  ui.label_header->setGeometry(n(20), n(20), n(40), n(40));
  // The avatar is drawn at its own pixel size and not stretched to the label.
  ui.label_header->setScaledContents(false);

  ui.label_timeLen->setStyleSheet(BaseWnd::PlainLabelStyle(n(14), "#000000"));
  ui.label_timeLen->setGeometry(n(20), n(20), n(119), n(20));
  ui.label_timeLen->setText(QString::fromUtf8("剩余会议时长"));
  ui.pushButton->setGeometry(n(169), n(15), n(56), n(28));
  ui.pushButton->setText(QString::fromUtf8("增加"));
  ui.pushButton->setStyleSheet(
      Css("QPushButton")
          .Add("background-color: #1E476A;")
          .Font(n(14))
          .Add("font-weight:400;")
          .Color("#FFFFFF")
          .Add("text-align:center center;")
          .Str() +
      " " + Css("QPushButton:disabled").Background("#CCCCCC").Font(n(14)).Color("#8C8C8C").Str());
  // While the button is disabled, the ":disabled" colours of the sheet above apply.
  ui.pushButton->setEnabled(false);
  ui.label_timeTo->setText(QString::fromUtf8("300天，将在2021年1月1日 24:"));
  ui.label_timeTo->setStyleSheet(BaseWnd::PlainLabelStyle(n(14), "#626262"));
  ui.label_timeTo->setGeometry(n(20), n(45), n(239), n(20));
  const QString line = ScreenScale::Num(s.Xf(1));
  ui.frame_2->setStyleSheet(
      Css("QFrame").Add("border-top:" + line + "px solid #DCDFE4;border-bottom:" + line + "px solid #DCDFE4;"));

  const QString menuStyle = Css("QPushButton")
                                .Add("background-color: transparent;")
                                .Font(n(14))
                                .Add("font-weight:400;")
                                .Color("#000000")
                                .Add("text-align:left;")
                                .Str() +
                            " QPushButton:hover{background-color:#E8E8E8}";
  // One menu row: its button, its top edge in design pixels inside frame_3, and the slot its click
  // calls.
  struct Entry {
    QPushButton* button;
    int y;
    void (UserCentor::*slot)();
  };
  // The rows are 40 high and 40 apart, so they touch; the last ends at 160, which leaves 10 before
  // the log-out button at 170. A further row would need that button moved.
  const Entry entries[] = {{ui.pushButton_set, 0, &UserCentor::onSetClicked},
                           {ui.pushButton_bind, 40, &UserCentor::onBindClicked},
                           {ui.pushButton_update, 80, &UserCentor::onUpdateClicked},
                           {ui.pushButton_about, 120, &UserCentor::onAboutClicked}};
  for (const Entry& e : entries) {
    e.button->setStyleSheet(menuStyle);
    e.button->setGeometry(0, n(e.y), n(269), n(40));
    connect(e.button, &QPushButton::clicked, this, e.slot);
  }
  ui.pushButton_quit->setText(QString::fromUtf8("退出登录"));
  ui.pushButton_quit->setGeometry(n(20), n(170), n(229), n(33));
  ui.pushButton_quit->setStyleSheet(Css("QPushButton")
                                        .Add("background-color: #EEEFF0;")
                                        .Font(n(14))
                                        .Add("font-weight:400;")
                                        .Color("#000000")
                                        .Add("text-align:center center;"));
  connect(ui.pushButton_quit, &QPushButton::clicked, this, &UserCentor::onLoginOutClicked);

  corvane::ui::AddDropShadow(ui.frame_4, this, Qt::gray, n(4));

  // The two windows have different owners: this one has no parent and is deleted by the
  // destructor, while the about box belongs to the panel's own parent and must not be deleted
  // there.
  m_pBindWnd = new BindNumberWnd(nullptr);
  m_pBindWnd->hide();
  m_pAboutWnd = new AboutWnd(parentWidget());
  m_pAboutWnd->hide();

  // The parent is looked up at each call, not when the function is stored.
  m_openUrl = [this](const QUrl& url) { return corvane::ui::OpenInBrowser(url, parentWidget()); };
  // The box is a local object, which works because showing it is a modal run that lasts until the
  // user closes it.
  m_versionBox = [](const QString& text) {
    MessageTipWnd box;
    box.StopTimer();
    box.ShowMessage(text, QString(), QString::fromUtf8("退出"), QString::fromUtf8("退出"), true, 0, false);
  };
}

UserCentor::~UserCentor() {
  // The binding page has no parent: it goes with the panel.
  delete m_pBindWnd;
}

// Shares ownership of the presenter and refreshes nothing; the labels change at the next
// onInitUserCentor.
void UserCentor::SetLoginPresenter(std::shared_ptr<LoginPresenter> presenter) {
  m_loginPresenter = std::move(presenter);
}

// Without a presenter or a model it returns early, and the labels keep what they showed before.
void UserCentor::onInitUserCentor() {
  if (!m_loginPresenter) return;
  std::shared_ptr<LoginModel> model = m_loginPresenter->GetLoginModel();
  if (!model) return;
  corvane::SetPlainText(ui.label_name, model->GetName());
  corvane::SetPlainText(ui.label_userNumber, model->GetUserName());
  ui.label_header->setPixmap(model->GetHeaderPixmap());
}

// The panel hides first, so it closes even when no page is opened.
void UserCentor::onSetClicked() {
  hide();
  if (!m_loginPresenter) return;
  std::shared_ptr<LoginModel> model = m_loginPresenter->GetLoginModel();
  const QString token = model ? model->GetToken() : QString();
  // Both values go into one arg call, which fills the markers in a single pass. With two chained
  // calls, an escape such as %2F inside the configured address would be taken for marker 2 and
  // replaced by the token. Without a model the token is empty and the address is still built.
  const QUrl url(QString("%1?token=%2").arg(m_settingsModel->GetUserPhoto(), token));
  // Only web addresses go to the system: the setting is a file anyone can edit.
  if (url.scheme() != "http" && url.scheme() != "https") {
    // The message leaves out the address, which carries the token. A setting with no scheme at all
    // ends here too.
    std::printf("UserCentor: the account page setting is not a web address\n");
    return;
  }
  // Calling an empty std::function would throw, and SetUrlOpener accepts one. The opener's result
  // is not used.
  if (m_openUrl) m_openUrl(url);
}

void UserCentor::onBindClicked() {}

// Shows a fixed text and, unlike the settings and log-out entries, leaves the panel open.
void UserCentor::onUpdateClicked() {
  if (m_versionBox) m_versionBox(QString::fromUtf8("运行程序版本2.2.0"));
}

void UserCentor::onAboutClicked() {
  // Over the window it belongs to (a frameless window has no place of its own).
  corvane::ui::CentreOn(m_pAboutWnd, m_pAboutWnd->parentWidget());
  // Shown only after it has been centred, so it does not appear elsewhere and jump.
  m_pAboutWnd->setVisible(true);
  corvane::ui::BringToFront(m_pAboutWnd);
}

// The session is not touched here: whoever is connected to loginOut ends it. Hiding first takes
// the panel away before directly connected slots run.
void UserCentor::onLoginOutClicked() {
  hide();
  emit loginOut();
}
