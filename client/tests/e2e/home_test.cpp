// The way in and out of an account, as a person takes it: the real program under Xvfb against a
// real server, driven by X input events on its real widgets. Log in, log out from the user centre,
// log in as someone else, enter an own meeting and leave it; the log-in window's settings dialog
// shows the stored choices and stores a change.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "e2e_fixture.h"

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

class Home : public LiveRoomTest {
 protected:
  // From the log-in window to the home window of `user`.
  static void LogInToHome(ClientProcess& client, const QString& user) {
    ASSERT_TRUE(client.WaitWidget("LoginWnd/lineEdit_login_username")) << client.Log().toStdString();
    ASSERT_NO_FATAL_FAILURE(LogIn(client, user));
    ASSERT_TRUE(client.WaitWidget("ChooseWnd/pushButton_video"))
        << user.toStdString() << "\n"
        << client.Log().toStdString() << client.WidgetDump().toStdString();
  }
  // From the home window through the user centre's 退出登录 back to the log-in window, which no
  // longer holds the password. With `shot`, the user centre and the log-in window after it are kept
  // as screenshots.
  static void LogOut(ClientProcess& client, const QString& shot = QString()) {
    ASSERT_TRUE(client.Click("ChooseWnd/pushButton_user"));
    ASSERT_TRUE(client.WaitWidget("UserCentor/pushButton_quit", nullptr, 60000, U("退出登录")))
        << client.Log().right(4000).toStdString() << client.WidgetDump().toStdString();
    if (!shot.isEmpty()) client.ShotIntoScreensDir("user-centre-in-home");
    ASSERT_TRUE(client.Click("UserCentor/pushButton_quit"));
    WidgetInfo password;
    ASSERT_TRUE(client.WaitWidget("LoginWnd/lineEdit_login_password", &password, 60000))
        << client.Log().toStdString() << client.WidgetDump().toStdString();
    EXPECT_FALSE(client.Widgets().contains("ChooseWnd/pushButton_video"))
        << client.WidgetDump().toStdString();
    // The field shows its hint again (a password would be masked and read as empty).
    EXPECT_EQ(password.text, U("密码")) << client.WidgetDump().toStdString();
    if (!shot.isEmpty()) client.ShotIntoScreensDir(shot);
  }
  // Starts an own video meeting from the home window, waits until the room is entered, then
  // leaves through the tool bar's end button; the program ends with 0.
  static void EnterAndLeave(ClientProcess& client) {
    ASSERT_TRUE(CreateVideoMeeting(client)) << client.WidgetDump().toStdString();
    ASSERT_TRUE(client.WaitLog("step6: tvp run successful", 60000)) << client.Log().toStdString();
    ASSERT_TRUE(ShowToolBar(client)) << client.WidgetDump().toStdString();
    ASSERT_TRUE(client.Click("ToolsWnd/pushButton_close"));
    ASSERT_TRUE(client.WaitWidget("MessageTipWnd/pushButton_ok", nullptr, 60000))
        << client.Log().right(4000).toStdString() << client.WidgetDump().toStdString();
    int code = -1;
    ASSERT_TRUE(AcceptAndWaitExit(client, &code)) << client.Log().toStdString();
    EXPECT_EQ(code, 0);
  }
};

// Log in, log out, log in as another account (and once more), then enter a meeting and leave it;
// twice, with the accounts the other way round.
TEST_F(Home, LogOutAndInAsAnotherAccountThenEnterAMeeting) {
  const QStringList rounds[] = {{"alice@demo", "host@demo", "alice@demo"}, {"host@demo", "alice@demo"}};
  for (const QStringList& accounts : rounds) {
    SCOPED_TRACE(accounts.join(" then ").toStdString());
    auto client = NewClient();
    ASSERT_TRUE(client->Start());
    for (int i = 0; i < accounts.size(); ++i) {
      LogInToHome(*client, accounts.at(i));
      if (HasFatalFailure()) return;
      if (i == 0 && accounts.size() == 3) {
        // The planned meetings of the account: its running meeting on the home window's row.
        EXPECT_TRUE(client->WaitWidget("label_title", nullptr, 60000, U("项目周会")))
            << client->WidgetDump().toStdString();
        client->ShotIntoScreensDir("home-planned-row");
      }
      if (i + 1 < accounts.size()) {
        LogOut(*client, accounts.size() == 3 && i == 0 ? "login-after-logout" : QString());
        if (HasFatalFailure()) return;
      }
    }
    EnterAndLeave(*client);
    if (HasFatalFailure()) return;
  }
}

// The settings dialog of the log-in window shows the stored choices: with "TeacherAutoConnect" on,
// one click on its switch turns it off, and the change is stored.
TEST_F(Home, LogInWindowSettingsShowAndStoreTheChoices) {
  auto client = NewClient();
  const QString settings = client->dataDir() + "/Settings.ini";
  const QString templ = QFileInfo(CORVANE_BIN).absolutePath() + "/Settings.ini";
  ASSERT_TRUE(QFile::copy(templ, settings)) << templ.toStdString();
  QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner);
  {
    QSettings s(settings, QSettings::IniFormat);
    s.setValue("TeacherAutoConnect", true);
    s.setValue("StudentAutoCamera", true);
  }
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(client->WaitWidget("LoginWnd/pushButton_setting")) << client->Log().toStdString();
  ASSERT_TRUE(client->Click("LoginWnd/pushButton_setting"));
  ASSERT_TRUE(client->WaitWidget("NewSettingWnd2/pushButton_autoconnect", nullptr, 60000))
      << client->WidgetDump().toStdString();
  client->ShotIntoScreensDir("login-settings-stored");
  ASSERT_TRUE(client->Click("NewSettingWnd2/pushButton_autoconnect"));
  ASSERT_TRUE(WaitFor(
      [&] {
        QSettings s(settings, QSettings::IniFormat);
        return s.value("TeacherAutoConnect").toString() == "false";
      },
      10000))
      << "the dialog did not show the stored choice, or did not store the change";
  QSettings s(settings, QSettings::IniFormat);
  EXPECT_EQ(s.value("StudentAutoCamera").toString(), "true");
  client->process().terminate();
  int code = -1;
  EXPECT_TRUE(client->WaitExit(60000, &code));
}

}  // namespace
