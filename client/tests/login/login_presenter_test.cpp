// The log-in presenter with the real log-in window against a real zovavir-server process: log
// in, wrong password, server down, guest join of a running meeting and of a meeting that opens
// later (the wait ended by the websocket push), with a fake hub recording what it is asked.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include "../windows/test_util.h"
#include "DataBaseInterface.h"
#include "HistoryRecorder.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "LoginWnd.h"
#include "PresenterInterfaces.h"
#include "WaitWnd.h"
#include "server_fixture.h"
#include "test_input.h"
#include "test_support.h"

namespace {

using corvane::testing::ScreenSize;
using corvane::testing::WhenModal;

const char kPassword[] = "demo-pass-1";
const char kHost[] = "host@demo";

QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Catches the pages opened in the system browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() { QDesktopServices::setUrlHandler("http", this, "handle"); }
  ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("http"); }
  QList<QUrl> urls;
 public slots:
  void handle(const QUrl& url) { urls << url; }
};

class FakeHub : public LoginInterface {
 public:
  QStringList calls;
  int startMode = 0;
  void UpdateUserHeader(QPixmap) override {}
  void EnterRoom(QString code, bool createWindows) override {
    calls << QString("EnterRoom %1 %2").arg(code, createWindows ? "true" : "false");
  }
  void SetStartMode(int mode) override {
    startMode = mode;
    calls << QString("SetStartMode %1").arg(mode);
  }
  int GetStartMode() override { return startMode; }
  void SetZovavirCode(QString code) override { calls << "SetZovavirCode " + code; }
  void ExitZovavir() override { calls << "ExitZovavir"; }
  void ShowLoginWnd() override { calls << "ShowLoginWnd"; }
  bool IsInRoom() override { return false; }
  void StartZovavirWindows() override { calls << "StartZovavirWindows"; }
  void ShowChooseWnd() override { calls << "ShowChooseWnd"; }
  int Count(const QString& prefix) const {
    int n = 0;
    for (const QString& c : calls)
      n += c.startsWith(prefix) ? 1 : 0;
    return n;
  }
};

class LoginPresenterTest : public DemoServerTest {
 protected:
  static void SetUpTestSuite() { StartDemoServer(kPassword); }
  void SetUp() override {
    DemoServerTest::SetUp();
    if (HasFatalFailure()) return;
    DataBaseInterface::Instance().SetTimeoutMs(15000);
    wnd_ = std::make_unique<LoginWnd>();
    presenter_ = std::make_unique<LoginPresenter>(wnd_.get(), &hub_);
    ui_ = wnd_->GetUi();
  }
  void TearDown() override {
    presenter_.reset();
    wnd_.reset();
  }
  // The eight-digit code of a demo meeting, from the server's start-up line.
  static QString DemoCode(const char* title) {
    const auto m = QRegularExpression(QString("(\\d{8}) %1").arg(U(title))).match(server_->log());
    return m.hasMatch() ? m.captured(1) : QString();
  }
  void ShowWindow() {
    wnd_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd_.get()));
  }
  void Type(QLineEdit* field, const QString& text) {
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(20, field->height() / 2));
    corvane::testing::TypeText(field, text);
  }
  // Runs the "open meeting" control until the hub is asked to enter (the push only reaches a
  // websocket that is connected already).
  bool OpenUntilEntered(const QString& code) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      QProcess open;
      open.start(ZOVAVIR_OPEN_BIN, {code, "--http-port", QString::number(server_->httpPort()),
                                    "--admin-key-file", server_->adminKeyFile()});
      if (!open.waitForFinished(10000)) return false;
      if (WaitFor([&] { return hub_.Count("EnterRoom") > 0; }, 500)) return true;
    }
    return false;
  }

  ScreenSize screen_{1920, 1080};
  FakeHub hub_;
  std::unique_ptr<LoginWnd> wnd_;
  std::unique_ptr<LoginPresenter> presenter_;
  Ui_LoginWnd ui_;
};

TEST_F(LoginPresenterTest, ADemoAccountLogsIn) {
  EXPECT_EQ(wnd_->ExecAutoLogin(kHost, kPassword, true), 1);
  EXPECT_TRUE(ui_.label_tip->text().isEmpty());
  EXPECT_EQ(hub_.Count("StartZovavirWindows"), 1);
  EXPECT_TRUE(wnd_->IsLoggedIn());
  EXPECT_EQ(presenter_->GetPassword(), kPassword);
  EXPECT_TRUE(presenter_->CanCreateRoom());
}

