// The log-in window driven by real input: clicks and key presses on its widgets, the hints, the
// limits, the enabling rules, the signals and their arguments, the answers of the presenter.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "../windows/test_util.h"
#include "DataBaseInterface.h"
#include "ListPlanItemWnd.h"
#include "LoginWnd.h"
#include "test_input.h"

namespace {

using corvane::testing::ScreenSize;
using corvane::testing::WhenModal;

QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Catches the pages the window opens in the system browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() {
    QDesktopServices::setUrlHandler("http", this, "handle");
    QDesktopServices::setUrlHandler("https", this, "handle");
  }
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  QList<QUrl> urls;
 public slots:
  void handle(const QUrl& url) { urls << url; }
};

class LoginWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings s(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
    s.setValue("savePass", false);
    s.sync();
    wnd_ = std::make_unique<LoginWnd>();
    ui_ = wnd_->GetUi();
    wnd_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd_.get()));
  }
  void TearDown() override { wnd_.reset(); }

  // Presses the field (the event filter runs) and types into it.
  void Type(QLineEdit* field, const QString& text) {
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(20, field->height() / 2));
    corvane::testing::TypeText(field, text);
  }

  ScreenSize screen_{1920, 1080};
  std::unique_ptr<LoginWnd> wnd_;
  Ui_LoginWnd ui_;
};

TEST(LoginWndGeometryTest, SizesFollowTheLargerScreenRatio) {
  struct Case {
    int w, h;
    QSize window;
    QRect login;
    int fieldFont;
  } cases[] = {{1920, 1080, {860, 720}, {50, 30, 258, 40}, 14},
               {2560, 1440, {1146, 960}, {66, 40, 344, 53}, 18},
               {1366, 768, {611, 512}, {35, 21, 183, 28}, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    ScreenSize screen(c.w, c.h);
    LoginWnd wnd;
    const Ui_LoginWnd ui = wnd.GetUi();
    EXPECT_EQ(wnd.size(), c.window);
    EXPECT_EQ(ui.pushButton_login->geometry(), c.login);
    EXPECT_TRUE(ui.pUserNameEdit->styleSheet().contains(QString("font-size:%1px").arg(c.fieldFont)));
    EXPECT_EQ(ui.line->width(), 1);
  }
}

TEST_F(LoginWndTest, StartsWithHintsBothButtonsDisabledAndNoPlaceholders) {
  EXPECT_EQ(ui_.pUserNameEdit->text(), U("账号"));
  EXPECT_EQ(ui_.pPassWordEdit->text(), U("密码"));
  EXPECT_EQ(ui_.pZovavirCodeEdit->text(), U("会议号"));
  EXPECT_EQ(ui_.pZovavirUserNameEdit->text(), U("昵称"));
  EXPECT_EQ(ui_.pUserNameEdit->objectName(), "lineEdit_login_username");
  EXPECT_EQ(ui_.pZovavirCodeEdit->objectName(), "lineEdit_login_meetingcode");
  EXPECT_FALSE(ui_.pushButton_login->isEnabled());
  EXPECT_FALSE(ui_.pushButton_login_zovavir->isEnabled());
  EXPECT_TRUE(ui_.pushButton_login_zovavir->isDefault());
  EXPECT_EQ(ui_.label_title->text(), "Halvane2020");
  EXPECT_EQ(ui_.label_title2->text(), "Halvane2020");
  EXPECT_TRUE(ui_.pushButton_close->text().isEmpty());
  EXPECT_EQ(ui_.pushButton_close->toolTip(), U("退出"));
  EXPECT_EQ(ui_.pushButton_min->toolTip(), U("最小化"));
  EXPECT_FALSE(ui_.pushButton_faceCheck->isVisible());
  EXPECT_FALSE(ui_.pushButton_exit->isVisible());
  for (QWidget* w : wnd_->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      EXPECT_NE(b->text(), "PushButton") << qPrintable(b->objectName());
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_NE(l->text(), "TextLabel") << qPrintable(l->objectName());
    }
  }
  // The clock is empty until its first tick. The shown window's one-second tick may already have
  // come on a busy machine, so a new window is looked at before any event is processed.
  {
    LoginWnd fresh;
    const Ui_LoginWnd freshUi = fresh.GetUi();
    EXPECT_TRUE(freshUi.label_day->text().isEmpty());
    fresh.timerUpdate();
    EXPECT_TRUE(freshUi.label->text().contains(U("月")));
    EXPECT_FALSE(freshUi.label_day->text().isEmpty());
  }
}

