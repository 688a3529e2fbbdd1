/*
 * Gives each test its own server and sound daemon and brings a client into a room. SetUp has to
 * succeed first, because the helpers read the ports and log of server_ and the address of pulse_.
 * EnterOwnMeetingConnectingEveryone builds on EnterOwnMeeting, which leaves the log-in and the
 * entry to LogInAndEnterOwnMeeting.
 */
#include "e2e_fixture.h"

#include <QRegularExpression>
#include <QSettings>

void LiveRoomTest::SetUp() {
  ASSERT_TRUE(pulse_.ok());
  // The headless members enter no meeting over HTTP: they log on with the shared password.
  server_ = std::make_unique<ServerProcess>(QStringList{"--demo", "--signal-shared-password", "on"});
  ASSERT_TRUE(server_->ok()) << server_->log().toStdString();
  ASSERT_GT(server_->signalPort(), 0);
  ASSERT_TRUE(tmp_.isValid());
}

std::unique_ptr<ClientProcess> LiveRoomTest::NewClient() const {
  return std::make_unique<ClientProcess>(server_->httpPort(), server_->wsPort(), pulse_.server());
}

QString LiveRoomTest::DemoCode(const QString& title) {
  // Eight digits, one space and the title have to stand together: for the title "Demo", "12345678
  // Demo" gives 12345678.
  const auto m = QRegularExpression("(\\d{8}) " + title).match(server_->log());
  return m.hasMatch() ? m.captured(1) : QString();
}

void LiveRoomTest::EnterOwnMeeting(ClientProcess& client, QString* code, const QMap<QString, QString>& env) {
  ASSERT_TRUE(client.Start({}, env));
  QString room;
  ASSERT_TRUE(LogInAndEnterOwnMeeting(client, kHost, kDemoPassword, &room, nullptr))
      << client.Log().toStdString() << client.WidgetDump().toStdString();
  // The code is the tail of the 11-digit room id: 00012345678 gives 12345678.
  if (code) *code = room.right(8);
}

void LiveRoomTest::EnterOwnMeetingConnectingEveryone(ClientProcess& client, QString* code) {
  {
    // QSettings writes its file at the latest when it is destroyed, so the block closes before the
    // client starts and reads it.
    QSettings settings(client.dataDir() + "/Settings.ini", QSettings::IniFormat);
    settings.setValue("TeacherAutoConnect", true);
  }
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeeting(client, code, {{"ZOVAVIR_TEST_CAMERA", "1"}}));
  ASSERT_TRUE(client.WaitLog("step6: tvp run successful"));
}

void LiveRoomTest::WaitForToolBar(ClientProcess& client) {
  ASSERT_TRUE(client.WaitWidget("ToolsWnd/pushBotton_Participant", nullptr, 60000))
      << client.Log().toStdString() << client.WidgetDump().toStdString();
}

void LiveRoomTest::LogIn(ClientProcess& client, const QString& user, const QString& password) {
  ASSERT_TRUE(client.TypeInto("LoginWnd/lineEdit_login_username", user));
  ASSERT_TRUE(client.TypeInto("LoginWnd/lineEdit_login_password", password));
  ASSERT_TRUE(client.Click("LoginWnd/pushButton_login"));
}