TEST_F(LoginPresenterTest, AWrongPasswordShowsTheServersTextAndMakesNoWindows) {
  QString tip;
  WhenModal([&](QWidget* modal) {
    tip = ui_.label_tip->text();
    static_cast<QDialog*>(modal)->reject();
  });
  EXPECT_EQ(wnd_->ExecAutoLogin(kHost, "wrong-password", true), 0);
  EXPECT_EQ(tip, U("用户名或密码错误"));
  EXPECT_EQ(hub_.Count("StartZovavirWindows"), 0);
  EXPECT_FALSE(wnd_->IsLoggedIn());

  // The hint words of the fields are no credentials: Return with the account hint in place.
  ShowWindow();
  wnd_->SetPassword("whatever");
  QTest::keyClick(ui_.pPassWordEdit, Qt::Key_Return);
  EXPECT_EQ(ui_.label_tip->text(), U("登录账号不能为空"));
  EXPECT_EQ(hub_.Count("StartZovavirWindows"), 0);
}

TEST_F(LoginPresenterTest, ServerDown) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const int closed = probe.serverPort();
  probe.close();
  UseServer(QString("127.0.0.1:%1").arg(closed), closed);
  QString tip;
  WhenModal([&](QWidget* modal) {
    tip = ui_.label_tip->text();
    static_cast<QDialog*>(modal)->reject();
  });
  EXPECT_EQ(wnd_->ExecAutoLogin(kHost, kPassword, true), 0);
  EXPECT_EQ(tip, QString::fromUtf8(LoginTexts::kNetworkFailed));
  EXPECT_EQ(hub_.Count("StartZovavirWindows"), 0);

  // A join without an answer is a failure, also for the start-up form.
  const QString result = presenter_->JoinZovavirByCode("12345678", U("访客"));
  EXPECT_EQ(result, QString::fromUtf8(LoginTexts::kDatabaseFailed));
  EXPECT_EQ(ui_.label_tip->text(), result);
  EXPECT_EQ(hub_.Count("EnterRoom"), 0);
}

TEST_F(LoginPresenterTest, AGuestJoinsARunningMeetingFromTheWindow) {
  const QString code = DemoCode("项目周会");
  ASSERT_EQ(code.size(), 8) << server_->log().toStdString();
  ShowWindow();
  Type(ui_.pZovavirCodeEdit, code);
  Type(ui_.pZovavirUserNameEdit, U("访客甲"));
  ASSERT_TRUE(ui_.pushButton_login_zovavir->isEnabled());
  QTest::mouseClick(ui_.pushButton_login_zovavir, Qt::LeftButton);

  EXPECT_EQ(hub_.calls, QStringList({"EnterRoom 000" + code + " true"}));
  EXPECT_EQ(wnd_->result(), QDialog::Accepted);
  EXPECT_FALSE(wnd_->isVisible());
  EXPECT_EQ(ui_.pushButton_login_zovavir->text(), U("视频会议"));
  EXPECT_EQ(presenter_->GetZovavirUserName(), U("访客甲"));
  EXPECT_FALSE(presenter_->IsCompere());
  EXPECT_EQ(presenter_->GetNumber().size(), 11);

  // After the room entry the hub records the meeting in the recent meetings.
  presenter_->GetLoginModel()->SetTheme(U("周会"));
  presenter_->RecordHistory();
  HistoryRecorder::List list;
  HistoryRecorder::Instance()->Load(list);
  EXPECT_EQ(list.value(code), U("周会"));
}

TEST_F(LoginPresenterTest, AJoinWithoutNicknameOrWithAnUnknownCodeStaysInTheWindow) {
  const QString code = DemoCode("项目周会");
  ShowWindow();
  // The nickname hint is still there: Return in the code field still asks, then asks for a name.
  Type(ui_.pZovavirCodeEdit, code);
  QTest::keyClick(ui_.pZovavirCodeEdit, Qt::Key_Return);
  EXPECT_EQ(ui_.label_tip->text(), U("请填写昵称!"));
  EXPECT_EQ(hub_.Count("EnterRoom"), 0);
  EXPECT_TRUE(wnd_->isVisible());

  // An unknown meeting: the server's text without its prefix.
  ui_.pZovavirCodeEdit->clear();
  corvane::testing::TypeText(ui_.pZovavirCodeEdit, "99999999");
  Type(ui_.pZovavirUserNameEdit, "guest");
  QTest::qWait(1600);  // the join button's re-enable
  QTest::mouseClick(ui_.pushButton_login_zovavir, Qt::LeftButton);
  EXPECT_EQ(ui_.label_tip->text(), U("会议不存在"));
  EXPECT_FALSE(wnd_->IsLoggedIn());
  EXPECT_TRUE(wnd_->isVisible());
  // The start-up form keeps the whole text.
  EXPECT_EQ(presenter_->JoinZovavirByCode("99999999", "guest"), U("Error:会议不存在"));
  EXPECT_EQ(ui_.label_tip->text(), U("Error:会议不存在"));
  EXPECT_EQ(hub_.Count("EnterRoom"), 0);
}