TEST_F(LoginWndTest, TypingAnAccountEnablesLoginAndTheClickSendsTheFields) {
  QSignalSpy login(wnd_.get(), &LoginWnd::login);
  Type(ui_.pUserNameEdit, "138000000012345");  // cut at 11 characters
  EXPECT_EQ(ui_.pUserNameEdit->text(), "13800000001");
  EXPECT_FALSE(ui_.pushButton_login->isEnabled());
  Type(ui_.pPassWordEdit, "s3cret-pass");
  EXPECT_EQ(ui_.pPassWordEdit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(ui_.pushButton_login->isEnabled());
  // Emptying either field disables it again.
  ui_.pPassWordEdit->selectAll();
  QTest::keyClick(ui_.pPassWordEdit, Qt::Key_Backspace);
  EXPECT_FALSE(ui_.pushButton_login->isEnabled());
  corvane::testing::TypeText(ui_.pPassWordEdit, "s3cret-pass");
  ASSERT_TRUE(ui_.pushButton_login->isEnabled());

  QTest::mouseClick(ui_.pushButton_login, Qt::LeftButton);
  ASSERT_EQ(login.count(), 1);
  EXPECT_EQ(login.at(0).at(0).toString(), "13800000001");
  EXPECT_EQ(login.at(0).at(1).toString(), "s3cret-pass");
  EXPECT_EQ(ui_.pushButton_login->text(), U("正在登录中..."));
  EXPECT_FALSE(ui_.pushButton_login->isEnabled());

  wnd_->ShowLoginResult(U("用户名或密码错误"));
  EXPECT_EQ(ui_.label_tip->text(), U("用户名或密码错误"));
  EXPECT_EQ(ui_.pushButton_login->text(), U("登录"));
  EXPECT_TRUE(ui_.pushButton_login->isEnabled());
  EXPECT_TRUE(wnd_->isVisible());
  wnd_->ShowLoginResult(QString());
  EXPECT_TRUE(ui_.label_tip->text().isEmpty());
  EXPECT_FALSE(wnd_->isVisible());
  EXPECT_EQ(wnd_->result(), QDialog::Accepted);
}

TEST_F(LoginWndTest, ReturnInThePasswordFieldLogsInEvenWithTheButtonDisabled) {
  QSignalSpy login(wnd_.get(), &LoginWnd::login);
  QSignalSpy join(wnd_.get(), &LoginWnd::login_zovavir);
  ASSERT_FALSE(ui_.pushButton_login->isEnabled());
  QTest::keyClick(ui_.pPassWordEdit, Qt::Key_Return);
  ASSERT_EQ(login.count(), 1);
  EXPECT_EQ(login.at(0).at(0).toString(), U("账号"));  // the window sends what stands there
  EXPECT_EQ(join.count(), 0);                          // the join button is disabled
  // The 1500 ms re-enable then runs.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.pushButton_login->isEnabled(); }, 5000));
}

TEST_F(LoginWndTest, CodeAndNicknameJoinOnceWithReturn) {
  QSignalSpy join(wnd_.get(), &LoginWnd::login_zovavir);
  Type(ui_.pZovavirCodeEdit, "12ab3456789");  // letters refused, eight digits kept
  EXPECT_EQ(ui_.pZovavirCodeEdit->text(), "12345678");
  EXPECT_FALSE(ui_.pushButton_login_zovavir->isEnabled());
  Type(ui_.pZovavirUserNameEdit, U("访客"));
  EXPECT_TRUE(ui_.pushButton_login_zovavir->isEnabled());
  // Return in the code field runs the join; the dialog's default button is not pressed again.
  QTest::keyClick(ui_.pZovavirCodeEdit, Qt::Key_Return);
  ASSERT_EQ(join.count(), 1);
  EXPECT_EQ(join.at(0).at(0).toString(), "12345678");
  EXPECT_EQ(join.at(0).at(1).toString(), U("访客"));
  EXPECT_EQ(ui_.pushButton_login_zovavir->text(), U("正在登录中..."));
  EXPECT_FALSE(ui_.pushButton_login_zovavir->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.pushButton_login_zovavir->isEnabled(); }, 5000));
  // The button itself.
  QTest::mouseClick(ui_.pushButton_login_zovavir, Qt::LeftButton);
  EXPECT_EQ(join.count(), 2);
}

