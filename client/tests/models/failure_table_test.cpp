// What the models make of a server that is down, silent, or answers oddly; the request
// transport itself; and the lenient reading of replies.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include "DataBaseInterface.h"
#include "LoginModel.h"
#include "ServerReplies.h"
#include "test_support.h"

namespace {

class FailureTest : public ::testing::Test {
 protected:
  void SetUp() override { UseServer(QString("127.0.0.1:%1").arg(fake_.port())); }
  FakeHttpServer fake_;
};

// Each row: what the server does, and what each operation reports.
TEST_F(FailureTest, FailureTable) {
  struct Row {
    const char* what;
    std::function<void(FakeHttpServer&)> setup;
    const char* login;   // LoginModel::Login message
    const char* into;    // IntoZovavir result
    const char* create;  // CreateZovavir result
    const char* name;    // ChangeName message
    bool logout;         // Logout result
  };
  const QByteArray okButEmpty = R"({"ntspheader":{"code":200,"msg":""}})";
  Row rows[] = {
      {"non-JSON body", [](FakeHttpServer& f) { f.Answer("<html>502 Bad Gateway</html>", 502); },
       "登录失败,请检查网络！", "读取数据库失败!", "Error:请求失败,请检查网络！", "请求失败,请检查网络！",
       false},
      {"a JSON array", [](FakeHttpServer& f) { f.Answer("[1,2]"); }, "登录失败,请检查网络！",
       "读取数据库失败!", "Error:请求失败,请检查网络！", "请求失败,请检查网络！", false},
      // Code 200 where the account requests expect 0 is a refusal there.
      {"missing fields", [&](FakeHttpServer& f) { f.Answer(okButEmpty); }, "登录失败,请检查网络！",
       "读取数据库失败!", "Error:请求失败,请检查网络！", "请求失败,请检查网络！", true},
      // An object without the header is no answer, not a success of the account requests.
      {"an empty object", [](FakeHttpServer& f) { f.Answer("{}"); }, "登录失败,请检查网络！",
       "读取数据库失败!", "Error:请求失败,请检查网络！", "请求失败,请检查网络！", false},
      {"refusal without a message", [](FakeHttpServer& f) { f.Answer(R"({"ntspheader":{"code":500}})"); },
       "登录失败,请检查网络！", "Error:读取数据库失败!", "Error:请求失败,请检查网络！",
       "请求失败,请检查网络！", false},
      {"refusal as text code",
       [](FakeHttpServer& f) { f.Answer(R"({"ntspheader":{"code":"401","msg":"不行"}})"); }, "不行",
       "Error:不行", "Error:不行", "不行", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.setup(fake_);
    LoginModel m;
    QString msg;
    m.Login("a@b.c", "pw", 1, msg);
    EXPECT_EQ(msg, QString::fromUtf8(row.login));
    EXPECT_EQ(m.IntoZovavir("1", -1, QString(), false), QString::fromUtf8(row.into));
    EXPECT_EQ(m.CreateZovavir(true, 1, 0, false, false), QString::fromUtf8(row.create));
    m.ChangeName("n", msg);
    EXPECT_EQ(msg, QString::fromUtf8(row.name));
    EXPECT_EQ(m.Logout(), row.logout);
  }
}

TEST_F(FailureTest, ServerDown) {
  int port = 0;
  {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
  }
  UseServer(QString("127.0.0.1:%1").arg(port));
  LoginModel m;
  QString msg;
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "登录失败,请检查网络！");
  m.Register("a@b.c", "n", "p", "p", msg);
  EXPECT_EQ(msg, "请求失败,请检查网络！");  // not success
  EXPECT_EQ(m.IntoZovavir("1", -2, "g", false), "读取数据库失败!");
  msg.clear();
  EXPECT_EQ(m.QueryVersion(msg), 0);
  EXPECT_EQ(msg, "");
  QString address = "x";
  m.RoomLogin(address);
  EXPECT_EQ(address, "");
  // No meeting host at all: every request fails at once.
  UseServer("");
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "登录失败,请检查网络！");
}

TEST_F(FailureTest, NoAnswerWithinTheLimit) {
  fake_.Silent();
  RequestLimit limit(300);
  LoginModel m;
  QString msg;
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "登录失败,请检查网络！");
  EXPECT_EQ(m.IntoZovavir("1", -1, QString(), false), "读取数据库失败!");
  EXPECT_EQ(fake_.requests(), 2);
}

