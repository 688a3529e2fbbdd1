// Every server path of the client models against a real zovavir-server process.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTcpSocket>

#include "../windows/test_util.h"
#include "DataBaseInterface.h"
#include "LoginModel.h"
#include "MessageTipWnd.h"
#include "SslEchoClient.h"
#include "server_fixture.h"
#include "test_support.h"

namespace {

// The tests sign in to host@demo, alice@demo and bob@demo with this one password. The log test
// also searches for it, so it must stay distinctive enough not to turn up in a log by chance.
const char kDemoPassword[] = "demo-pass-1";
const char kHost[] = "host@demo";

// googletest runs SetUpTestSuite once before the suite's first test, so no test here starts its
// own process. The demo accounts keep their password throughout: the test that changes a password
// does so on an account it registered itself.
class ServerApiTest : public DemoServerTest {
 protected:
  static void SetUpTestSuite() { StartDemoServer(kDemoPassword); }
  // Returns the message of Login, where empty means signed in. The 1 selects the sign-in form that
  // leaves the saved account and password alone; only the saved-password test passes 0.
  static QString SignIn(LoginModel& m, const QString& account, const QString& password) {
    QString message;
    m.Login(account, password, 1, message);
    return message;
  }
};

TEST_F(ServerApiTest, SignInValidationRefusalAndSuccess) {
  LoginModel m;
  // The first two rows each leave one field empty. The last two, a wrong password and an unknown
  // account, expect the same text, so the message does not tell which of the two was wrong.
  struct Case {
    QString account, password, expect;
  } cases[] = {{"", "x", "登录账号不能为空"},
               {"a", "", "登录密码不能为空"},
               {kHost, "wrong-password", "用户名或密码错误"},
               {"nobody@x.org", "whatever", "用户名或密码错误"}};
  for (const auto& c : cases)
    EXPECT_EQ(SignIn(m, c.account, c.password), c.expect) << c.account.toStdString();

  ASSERT_EQ(SignIn(m, kHost, kDemoPassword), "");
  EXPECT_EQ(m.GetUserName().size(), 11);
  // The number is padded on the left to 11 digits, as 42 becomes 00000000042. Four leading zeros
  // mean the server's id has at most seven digits.
  EXPECT_TRUE(m.GetUserName().startsWith("0000"));
  EXPECT_EQ(m.GetName(), "主持人");
  EXPECT_EQ(m.GetToken().size(), 64);
  EXPECT_TRUE(m.CanCreateRoom());
  EXPECT_TRUE(m.HasPushRight());
  EXPECT_TRUE(m.HasPrivacyPerm());
  EXPECT_EQ(m.GetAccount(), kHost);

  EXPECT_TRUE(m.Logout());
  EXPECT_FALSE(m.Logout());  // the token is gone
}

TEST_F(ServerApiTest, RegisterThenSignInAndChangeTheAccount) {
  LoginModel m;
  QString msg;
  // Each row breaks one rule and satisfies those above it. The last has matching, non-empty
  // passwords, so only the address is left to refuse. All rows share msg, and since the expected
  // texts differ, a call that left the previous message in place would fail.
  struct Case {
    QString account, nickname, password, repeated, expect;
  } cases[] = {{"", "n", "p", "p", "注册邮箱不能为空"},
               {"a@b.c", "", "p", "p", "注册姓名不能为空"},
               {"a@b.c", "n", "", "", "密码不能设置为空"},
               {"a@b.c", "n", "p1", "p2", "两次输入密码不一致"},
               {"not-an-address", "n", "secret-1", "secret-1", "请输入有效的邮箱地址"}};
  for (const auto& c : cases) {
    m.Register(c.account, c.nickname, c.password, c.repeated, msg);
    EXPECT_EQ(msg, c.expect);
  }
  // The ampersand and quotes in the nickname must survive the JSON body and the server's storage;
  // GetName after the sign-in below compares them exactly.
  m.Register("carol@x.org", "Carol & \"Co\"", "pass word-1", "pass word-1", msg);
  ASSERT_EQ(msg, "");
  m.Register("carol@x.org", "Carol", "pass word-1", "pass word-1", msg);
  EXPECT_EQ(msg, "该邮箱已注册");
  ASSERT_EQ(SignIn(m, "carol@x.org", "pass word-1"), "");
  EXPECT_EQ(m.GetName(), "Carol & \"Co\"");
  EXPECT_FALSE(m.HasPushRight());

  // The order matters: the refused rows must leave "pass word-1" valid, because the last row
  // changes it. In the third row the old password "a" is wrong too, but the mismatch of "b" and
  // "c" is what gets reported.
  struct PwCase {
    QString account, old, fresh, repeated, expect;
  } pw[] = {{"", "a", "b", "b", "登录用户名不能为空"},
            {"carol@x.org", "", "b", "b", "原始密码不能为空"},
            {"carol@x.org", "a", "b", "c", "新密码设置与确认不一致"},
            {"carol@x.org", "bad-old", "new-pass-2", "new-pass-2", "用户名或密码错误"},
            // An empty new password typed twice passes the client and is refused by the server.
            {"carol@x.org", "pass word-1", "", "", "新密码不能为空"},
            {"carol@x.org", "pass word-1", "new-pass-2", "new-pass-2", ""}};
  for (const auto& c : pw) {
    m.ModifyPassword(c.account, c.old, c.fresh, c.repeated, msg);
    EXPECT_EQ(msg, c.expect) << c.old.toStdString();
  }
  // The name and avatar requests repeat the (new) password.
  m.ChangeName("Caroline", msg);
  EXPECT_EQ(msg, "");
  QImage img(32, 32, QImage::Format_RGB32);
  img.fill(Qt::red);
  m.ChangeHeader(QPixmap::fromImage(img), msg);
  EXPECT_EQ(msg, "");
  QString address;
  m.RoomLogin(address);
  EXPECT_EQ(address, QString("http://127.0.0.1:%1/manage/index.html").arg(server_->httpPort()));

  // A fresh model has nothing remembered from m, so the name and avatar it shows must have come
  // back in the server's sign-in reply.
  LoginModel again;
  ASSERT_EQ(SignIn(again, "carol@x.org", "new-pass-2"), "");
  EXPECT_EQ(again.GetName(), "Caroline");
  EXPECT_FALSE(again.GetHeaderPixmap().isNull());
  EXPECT_TRUE(again.GetExpansion1().endsWith(".jpg"));

  m.ResetPassword("", false, msg);
  EXPECT_EQ(msg, "找回邮箱不能为空");
  m.ResetPassword("carol+x@x.org", true, msg);
  EXPECT_EQ(msg, "");
}

TEST_F(ServerApiTest, SavedPasswordIsStoredProtected) {
  LoginModel m;
  m.SetSavePass(true);
  QString msg;
  // The 0 selects the form that saves the account and password, and SetSavePass has to come before
  // it because the choice is applied during Login.
  m.Login(kHost, kDemoPassword, 0, msg);
  ASSERT_EQ(msg, "");
  // The file is read as raw bytes rather than through QSettings, so the password would be found
  // under whatever key it was written. "enc1:" is the prefix of a protected value;
  // GetSavedPassword below must turn it back into the original.
  QFile f(DataBaseInterface::UserInfoPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray ini = f.readAll();
  EXPECT_FALSE(ini.contains(kDemoPassword));
  EXPECT_TRUE(ini.contains("enc1:"));
  EXPECT_EQ(m.GetSavedUserName(), kHost);
  EXPECT_EQ(m.GetSavedPassword(), kDemoPassword);

  // A sign-in of the second form leaves the saved values alone; savePass off clears them.
  m.Login("alice@demo", kDemoPassword, 1, msg);
  EXPECT_EQ(m.GetSavedUserName(), kHost);
  m.SetSavePass(false);
  m.Login(kHost, kDemoPassword, 0, msg);
  EXPECT_EQ(m.GetSavedUserName(), "");
  EXPECT_EQ(m.GetSavedPassword(), "");
}

TEST_F(ServerApiTest, CreateEnterAndTheVersionCheck) {
  LoginModel host;
  ASSERT_EQ(SignIn(host, kHost, kDemoPassword), "");
  QString msg;
  EXPECT_EQ(host.QueryVersion(msg), 220);
  EXPECT_EQ(host.GetUpdateAddress(),
            QString("http://127.0.0.1:%1/download/index.html").arg(server_->httpPort()));
  EXPECT_FALSE(host.IsVersionQueryBusy());

  host.SetTheme("季度计划 \"Q3\"");
  host.SetEntrySettingsSource([] { return ZovavirEntrySettings{true, true, false}; });
  // The second argument comes back as mediaType, the fourth as traces and the fifth as pushFlow;
  // the record read after the entry checks all three.
  const QString code = host.CreateZovavir(true, 1, 0, true, true);
  ASSERT_EQ(code.size(), 11) << code.toStdString();
  ASSERT_EQ(host.IntoZovavir(code, 1, QString(), true), "");
  const ZovavirInfo z = host.GetZovavirInfo();
  EXPECT_EQ(z.zovavirCode, code);
  EXPECT_EQ(z.title, "季度计划 \"Q3\"");
  EXPECT_EQ(z.mediaType, 1);
  EXPECT_TRUE(z.autoConnection);
  EXPECT_TRUE(z.lockBoard);
  EXPECT_TRUE(z.traces);
  EXPECT_TRUE(z.pushFlow);
  EXPECT_EQ(z.urlCount, 1);
  EXPECT_STREQ(z.pushUrls[0], "rtmp://127.0.0.1/live/host");
  EXPECT_TRUE(host.IsCompere());
  EXPECT_EQ(host.GetNumber(), host.GetUserName());
  // The bound is far above both a time in seconds, about 1.7 billion, and the largest 32-bit
  // integer, about 2.1 billion, so a value in the wrong unit or cut to 32 bits fails.
  EXPECT_GT(z.startTime, 1600000000000LL);  // milliseconds kept whole
  // The signalling address points at the server's own signalling side.
  EXPECT_EQ(host.GetServerInfo().host, "127.0.0.1");
  // Checked first, since a port of 0 on both sides would make the comparison below pass without
  // proving anything.
  ASSERT_GT(server_->signalPort(), 0);
  EXPECT_EQ(host.GetServerInfo().port, QString::number(server_->signalPort()));

  // The live meeting is offered for re-entry; the first entry's code.
  QString question;
  // The lambda writes to question by reference, so question must outlive the CheckLiveZovavir
  // call. Returning true stands for the user agreeing to re-enter.
  host.SetReenterQuestion([&question](const QString& q) {
    question = q;
    return true;
  });
  QString live;
  EXPECT_TRUE(host.CheckLiveZovavir(host.GetToken(), live));
  EXPECT_EQ(live, "MettingCode:" + code);
  EXPECT_EQ(question, "该用户正在直播，是否重新进入房间?");

  // Refusals come back as "Error:" and the server's message; the meeting record is kept.
  EXPECT_EQ(host.IntoZovavir("99999999", -1, QString(), false), "Error:会议不存在");
  EXPECT_EQ(host.GetZovavirInfo().zovavirCode, code);
  LoginModel bob;
  ASSERT_EQ(SignIn(bob, "bob@demo", kDemoPassword), "");
  bob.SetTheme("x");
  EXPECT_EQ(bob.CreateZovavir(true, 1, 0, false, false), "Error:没有创建会议的权限");
  // Only the "Error:" prefix is compared, so which refusal a pushed meeting gets from bob is left
  // open.
  EXPECT_EQ(bob.CreateZovavir(true, 1, 0, false, true).left(6), "Error:");
}

TEST_F(ServerApiTest, TheLiveMeetingQuestionIsTheProgramsOwnBox) {
  LoginModel host;
  ASSERT_EQ(SignIn(host, kHost, kDemoPassword), "");
  host.SetTheme("live");
  host.SetEntrySettingsSource([] { return ZovavirEntrySettings{false, false, false}; });
  const QString code = host.CreateZovavir(true, 1, 0, false, true);  // a live (pushed) meeting
  ASSERT_EQ(code.size(), 11) << code.toStdString();
  ASSERT_EQ(host.IntoZovavir(code, 1, QString(), true), "");

  // No question source set: the client's own message box asks, without a title, and its
  // buttons answer.
  for (const bool accept : {true, false}) {
    bool ours = false;
    QString tip, title, yes, no;
    // Has to be armed before CheckLiveZovavir, which does not return until the box is answered.
    // The texts are copied out while the box is open, as the test has no hold on it afterwards.
    corvane::testing::WhenModal([&](QWidget* w) {
      auto* box = qobject_cast<MessageTipWnd*>(w);
      ours = box != nullptr;
      if (!box) {
        // Any other dialog is rejected, so that the call returns and the test fails on `ours`
        // instead of hanging.
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
        return;
      }
      tip = box->form().label_tip->text();
      title = box->form().label_title->text();
      yes = box->form().pushButton_ok->text();
      no = box->form().pushButton_cancel->text();
      (accept ? box->form().pushButton_ok : box->form().pushButton_cancel)->click();
    });
    QString live;
    // The second pass asks about the same meeting, so accepting in the first pass must leave it
    // live.
    EXPECT_EQ(host.CheckLiveZovavir(host.GetToken(), live), accept);
    EXPECT_TRUE(ours) << "a stock message box asked";
    EXPECT_EQ(tip, "该用户正在直播，是否重新进入房间?");
    EXPECT_TRUE(title.isEmpty());
    EXPECT_EQ(yes, "是");
    EXPECT_EQ(no, "否");
    if (accept) {
      EXPECT_TRUE(live.startsWith("MettingCode:"));
      // "MettingCode:" is 12 characters and the padded meeting code 11, giving 23.
      EXPECT_EQ(live.size(), 12 + 11);
    } else {
      EXPECT_TRUE(live.isEmpty());
    }
  }
}

TEST_F(ServerApiTest, AWaitEndsWhenTheWebsocketPushesTheCode) {
  LoginModel host;
  ASSERT_EQ(SignIn(host, kHost, kDemoPassword), "");
  host.SetTheme("wait");
  const QString code = host.CreateZovavir(true, 0, 0, false, false);
  ASSERT_EQ(code.size(), 11);

  LoginModel guest;
  // A code with a digit too many names no meeting, not the one of its last 11 digits.
  EXPECT_EQ(guest.IntoZovavir("1" + code, -2, "访客", false).left(6), "Error:");
  // mid(3) turns a code such as 00012345678 into 12345678, the short form a user types. It works
  // because the dropped digits are zeros that padding restores; "longconnect" tells the guest to
  // wait.
  ASSERT_EQ(guest.IntoZovavir(code.mid(3), -2, "访客", false), "longconnect");
  const QUrl url = DataBaseInterface::Instance().WebSocketUrl(code.mid(3));
  // The address carries the full 11-digit code although the short one was passed in.
  EXPECT_EQ(url.toString(),
            QString("ws://127.0.0.1:%1/duz/websocket?zovavirCode=%2").arg(server_->wsPort()).arg(code));
  SslEchoClient ws(url);
  QStringList messages;
  QObject::connect(&ws, &SslEchoClient::Message, [&messages](const QString& m) { messages << m; });
  // Give the connection time to be registered, then the host opens the meeting.
  ASSERT_TRUE(WaitFor([&] { return host.IntoZovavir(code, 0, QString(), true).isEmpty(); }));
  ASSERT_TRUE(WaitFor([&] { return messages.count() >= 1; }));
  EXPECT_TRUE(messages.at(0).contains(code));
  // The push only announces the opening. The guest gets in by repeating the entry request that was
  // answered with "longconnect" before.
  ASSERT_EQ(guest.IntoZovavir(code, -2, "访客", false), "");
  EXPECT_EQ(guest.GetZovavirUserName(), "访客");
  EXPECT_FALSE(guest.IsCompere());
  EXPECT_EQ(guest.GetZovavirInfo().mediaType, 0);
}

TEST_F(ServerApiTest, TheOpenControlLetsWaitersIn) {
  LoginModel host;
  ASSERT_EQ(SignIn(host, kHost, kDemoPassword), "");
  const QString code = host.CreateZovavir(false, 1, 0, false, false);
  ASSERT_EQ(code.size(), 11);
  LoginModel alice;
  ASSERT_EQ(SignIn(alice, "alice@demo", kDemoPassword), "");
  // The host never enters in this test, so alice has to wait until the separate program below
  // opens the meeting.
  ASSERT_EQ(alice.IntoZovavir(code, -1, QString(), false), "longconnect");
  SslEchoClient ws(DataBaseInterface::Instance().WebSocketUrl(code));
  QStringList messages;
  QObject::connect(&ws, &SslEchoClient::Message, [&messages](const QString& m) { messages << m; });
  QProcess open;
  // The program gets the short code and the server's admin key file, not a user's token.
  open.start(ZOVAVIR_OPEN_BIN, {code.mid(3), "--http-port", QString::number(server_->httpPort()),
                                "--admin-key-file", server_->adminKeyFile()});
  ASSERT_TRUE(open.waitForFinished(10000));
  EXPECT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
  ASSERT_TRUE(WaitFor([&] { return messages.count() >= 1; }));
  EXPECT_TRUE(messages.at(0).contains(code));
  EXPECT_EQ(alice.IntoZovavir(code, -1, QString(), false), "");
  EXPECT_FALSE(alice.IsCompere());
}

TEST_F(ServerApiTest, PlannedMeetingsListAndDelete) {
  LoginModel host;
  ASSERT_EQ(SignIn(host, kHost, kDemoPassword), "");
  // chopped(1) removes the envelope's closing brace so that another member can follow, and the
  // last brace of the appended text closes the object again. The delete request below is built the
  // same way.
  const QString body =
      LoginModel::Envelope(host.GetToken()).chopped(1) + ",\"pageInfo\":{\"count\":10000,\"page\":1}}";
  QJsonObject reply;
  // Request returning true means only that a JSON object arrived; whether the server agreed is in
  // the header's code, so both are checked.
  ASSERT_TRUE(DataBaseInterface::Instance().Request("duz/zovavir/ms", reply, body));
  EXPECT_EQ(reply["ntspheader"].toObject()["code"].toInt(), 200);
  const QJsonArray ms = reply["data"].toObject()["ms"].toArray();
  ASSERT_GE(ms.size(), 4);
  QString planned;
  for (const auto& v : ms) {
    const QJsonObject p = v.toObject();
    EXPECT_TRUE(p["zovavirCode"].isString());
    EXPECT_TRUE(p["startTime"].isDouble());
    EXPECT_TRUE(p["compereInfo"].isObject());
    EXPECT_TRUE(p["associationInfo"].isArray());
    // State 0 selects the meeting to delete. With several, the last one in the list is taken.
    if (p["state"].toInt() == 0) planned = p["zovavirCode"].toString();
  }
  ASSERT_FALSE(planned.isEmpty());
  const QString del = LoginModel::Envelope(host.GetToken()).chopped(1) + ",\"zovavir\":{\"zovavirCode\":\"" +
                      planned + "\",\"state\":0}}";
  ASSERT_TRUE(DataBaseInterface::Instance().Request("duz/zovavir/delete", reply, del));
  EXPECT_EQ(reply["ntspheader"].toObject()["code"].toInt(), 200);
}

// One raw GET (the target exactly as given, no normalising of "..") with the connection closed
// after the reply; returns the status code and puts the body in `body`.
int RawGet(int port, const QByteArray& target, QByteArray* body) {
  QTcpSocket s;
  s.connectToHost("127.0.0.1", static_cast<quint16>(port));
  if (!s.waitForConnected(10000)) return -1;
  s.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QByteArray all;
  // Ends when the server closes the connection or sends nothing for ten seconds. Bytes that
  // arrived together with the close are still buffered, and the read after the loop collects them.
  while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
    all += s.readAll();
  all += s.readAll();
  const int end = all.indexOf("\r\n\r\n");
  if (end < 0 || !all.startsWith("HTTP/1.1 ")) return -1;
  if (body) *body = all.mid(end + 4);
  // "HTTP/1.1 " is nine characters, so "HTTP/1.1 404 Not Found" gives 404.
  return all.mid(9, 3).toInt();
}

TEST_F(ServerApiTest, AvatarUploadIsServedByItsPathOnly) {
  LoginModel alice;
  ASSERT_EQ(SignIn(alice, "alice@demo", kDemoPassword), "");
  QImage image(24, 24, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "JPG"));
  const auto upload = [&](const QString& token, const QByteArray& bytes) {
    QJsonObject reply;
    DataBaseInterface::Instance().Request("duz/upload/imgUpload", reply,
                                          LoginModel::Envelope(token).chopped(1) + ",\"imgbase64Str\":\"" +
                                              QString::fromLatin1(bytes.toBase64()) + "\",\"type\":\"jpg\"}");
    return reply;
  };
  // Not signed in, or not a picture: refused with the server's message.
  QJsonObject refused = upload("no-such-token", jpeg);
  EXPECT_NE(refused["ntspheader"].toObject()["code"].toInt(), 200);
  EXPECT_FALSE(refused["ntspheader"].toObject()["msg"].toString().isEmpty());
  // A valid token with bytes that are no image, so the refusal can only be about the content.
  EXPECT_NE(upload(alice.GetToken(), "not a picture")["ntspheader"].toObject()["code"].toInt(), 200);

  const QJsonObject done = upload(alice.GetToken(), jpeg);
  ASSERT_EQ(done["ntspheader"].toObject()["code"].toInt(), 200);
  const QString path = done["data"].toObject()["url"].toString();
  ASSERT_TRUE(path.startsWith("/avatar/")) << path.toStdString();
  QByteArray got;
  ASSERT_EQ(RawGet(server_->httpPort(), path.toLatin1(), &got), 200);
  // The server keeps the picture re-encoded: the same picture, not the same bytes.
  const QImage served = QImage::fromData(got, "JPG");
  EXPECT_EQ(served.size(), image.size());
  // The centre of the 24 by 24 picture. JPEG is lossy, so the channels are held to ranges instead
  // of exact red.
  const QColor middle = served.pixelColor(12, 12);
  EXPECT_TRUE(middle.red() > 200 && middle.green() < 60 && middle.blue() < 60) << middle.name().toStdString();
  // The next sign-in carries it as the avatar.
  LoginModel again;
  ASSERT_EQ(SignIn(again, "alice@demo", kDemoPassword), "");
  EXPECT_FALSE(again.GetHeaderPixmap().isNull());
  // Addresses that try to leave the avatars reach nothing.
  for (const char* target : {"/avatar/../z.db", "/avatar/..%2Fz.db", "/avatar/%2e%2e/admin.key",
                             "/avatar/-1.jpg", "/avatar/1/../../z.db"})
    EXPECT_EQ(RawGet(server_->httpPort(), target, nullptr), 404) << target;
}

TEST_F(ServerApiTest, TheServerLogHoldsNoSecrets) {
  LoginModel m;
  ASSERT_EQ(SignIn(m, kHost, kDemoPassword), "");
  QString msg;
  m.Register("dave@x.org", "Dave", "dave-secret-9", "dave-secret-9", msg);
  ASSERT_EQ(msg, "");
  // A refused sign-in, so that a mistyped password is searched for in the log as well.
  m.Login("dave@x.org", "wrong-secret-7", 1, msg);
  // Must not be empty: contains() is true for an empty string and the loop below would fail. The
  // host's token therefore has to survive the refused sign-in.
  const QString token = m.GetToken();
  const QString log = server_->log();
  // Shows that the log was really captured; an empty one would pass every check for absence below.
  EXPECT_TRUE(log.contains("listening on"));
  for (const QString& secret :
       {QString(kDemoPassword), QString("dave-secret-9"), QString("wrong-secret-7"), token})
    EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

}  // namespace