TEST_F(LoginWndTest, NicknameWidthLimit) {
  struct Case {
    QString typed, kept;
  } cases[] = {{U("一二三四五"), U("一二三四")},
               {"abcdefghij", "abcdefgh"},
               {U("abcdefg一"), "abcdefg"},
               {U("ab一二三"), U("ab一二三")},
               {U("㐀㐀㐀㐀㐀㐀㐀㐀㐀"), U("㐀㐀㐀㐀㐀㐀㐀㐀")}};  // outside the basic block: narrow
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    ui_.pZovavirUserNameEdit->clear();
    corvane::testing::TypeText(ui_.pZovavirUserNameEdit, c.typed);
    EXPECT_EQ(ui_.pZovavirUserNameEdit->text(), c.kept);
  }
}

TEST_F(LoginWndTest, PressesMoveTheHints) {
  // A press on the account field while the password field is empty: its hint comes back readable.
  Type(ui_.pPassWordEdit, "");
  EXPECT_TRUE(ui_.pPassWordEdit->text().isEmpty());
  QTest::mouseClick(ui_.pUserNameEdit, Qt::LeftButton);
  EXPECT_EQ(ui_.pPassWordEdit->text(), U("密码"));
  EXPECT_EQ(ui_.pPassWordEdit->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(ui_.pUserNameEdit->text().isEmpty());
  EXPECT_TRUE(ui_.pUserNameEdit->styleSheet().contains("rgba(01, 01, 01, 1)"));
  // A key in any field masks the password hint.
  QTest::keyClick(ui_.pUserNameEdit, Qt::Key_A);
  EXPECT_EQ(ui_.pPassWordEdit->echoMode(), QLineEdit::Password);
  // Password emptied again, then a press on the code field: the hint comes back as dots.
  Type(ui_.pPassWordEdit, "");
  QTest::mouseClick(ui_.pZovavirCodeEdit, Qt::LeftButton);
  EXPECT_EQ(ui_.pPassWordEdit->text(), U("密码"));
  EXPECT_EQ(ui_.pPassWordEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(ui_.pUserNameEdit->text(), "a");  // typed text stays
  EXPECT_TRUE(ui_.pZovavirCodeEdit->text().isEmpty());
  // A field still holding its hint is left alone.
  EXPECT_EQ(ui_.pZovavirUserNameEdit->text(), U("昵称"));
}

TEST_F(LoginWndTest, LinksKeepLoginAndPages) {
  UrlCatcher catcher;
  QTest::mouseClick(ui_.pushButton, Qt::LeftButton);
  QTest::mouseClick(ui_.pushButton_forgetPass, Qt::LeftButton);
  ASSERT_EQ(catcher.urls.size(), 2);
  EXPECT_EQ(catcher.urls.at(0).path(), "/duzUserRAndl/page/index.html");
  EXPECT_EQ(catcher.urls.at(0).query(), "model=register");
  EXPECT_EQ(catcher.urls.at(1).query(), "model=forget");
  EXPECT_EQ(catcher.urls.at(0).host(), QUrl(DataBaseInterface::Instance().BaseUrl()).host());

  QSignalSpy keep(wnd_.get(), &LoginWnd::saveKeepPass);
  QTest::mouseClick(ui_.pushButton_savePass, Qt::LeftButton);
  QTest::mouseClick(ui_.pushButton_savePass, Qt::LeftButton);
  ASSERT_EQ(keep.count(), 2);
  EXPECT_TRUE(keep.at(0).at(0).toBool());
  EXPECT_FALSE(keep.at(1).at(0).toBool());

  // The one page: a reset answer and the unconnected page slots keep the account panel shown;
  // the log-in page makes Return the log-in button's shortcut.
  wnd_->ShowResetPasswordResult(U("失败"));
  wnd_->ShowResetPasswordResult(QString());
  EXPECT_TRUE(ui_.widget_login_right_up->isVisible());
  EXPECT_TRUE(ui_.pushButton_login->shortcut().isEmpty());
  wnd_->onGotoRegisterPage();
  wnd_->onReturnLoginPage();
  EXPECT_TRUE(ui_.widget_login_right_up->isVisible());
  EXPECT_EQ(ui_.pushButton_login->shortcut(), QKeySequence(Qt::Key_Return));

  // The recent-meetings button without a popup does nothing.
  auto* history = ui_.pZovavirCodeEdit->findChild<QToolButton*>("toolButton_history");
  ASSERT_NE(history, nullptr);
  QTest::mouseClick(history, Qt::LeftButton);
  EXPECT_EQ(wnd_->HistoryPopupGeometry(3).height(), 186);
}

TEST(LoginWndKeepLoginTest, TheSavedSwitchStateIsShownWithoutASignal) {
  ScreenSize screen(1920, 1080);
  {
    QSettings s(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
    s.setValue("savePass", true);
  }
  LoginWnd wnd;
  EXPECT_TRUE(wnd.GetUi().pushButton_savePass->isChecked());
  QSettings(DataBaseInterface::UserInfoPath(), QSettings::IniFormat).setValue("savePass", false);
}

TEST_F(LoginWndTest, SavedAccountAndPassword) {
  wnd_->SetUserName("13800000001");
  wnd_->SetPassword("pw");
  EXPECT_EQ(ui_.pPassWordEdit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(ui_.pushButton_login->isEnabled());
  wnd_->SetUserName(QString());
  wnd_->SetPassword(QString());
  EXPECT_EQ(ui_.pUserNameEdit->text(), U("账号"));
  EXPECT_EQ(ui_.pPassWordEdit->text(), U("密码"));
  EXPECT_EQ(ui_.pPassWordEdit->echoMode(), QLineEdit::Normal);
  EXPECT_FALSE(ui_.pushButton_login->isEnabled());
}

TEST_F(LoginWndTest, CloseEndsTheRunOnlyBeforeALogIn) {
  wnd_->hide();
  // Before any log-in the close button rejects the dialog: Exec answers 0.
  WhenModal([this](QWidget*) { QTest::mouseClick(ui_.pushButton_close, Qt::LeftButton); });
  EXPECT_EQ(wnd_->Exec(false), 0);

  // Logged in: the close button does nothing.
  wnd_->show();
  wnd_->ShowLoginResult(QString());
  ASSERT_TRUE(wnd_->IsLoggedIn());
  wnd_->show();
  QTest::mouseClick(ui_.pushButton_close, Qt::LeftButton);
  EXPECT_TRUE(wnd_->isVisible());
  wnd_->hide();

  // Shown again after a log-out: the close button works again.
  WhenModal([this](QWidget*) { QTest::mouseClick(ui_.pushButton_close, Qt::LeftButton); });
  EXPECT_EQ(wnd_->Exec(false), 0);
}

TEST_F(LoginWndTest, AutomaticLogInAnsweredInsideTheEmit) {
  wnd_->hide();
  QString answer;
  QStringList seen;
  QObject::connect(wnd_.get(), &LoginWnd::login, [&](const QString& user, const QString& password) {
    seen << user + "/" + password;
    wnd_->ShowLoginResult(answer);
  });
  // Success: 1 at once, the window never appears.
  EXPECT_EQ(wnd_->ExecAutoLogin("u1", "p1", true), 1);
  EXPECT_EQ(seen, QStringList({"u1/p1"}));
  EXPECT_FALSE(wnd_->isVisible());
  // The stored pair never lands in the fields.
  EXPECT_EQ(ui_.pUserNameEdit->text(), U("账号"));

  // Failure: the window is shown with the error and the log-in button ready.
  answer = U("用户名或密码错误");
  QString tip, buttonText;
  bool enabled = false;
  WhenModal([&](QWidget* modal) {
    tip = ui_.label_tip->text();
    buttonText = ui_.pushButton_login->text();
    enabled = ui_.pushButton_login->isEnabled();
    static_cast<QDialog*>(modal)->reject();
  });
  EXPECT_EQ(wnd_->ExecAutoLogin("u1", "bad", true), 0);
  EXPECT_EQ(tip, answer);
  EXPECT_EQ(buttonText, U("登录"));
  EXPECT_TRUE(enabled);

  // Exec(true) logs in with the fields.
  answer.clear();
  wnd_->SetUserName("13800000001");
  wnd_->SetPassword("pw");
  EXPECT_EQ(wnd_->Exec(true), 1);
  EXPECT_EQ(seen.last(), "13800000001/pw");
}

// After an automatic log-in (the fields were never filled) a log-out shows the window again: 登录
// follows the fields, not the last answer, and comes on once both are filled.
TEST_F(LoginWndTest, AfterAnAutomaticLogInTheLogOutsWindowWaitsForTheFields) {
  wnd_->hide();
  QObject::connect(wnd_.get(), &LoginWnd::login,
                   [&](const QString&, const QString&) { wnd_->ShowLoginResult(QString()); });
  ASSERT_EQ(wnd_->ExecAutoLogin("u1", "p1", true), 1);
  ASSERT_TRUE(ui_.pushButton_login->isEnabled());  // the answer enabled it
  wnd_->SetPassword(QString());                    // the log-out: the hint, as it already stood
  bool enabledOnShow = true, enabledWhenFilled = false;
  QString shownWith;
  WhenModal([&](QWidget* modal) {
    enabledOnShow = ui_.pushButton_login->isEnabled();
    shownWith = ui_.pUserNameEdit->text() + " / " + ui_.pPassWordEdit->text();
    Type(ui_.pUserNameEdit, "13800000001");
    Type(ui_.pPassWordEdit, "pw");
    enabledWhenFilled = ui_.pushButton_login->isEnabled();
    static_cast<QDialog*>(modal)->reject();
  });
  EXPECT_EQ(wnd_->Exec(false), 0);
  EXPECT_FALSE(enabledOnShow) << "shown with " << shownWith.toStdString();
  EXPECT_TRUE(enabledWhenFilled);
}

TEST_F(LoginWndTest, ASlowAnswerIsNotSentTwice) {
  wnd_->SetUserName("13800000001");
  wnd_->SetPassword("pw");
  int requests = 0;
  bool enabledWhileWaiting = true;
  QObject::connect(wnd_.get(), &LoginWnd::login, [&](const QString&, const QString&) {
    ++requests;
    // The request waits in a nested loop longer than the 1500 ms re-enable; meanwhile the user
    // presses Return again.
    QEventLoop loop;
    QTimer::singleShot(200, [&] { QTest::keyClick(ui_.pPassWordEdit, Qt::Key_Return); });
    QTimer::singleShot(1700, [&] {
      enabledWhileWaiting = ui_.pushButton_login->isEnabled();
      loop.quit();
    });
    loop.exec();
    wnd_->ShowLoginResult(U("网络错误"));
  });
  QTest::mouseClick(ui_.pushButton_login, Qt::LeftButton);
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(enabledWhileWaiting);
  EXPECT_TRUE(ui_.pushButton_login->isEnabled());
}

TEST_F(LoginWndTest, FaceSignInResultBecomesLoginNewWithTypeTwo) {
  QSignalSpy face(wnd_.get(), &LoginWnd::loginNew);
  wnd_->onFaceChackResult(false, "id", "token", 7);
  EXPECT_EQ(face.count(), 0);
  wnd_->onFaceChackResult(true, "id", "token", 7);
  ASSERT_EQ(face.count(), 1);
  EXPECT_EQ(face.at(0).at(2).toInt(), 2);
}

}  // namespace

#include "login_wnd_test.moc"

// A meeting row of the home window: the arrangement's title, day and code come from the server
// and are shown as typed (a title of "<font size=7>" markup must not overflow the row).
TEST(ListPlanItemWndTest, ServerTextsAreShownAsTyped) {
  const QString title = "<font size=7><b>Big</b></font>";
  ListPlanItemWnd row(title, "<i>day</i>", "09:00-10:00", "<u>123</u>", false, false, 1, 600, true);
  const QList<QLabel*> labels = row.findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  bool titleShown = false;
  for (QLabel* label : labels) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    titleShown |= label->text().startsWith("<font");
    EXPECT_FALSE(label->toolTip().contains("<b>Big")) << "tool tips escape the markup";
  }
  EXPECT_TRUE(titleShown);
}