TEST_F(FailureTest, NumbersAndStringsEitherWay) {
  LoginModel m;
  QString msg;
  // Ids as text, flags as 1/0, a numeric token.
  fake_.Answer(R"({"ntspheader":{"code":200},"data":{"token":123,"user":{"id":"42","name":7,"companyId":"9",
                "createPerm":1,"privacyPerm":"true","expansion1":"","pushAddress":""}}})");
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "");
  EXPECT_EQ(m.GetUserName(), "00000000042");
  EXPECT_EQ(m.GetName(), "7");
  EXPECT_EQ(m.GetToken(), "123");
  EXPECT_TRUE(m.CanCreateRoom());
  EXPECT_TRUE(m.HasPrivacyPerm());
  EXPECT_TRUE(m.HasPushRight());  // the member exists, even empty

  // The entry reply with a number port, a text compere id, true for vipZovavir, 1/0 flags.
  fake_.Answer(
      R"({"ntspheader":{"code":200},"data":{"zovavir":{"id":"5","compereId":"42","zovavirCode":12345678,
      "mediaType":"2","autoConnection":1,"lockBoard":0,"pushFlow":1,"pushAddress":"a,,b","vipZovavir":true,
      "startTime":1700000000000},"user":{"id":42,"name":"me"},"server":{"id":3,"host":"10.0.0.1","port":9000,
      "conCount":1}}})");
  ASSERT_EQ(m.IntoZovavir("12345678", -1, QString(), false), "");
  const ZovavirInfo z = m.GetZovavirInfo();
  EXPECT_EQ(z.zovavirCode, "12345678");
  EXPECT_EQ(z.mediaType, 2);
  EXPECT_TRUE(z.autoConnection);
  EXPECT_FALSE(z.lockBoard);
  EXPECT_TRUE(z.vipZovavir);
  EXPECT_TRUE(m.IsCompere());
  EXPECT_EQ(z.startTime, 1700000000000LL);
  EXPECT_EQ(z.urlCount, 2);
  EXPECT_STREQ(z.pushUrls[0], "a");
  EXPECT_EQ(z.pushUrls[1][0], 0);
  EXPECT_STREQ(z.pushUrls[2], "b");
  EXPECT_EQ(m.GetServerInfo().port, "9000");
  EXPECT_TRUE(m.GetServerInfo().conCount);

  // A port the SDK cannot use is reported, not entered silently.
  fake_.Answer(R"({"ntspheader":{"code":200},"data":{"server":{"host":"h","port":"0"}}})");
  EXPECT_EQ(m.IntoZovavir("1", -1, QString(), false), "读取数据库失败!");
  fake_.Answer(R"({"ntspheader":{"code":200},"data":{"server":{"host":"h","port":"70000"}}})");
  EXPECT_EQ(m.IntoZovavir("1", -1, QString(), false), "读取数据库失败!");

  // 304 is the wait, whatever the message; the record stays as it was.
  fake_.Answer(R"({"ntspheader":{"code":304,"msg":"anything"}})");
  EXPECT_EQ(m.IntoZovavir("1", -1, QString(), false), "longconnect");
  EXPECT_EQ(m.GetZovavirInfo().zovavirCode, "12345678");
}