TEST_F(LoginPresenterTest, AGuestWaitsUntilTheMeetingOpens) {
  const QString code = DemoCode("产品评审");
  ASSERT_EQ(code.size(), 8);
  WaitWnd wait;
  presenter_->SetWaitWnd(&wait);
  ShowWindow();
  Type(ui_.pZovavirCodeEdit, code);
  Type(ui_.pZovavirUserNameEdit, U("访客乙"));
  QTest::mouseClick(ui_.pushButton_login_zovavir, Qt::LeftButton);

  EXPECT_EQ(hub_.calls, QStringList({"SetStartMode 2", "SetZovavirCode 000" + code}));
  EXPECT_EQ(wnd_->result(), QDialog::Accepted);
  wait.show();

  // A push for another meeting changes nothing.
  presenter_->EnterRoom("{\"zovavirCode\":\"00011111111\"}");
  EXPECT_EQ(hub_.Count("EnterRoom"), 0);

  ASSERT_TRUE(OpenUntilEntered(code));
  EXPECT_EQ(hub_.calls.last(), "EnterRoom 000" + code + " true");
  EXPECT_FALSE(wait.isVisible());
  EXPECT_EQ(presenter_->GetZovavirUserName(), U("访客乙"));

  // A further push for the same meeting does not enter it again.
  QProcess open;
  open.start(ZOVAVIR_OPEN_BIN, {code, "--http-port", QString::number(server_->httpPort()), "--admin-key-file",
                                server_->adminKeyFile()});
  ASSERT_TRUE(open.waitForFinished(10000));
  WaitFor([] { return false; }, 500);
  EXPECT_EQ(hub_.Count("EnterRoom"), 1);
}

TEST_F(LoginPresenterTest, AWaitThatEndsInARefusalGoesBackToTheLogInWindow) {
  const QString code = DemoCode("技术分享");
  ASSERT_EQ(code.size(), 8);
  ASSERT_EQ(presenter_->JoinZovavirByCode(code, "guest"), "");
  ASSERT_EQ(hub_.Count("SetStartMode 2"), 1);
  const QString push = "{\"zovavirCode\":\"000" + code + "\"}";

  // A push while the server still says "not open": keep waiting.
  presenter_->EnterRoom(push);
  EXPECT_EQ(hub_.Count("EnterRoom"), 0);
  EXPECT_EQ(hub_.Count("ShowLoginWnd"), 0);

  // The host deletes the meeting; the next push finds it gone.
  LoginModel host;
  QString message;
  host.Login(kHost, kPassword, 1, message);
  ASSERT_TRUE(message.isEmpty()) << message.toStdString();
  QJsonObject reply;
  ASSERT_TRUE(DataBaseInterface::Instance().Request("duz/zovavir/delete", reply,
                                                    LoginModel::Envelope(host.GetToken()).chopped(1) +
                                                        ",\"zovavir\":{\"zovavirCode\":\"000" + code +
                                                        "\",\"state\":0}}"));
  presenter_->EnterRoom(push);
  EXPECT_EQ(hub_.Count("EnterRoom"), 0);
  EXPECT_EQ(hub_.Count("ShowLoginWnd"), 1);
  EXPECT_FALSE(ui_.label_tip->text().isEmpty());
  EXPECT_FALSE(ui_.label_tip->text().startsWith("Error:"));
  EXPECT_FALSE(wnd_->IsLoggedIn());
}

TEST_F(LoginPresenterTest, LogOutShowsTheWindowAgain) {
  ASSERT_EQ(wnd_->ExecAutoLogin(kHost, kPassword, true), 1);
  int exitCode = -1;
  presenter_->SetExitHandler([&](int code) { exitCode = code; });
  // Closed: the program ends with 0.
  WhenModal([this](QWidget*) { QTest::mouseClick(ui_.pushButton_close, Qt::LeftButton); });
  presenter_->onLoginOut();
  EXPECT_EQ(exitCode, 0);
  // Logged in again: back to the home window.
  exitCode = -1;
  WhenModal([this](QWidget*) { wnd_->ShowLoginResult(QString()); });
  presenter_->onLoginOut();
  EXPECT_EQ(exitCode, -1);
  EXPECT_EQ(hub_.Count("ShowChooseWnd"), 1);
}