TEST_F(FailureTest, OnlyWebAddressesAreHandedOn) {
  LoginModel m;
  QString msg;
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "http://"}) {
    fake_.Answer(
        QString(R"({"ntspheader":{"code":0,"msg":"%1"},"version":{"appVersion":300,"address":"%1"}})")
            .arg(address)
            .toUtf8());
    QString room = "x";
    m.RoomLogin(room);
    EXPECT_EQ(room, "") << address;
    EXPECT_EQ(m.QueryVersion(msg), 0) << "code 0 is a refusal here";
  }
  fake_.Answer(R"({"ntspheader":{"code":200},"version":{"appVersion":300,"address":"file:///x"}})");
  EXPECT_EQ(m.QueryVersion(msg), 300);
  EXPECT_EQ(m.GetUpdateAddress(), "");
  fake_.Answer(
      R"({"ntspheader":{"code":200},"version":{"appVersion":300,"address":"https://example.org/new"}})");
  EXPECT_EQ(m.QueryVersion(msg), 300);
  EXPECT_EQ(m.GetUpdateAddress(), "https://example.org/new");
  fake_.Answer(R"({"ntspheader":{"code":0,"msg":"http://127.0.0.1:1/manage/index.html"}})");
  QString room;
  m.RoomLogin(room);
  EXPECT_EQ(room, "http://127.0.0.1:1/manage/index.html");
}

TEST_F(FailureTest, SignInEdgeCases) {
  LoginModel m;
  QString msg;
  // No envelope at all but a valid "data" signs the user in.
  fake_.Answer(R"({"data":{"token":"t","user":{"id":7,"header":"!!not base64 or image"}}})");
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "");
  EXPECT_EQ(m.GetUserName(), "00000000007");
  EXPECT_TRUE(m.GetHeaderPixmap().isNull());
  EXPECT_FALSE(m.HasPushRight());
  // 200 without "data"."user": the token is kept, the sign-in fails.
  fake_.Answer(R"({"ntspheader":{"code":200},"data":{"token":"t2"}})");
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "登录失败,请检查网络！");
  EXPECT_EQ(m.GetToken(), "t2");
}

TEST_F(FailureTest, RequestBodiesAndTransport) {
  LoginModel m;
  QString msg;
  fake_.Answer("{}");
  // Guest entry: empty token and the name inside the envelope; JSON-escaped.
  m.IntoZovavir("123", -2, "A\"B\\", false);
  QByteArray req = fake_.lastRequest();
  EXPECT_TRUE(req.startsWith("POST /duz/zovavir/into HTTP/1.1"));
  EXPECT_TRUE(req.contains("Content-Type: application/json;charset=UTF-8"));
  EXPECT_TRUE(req.contains(
      R"({"ntspheader":{"version":"2.0.1","device":"pc","token":"","name":"A\"B\\"},"zovavir":{"zovavirCode":"00000000123","frame":"800*600"}})"));

  // The creator's number goes as a 64-bit number.
  fake_.Answer(R"({"data":{"token":"t","user":{"id":98765432101}}})");
  m.Login("a@b.c", "pw", 1, msg);
  fake_.Answer(R"({"ntspheader":{"code":200},"data":{"zovavirCode":"00012345678"}})");
  m.SetTheme("T");
  EXPECT_EQ(m.CreateZovavir(true, 2, 0, true, false), "00012345678");
  req = fake_.lastRequest();
  EXPECT_TRUE(req.contains(
      R"("zovavir":{"title":"T","startTime":"","endTime":"","image":"","compereId":98765432101,"LoginManner":0,"mediaType":2,"traces":1,"pushFlow":0,"uids":"[]"})"));

  // An empty body is a GET, anything else a POST; a query is kept as given.
  QJsonObject reply;
  EXPECT_TRUE(
      DataBaseInterface::Instance().Request("login.do?operate=resetpwd&name=a%40b&state=1", reply, ""));
  EXPECT_TRUE(fake_.lastRequest().startsWith("GET /login.do?operate=resetpwd&name=a%40b&state=1 HTTP/1.1"));
  EXPECT_TRUE(DataBaseInterface::Instance().Request("x", reply, " "));
  EXPECT_TRUE(fake_.lastRequest().startsWith("POST /x HTTP/1.1"));
  m.ResetPassword("a&b@c.d", true, msg);
  EXPECT_TRUE(fake_.lastRequest().startsWith("GET /login.do?operate=resetpwd&name=a%26b%40c.d&state=2 "));
  // Registration sends its password in the body, never in the address.
  m.Register("r@x.org", "n", "pa&ss", "pa&ss", msg);
  req = fake_.lastRequest();
  EXPECT_TRUE(req.startsWith("POST /login.do?operate=register HTTP/1.1"));
  EXPECT_FALSE(req.left(req.indexOf("\r\n")).contains("pa"));
  EXPECT_TRUE(req.contains(R"("password":"pa&ss")"));

  // An empty JSON object replaces the caller's value; an array leaves it.
  reply = QJsonObject{{"keep", 1}};
  fake_.Answer("[]");
  EXPECT_FALSE(DataBaseInterface::Instance().Request("x", reply, "{}"));
  EXPECT_TRUE(reply.contains("keep"));
  fake_.Answer("{}");
  EXPECT_TRUE(DataBaseInterface::Instance().Request("x", reply, "{}"));
  EXPECT_TRUE(reply.isEmpty());
}

TEST_F(FailureTest, ANestedRequestKeepsItsOwnReply) {
  FakeHttpServer inner;
  inner.Answer(R"({"who":"inner"})");
  fake_.Answer(R"({"who":"outer"})");
  QJsonObject innerReply;
  bool nested = false;
  fake_.onRequest = [&] {
    if (nested) return;
    nested = true;
    // A second request started while the first waits, on the same thread.
    UseServer(QString("127.0.0.1:%1").arg(inner.port()));
    DataBaseInterface::Instance().Request("y", innerReply, "{}");
  };
  QJsonObject outerReply;
  EXPECT_TRUE(DataBaseInterface::Instance().Request("x", outerReply, "{}"));
  EXPECT_EQ(outerReply["who"].toString(), "outer");
  EXPECT_EQ(innerReply["who"].toString(), "inner");
}

TEST(Replies, EveryFieldOfTheSignInAndEntryReplies) {
  // Values that differ from every default and from each other, so that a member read into the
  // wrong field or not at all shows.
  const QJsonObject signIn = QJsonDocument::fromJson(R"({"id": 1234, "name": "Ann", "companyId": 77,
      "createPerm": 1, "pushAddress": "", "expansion1": "x1", "privacyPerm": true, "header": "AAEC"})")
                                 .object();
  UserInfo user;
  QByteArray header;
  ServerReplies::ReadSignedInUser(signIn, &user, &header);
  EXPECT_EQ(user.number, "00000001234");
  EXPECT_EQ(user.name, "Ann");
  EXPECT_EQ(user.companyId, "77");
  EXPECT_TRUE(user.createPerm);
  EXPECT_TRUE(user.pushRight);
  EXPECT_EQ(user.expansion1, "x1");
  EXPECT_TRUE(user.privacyPerm);
  EXPECT_EQ(header, QByteArray("\x00\x01\x02", 3));

  const QJsonObject data = QJsonDocument::fromJson(R"({
      "zovavir": {"id": 31, "startTime": 1700000000001, "endTime": 1700000360002, "title": "Plan",
                  "loginManner": 2, "compereId": 1234, "autoConnection": 1, "lockBoard": 1, "mediaType": 2,
                  "frame": "800*600", "pushFlow": 0, "traces": 1, "zovavirCode": "00087654321",
                  "roomId": 4321, "vipZovavir": 1},
      "user": {"id": 1234, "name": "Ann", "companyId": 88, "createPerm": 1, "password": "p", "username": "ann@x"},
      "server": {"id": 9, "conCount": 1, "isPrivate": 1, "parsingAddress": "sig.example:7000",
                 "host": "10.1.2.3", "port": "9100"}})")
                               .object();
  ZovavirInfo z;
  ServerReplies::ReadZovavir(data.value("zovavir").toObject(), &z);
  ServerReplies::ReadZovavirUser(data.value("user").toObject(), &z);
  EXPECT_EQ(z.id, 31);
  EXPECT_EQ(z.startTime, 1700000000001LL);
  EXPECT_EQ(z.endTime, 1700000360002LL);
  EXPECT_EQ(z.title, "Plan");
  EXPECT_EQ(z.loginManner, 2);
  EXPECT_EQ(z.compereId, "00000001234");
  EXPECT_TRUE(z.autoConnection);
  EXPECT_TRUE(z.lockBoard);
  EXPECT_EQ(z.mediaType, 2);
  EXPECT_EQ(z.frame, "800*600");
  EXPECT_FALSE(z.pushFlow);
  EXPECT_EQ(z.urlCount, 0);
  EXPECT_TRUE(z.traces);
  EXPECT_EQ(z.zovavirCode, "00087654321");
  EXPECT_EQ(z.roomId, 4321);
  EXPECT_TRUE(z.vipZovavir);
  EXPECT_EQ(z.user.number, "00000001234");
  EXPECT_EQ(z.user.companyId, "88");
  EXPECT_TRUE(z.user.createPerm);
  EXPECT_TRUE(z.user.isCompere);
  EXPECT_EQ(z.user.name, "Ann");
  EXPECT_EQ(z.user.password, "p");
  EXPECT_EQ(z.user.username, "ann@x");

  ServerInfo server;
  ServerReplies::ReadServer(data.value("server").toObject(), &server);
  EXPECT_EQ(server.id, "9");
  EXPECT_TRUE(server.conCount);
  EXPECT_TRUE(server.isPrivate);
  EXPECT_EQ(server.parsingAddress, "sig.example:7000");
  EXPECT_EQ(server.host, "10.1.2.3");
  EXPECT_EQ(server.port, "9100");
}