// After a log-out the log-in window keeps the password only for a user who asked to stay signed in.
TEST_F(LoginPresenterTest, LogOutClearsThePasswordUnlessKeptSignedIn) {
  presenter_->SetExitHandler([](int) {});
  // Kept first, so that the stored choice ends as the other tests expect it (off).
  for (const bool keep : {true, false}) {
    presenter_->onSaveKeepPass(keep);
    wnd_->SetPassword(kPassword);
    ASSERT_EQ(wnd_->ExecAutoLogin(kHost, kPassword, true), 1);
    QString seen;
    WhenModal([&](QWidget*) {
      seen = ui_.pPassWordEdit->text();
      wnd_->ShowLoginResult(QString());
    });
    presenter_->onLoginOut();
    EXPECT_EQ(seen == kPassword, keep)
        << "kept signed in: " << keep << ", the field held " << seen.toStdString();
  }
}

TEST_F(LoginPresenterTest, TheVersionCheckOffersOnlyANewerVersion) {
  UrlCatcher catcher;
  // The demo server offers this build's own version: no question.
  presenter_->onQueryUpdate();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  ServerProcess newer({"--app-version", "221", "--update-address", "http://127.0.0.1:9/download/index.html"});
  ASSERT_TRUE(newer.ok()) << newer.log().toStdString();
  UseServer(QString("127.0.0.1:%1").arg(newer.httpPort()), newer.wsPort());
  QString question;
  WhenModal([&](QWidget* modal) {
    for (QLabel* l : modal->findChildren<QLabel*>())
      if (l->text().contains(U("新版本"))) question = l->text();
    static_cast<QDialog*>(modal)->accept();
  });
  emit presenter_->signalsQueryUpdate(10);
  ASSERT_TRUE(WaitFor([&] { return !catcher.urls.isEmpty(); }, 10000));
  EXPECT_EQ(question, U("发现新版本，要更新吗?"));
  EXPECT_EQ(catcher.urls.at(0).toString(), "http://127.0.0.1:9/download/index.html");
}

TEST_F(LoginPresenterTest, KeepLoginSavesTheAccountForTheNextStart) {
  LoginModel registrar;
  QString message;
  registrar.Register("kp@x.org", "KP", "pass-1", "pass-1", message);
  ASSERT_TRUE(message.isEmpty()) << message.toStdString();

  ShowWindow();
  QTest::mouseClick(ui_.pushButton_savePass, Qt::LeftButton);
  Type(ui_.pUserNameEdit, "kp@x.org");
  Type(ui_.pPassWordEdit, "pass-1");
  QTest::mouseClick(ui_.pushButton_login, Qt::LeftButton);
  EXPECT_EQ(hub_.Count("StartZovavirWindows"), 1);
  EXPECT_EQ(wnd_->result(), QDialog::Accepted);
  {
    QSettings info(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
    EXPECT_TRUE(info.value("savePass").toBool());
    EXPECT_EQ(info.value("UserName").toString(), "kp@x.org");
    EXPECT_FALSE(info.value("PassWord").toString().isEmpty());
    QFile file(DataBaseInterface::UserInfoPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("pass-1"));  // never in the clear
  }

  // The next start fills the fields: the log-in button is ready at once.
  FakeHub hub2;
  LoginWnd wnd2;
  LoginPresenter presenter2(&wnd2, &hub2);
  const Ui_LoginWnd ui2 = wnd2.GetUi();
  EXPECT_TRUE(ui2.pushButton_savePass->isChecked());
  EXPECT_EQ(ui2.pUserNameEdit->text(), "kp@x.org");
  EXPECT_EQ(ui2.pPassWordEdit->text(), "pass-1");
  EXPECT_EQ(ui2.pPassWordEdit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(ui2.pushButton_login->isEnabled());

  // Switched off, the next log-in forgets the pair.
  wnd2.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wnd2));
  QTest::mouseClick(ui2.pushButton_savePass, Qt::LeftButton);
  QTest::keyClick(ui2.pPassWordEdit, Qt::Key_Return);
  EXPECT_EQ(hub2.Count("StartZovavirWindows"), 1);
  QSettings info(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
  EXPECT_FALSE(info.value("savePass").toBool());
  EXPECT_TRUE(info.value("UserName").toString().isEmpty());
  EXPECT_TRUE(info.value("PassWord").toString().isEmpty());
}

TEST_F(LoginPresenterTest, FaceCheckAgeAndCodePadding) {
  qint64 now = 1000000;
  presenter_->SetClock([&] { return now; });
  EXPECT_TRUE(presenter_->IsFaceCheckExpired());
  presenter_->SetFaceCheckTime();
  now += 90;
  EXPECT_FALSE(presenter_->IsFaceCheckExpired());
  now += 1;
  EXPECT_TRUE(presenter_->IsFaceCheckExpired());
  EXPECT_EQ(LoginPresenter::PadZovavirCode("1234"), "00000001234");
  EXPECT_EQ(LoginPresenter::PadZovavirCode("1234567890123"), "34567890123");
}

}  // namespace

#include "login_presenter_test.moc"