TEST(DataBaseInterface, ARequestWaitsFifteenSecondsAtMost) {
  // Every test that shortens the limit puts it back; this is the limit the client runs with.
  EXPECT_EQ(DataBaseInterface::Instance().TimeoutMs(), 15000);
}

TEST(Replies, PushAddressSlots) {
  char urls[kPushUrlSlots][kPushUrlBytes];
  EXPECT_EQ(ServerReplies::FillPushUrls("a,b,c", urls), 3);
  EXPECT_STREQ(urls[2], "c");
  EXPECT_EQ(ServerReplies::FillPushUrls("0,1,2,3,4,5,6,7,8,9", urls), 8);
  EXPECT_STREQ(urls[7], "7");
  // A part longer than a slot is cut to 255 bytes and the zero.
  EXPECT_EQ(ServerReplies::FillPushUrls(QString(300, 'x') + ", y", urls), 2);
  EXPECT_EQ(strlen(urls[0]), 255u);
  EXPECT_STREQ(urls[1], " y");

  ZovavirInfo z;
  ServerReplies::ReadZovavir(QJsonObject{{"pushFlow", false}, {"pushAddress", "a,b"}}, &z);
  EXPECT_EQ(z.urlCount, 0);
  EXPECT_EQ(z.pushUrls[0][0], 0);
  ServerReplies::ReadZovavir(QJsonObject{{"compereId", 42}}, &z);
  ServerReplies::ReadZovavirUser(QJsonObject{{"id", 42}}, &z);
  EXPECT_TRUE(z.user.isCompere);
  EXPECT_EQ(ServerReplies::PadNumber(QString("123456789012")), "23456789012");
  EXPECT_EQ(ServerReplies::PadNumber(0), "00000000000");
}

TEST(Replies, TheLogonKeyIsTakenOnlyWhenItFitsTheLogonPassword) {
  ServerInfo s;
  ServerReplies::ReadServer(QJsonObject{{"host", "127.0.0.1"}, {"port", "9000"}, {"logonKey", "aB3xY9"}}, &s);
  EXPECT_EQ(s.logonKey, "aB3xY9");
  for (const char* bad : {"aB3xY9z", "ab cd", "ab\"c", ""}) {
    ServerReplies::ReadServer(QJsonObject{{"logonKey", QString::fromUtf8(bad)}}, &s);
    EXPECT_TRUE(s.logonKey.isEmpty()) << bad;
  }
  ServerReplies::ReadServer(QJsonObject{{"logonKey", QString::fromUtf8("密码")}}, &s);
  EXPECT_TRUE(s.logonKey.isEmpty());
}

TEST(UserInfoFile, TemplateFromTheWorkingFolderIsCopiedFirst) {
  const QString path = DataBaseInterface::UserInfoPath();
  QFile::remove(path);
  QTemporaryDir dir;
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir.path());
  {
    QSettings t(dir.path() + "/UserInfo.ini", QSettings::IniFormat);
    t.setValue("DataBase/ip", "198.51.100.7:81");
  }
  EXPECT_EQ(DataBaseInterface::UserInfoPath(), path);
  QDir::setCurrent(old);
  QSettings s(path, QSettings::IniFormat);
  EXPECT_EQ(s.value("DataBase/ip").toString(), "198.51.100.7:81");
  EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

// Numbers of a reply beyond what 64 bits hold are no value, never a cast out of range.
TEST(Replies, NumbersBeyondSixtyFourBitsAreNoValue) {
  struct Case {
    double number;
    QString text;
    qint64 integer;
  } cases[] = {{42, "42", 42},
               {-7, "-7", -7},
               {1e300, "", -1},
               {-1e300, "", -1},
               {9.3e18, "", -1},
               {2.5, "", 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(ServerReplies::Text(QJsonValue(c.number)), c.text) << c.number;
    EXPECT_EQ(ServerReplies::Integer(QJsonValue(c.number), -1), c.integer) << c.number;
  }
}

}  // namespace
