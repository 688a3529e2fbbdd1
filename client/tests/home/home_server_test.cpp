// The home window and its presenter against a real zovavir-server with its demo accounts and
// planned meetings: after a sign-in through the log-in model the window lists the server's
// meetings; clicks create and enter meetings, join by code, and wait for a meeting that its host
// has not opened until the websocket says it is open.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSharedMemory>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "ChoosePresenter.h"
#include "ChooseWnd.h"
#include "DataBaseInterface.h"
#include "ListPlanItemWnd.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "Presenter.h"
#include "QMyEdit.h"
#include "ScreenScale.h"
#include "SslEchoClient.h"
#include "TvpAdapter.h"
#include "WaitWnd.h"
#include "ZovavirTheme.h"
#include "home_test_util.h"
#include "ostrel/tvp_api.h"
#include "server_fixture.h"
#include "test_support.h"
#include "test_util.h"

using corvane::testing::ScreenSize;
using corvane::testing::RunModalBounded;
using corvane::testing::WhenModal;

namespace {

const char kPassword[] = "home-demo-1";

// Screenshots go to $CORVANE_SCREEN_DIR when it is set (run under Xvfb to refresh docs/screens).
void Shoot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("CORVANE_SCREEN_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(50);
  w->grab().save(QDir(QString::fromUtf8(dir)).filePath(name + ".png"));
}

// Confirms the meeting-title dialog with the title it proposes, then arms `next` (the following
// modal question, if any).
void ConfirmTitle(std::function<void()> next = {}) {
  WhenModal([next](QWidget* w) {
    auto* theme = qobject_cast<ZovavirTheme*>(w);
    EXPECT_NE(theme, nullptr);
    if (theme) theme->OkButton()->click();
    if (next) next();
  });
}

class HomeServerTest : public DemoServerTest {
 protected:
  static void SetUpTestSuite() {
    corvane::ui::InstallFontSubstitutes();
    StartDemoServer(kPassword);
  }
  void SetUp() override {
    DemoServerTest::SetUp();
    if (HasFatalFailure()) return;
    DataBaseInterface::Instance().SetTimeoutMs(15000);
  }
  // Signs `account` in through the log-in model, then builds the home window and its presenter
  // the way the hub wires them.
  void SignIn(const QString& account) {
    ASSERT_NO_FATAL_FAILURE(BuildSignedInHome(account, kPassword, &hub, login, wnd, choose, waitWnd));
    wnd->SetLoginPresenter(login.get());
    wnd->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.get()));
  }
  QString CodeOf(const QString& title) {
    for (const PlanZovavir& p : wnd->PlanList())
      if (p.title == title) return p.zovavirCode;
    return QString();
  }
  void Type(const QString& code) {
    QTest::mouseClick(wnd->CodeEdit(), Qt::LeftButton);
    wnd->CodeEdit()->clear();
    QTest::keyClicks(wnd->CodeEdit(), code);
  }
  void Click(const char* name) { QTest::mouseClick(wnd->findChild<QPushButton*>(name), Qt::LeftButton); }

  ScreenSize screen{1920, 1080};
  FakeHub hub;
  std::unique_ptr<LoginPresenter> login;
  std::unique_ptr<WaitWnd> waitWnd;
  std::unique_ptr<ChooseWnd> wnd;
  std::unique_ptr<ChoosePresenter> choose;
};

TEST_F(HomeServerTest, ListsThePlannedMeetingsAndShowsTheRunningOne) {
  SignIn("alice@demo");
  ASSERT_EQ(wnd->PlanList().size(), 4);
  QStringList titles;
  for (const PlanZovavir& p : wnd->PlanList())
    titles << p.title;
  titles.sort();
  QStringList expected{"季度总结", "技术分享", "产品评审", "项目周会"};
  expected.sort();
  EXPECT_EQ(titles, expected);
  ASSERT_NE(wnd->PlanItem(), nullptr);
  EXPECT_EQ(wnd->PlanItem()->GetZovavirCode(), CodeOf("项目周会"));
  EXPECT_EQ(wnd->PlanItem()->findChild<QLabel*>("label_title")->text(), "项目周会");
  EXPECT_EQ(wnd->PlanItem()->findChild<QLabel*>("label_day")->text(), "今天");
  // The meeting ID as people know it: the code without its three-character prefix.
  EXPECT_EQ(wnd->PlanItem()->findChild<QLabel*>("label_id")->text(),
            QString::fromUtf8("会议ID:") + CodeOf("项目周会").mid(3));
  wnd->timerUpdate();
  Shoot(wnd.get(), "home_window");
  {
    // The same account on a smaller screen: everything scaled down together.
    ScreenSize small(1366, 768);
    ChooseWnd smallWnd;
    smallWnd.SetLoginPresenter(login.get());
    smallWnd.timerUpdate();
    smallWnd.show();
    ASSERT_NE(smallWnd.PlanItem(), nullptr);
    EXPECT_EQ(smallWnd.PlanItem()->width(), 359);
    Shoot(&smallWnd, "home_window_1366x768");
  }
}

TEST_F(HomeServerTest, WithoutTheCreateRightTheWindowSaysSo) {
  SignIn("bob@demo");
  wnd->hide();
  WhenModal([this](QWidget* w) {
    Shoot(wnd.get(), "home_window_no_create_right");
    static_cast<QDialog*>(w)->reject();
  });
  RunModalBounded("the home window's run, its window rejected", [&] { wnd->exec(); });
  EXPECT_EQ(wnd->GetUi().label_tip->text(), "没有权限创建房间");
  EXPECT_FALSE(wnd->GetUi().pushButton_video->isEnabled());
}

// The hub enters a meeting by its code in the role the meeting reply gives: the meeting's own host
// as host, anyone else as a member. The room entry is caught at the SDK's door (the SDK is up
// but joins nothing, and its bring-up is skipped).
TEST_F(HomeServerTest, TheHubEntersAMeetingByCodeAsItsHostOrAsAMember) {
  static const bool sdk = TVP_SYS_Init(
                              2, [](int, void*, int, void*) {}, nullptr) == 0;
  ASSERT_TRUE(sdk);
  SignIn("host@demo");
  const QString code = CodeOf(QString::fromUtf8("项目周会"));
  ASSERT_FALSE(code.isEmpty());
  std::vector<int> roles;
  TvpAdapter::SetSdkHooksForTests([](int, const void*, int) { return 0; },
                                  [&roles](const stMsgCreateCommunNode& node) {
                                    roles.push_back(node.logon->role_type);
                                    return 0;
                                  });
  TvpAdapter::SetBringUpHookForTests([] { return true; });
  {
    Presenter presenter;
    presenter.CreateWindowSet();
    presenter.WireWindowSet();
    const std::shared_ptr<LoginModel> model = presenter.GetLoginPresenter()->GetLoginModel();
    model->SetReenterQuestion([](const QString&) { return false; });
    struct Case {
      const char* account;
      bool host;
      int role;  // 1 host, 2 member
    } cases[] = {{"host@demo", true, 1}, {"alice@demo", false, 2}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.account);
      QString message;
      model->Login(c.account, kPassword, 1, message);
      ASSERT_EQ(message, "");
      ASSERT_EQ(model->IntoZovavir(code, -1, QString(), false), "");
      ASSERT_EQ(model->GetZovavirInfo().user.isCompere, c.host);
      roles.clear();
      static_cast<ChooseInterface&>(presenter).EnterRoom(code, false);
      EXPECT_EQ(roles, std::vector<int>{c.role});
    }
  }
  TvpAdapter::SetBringUpHookForTests(nullptr);
  TvpAdapter::SetSdkHooksForTests(nullptr, nullptr);
}

TEST_F(HomeServerTest, UnknownCodeShowsTheServersText) {
  SignIn("alice@demo");
  Type("99999999998");
  Click("pushButton_login_zovavir");
  EXPECT_EQ(wnd->GetUi().label_tip->text(), "会议不存在");
  EXPECT_TRUE(hub.calls.isEmpty());
  EXPECT_TRUE(wnd->isVisible());
  Shoot(wnd.get(), "home_window_unknown_code");
}

// A meeting that asks for a face sign-in, entered by its code without one: the server refuses at
// once and the window shows its words as text.
TEST_F(HomeServerTest, AFaceMeetingEnteredWithoutAFaceCheckShowsTheServersRefusal) {
  SignIn("alice@demo");
  const QString code = CodeOf("季度总结");
  ASSERT_EQ(code.size(), 11);
  Type(code);
  QTimer guard;  // a wait for the meeting to open is given up after 10 s
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, waitWnd.get(), &QDialog::reject);
  guard.start(10000);
  Click("pushButton_login_zovavir");
  EXPECT_TRUE(guard.isActive()) << "the window waited for the meeting instead of being refused";
  EXPECT_EQ(wnd->GetUi().label_tip->text(), "该会议需要刷脸入会,请先完成人脸识别");
  EXPECT_EQ(wnd->GetUi().label_tip->textFormat(), Qt::PlainText);
  EXPECT_TRUE(hub.calls.isEmpty());
  EXPECT_TRUE(wnd->isVisible());
  Shoot(wnd.get(), "home_window_face_meeting_refused");
}

TEST_F(HomeServerTest, CreatingAMeetingEntersItByItsNewCode) {
  struct Case {
    const char* button;
    const char* call;
    int mediaType;
  } cases[] = {{"pushButton_video", "EnterRoomByZovavirCode ", 1},
               {"pushButton_audio", "EnterAudioRoom ", 0}};
  for (const Case& c : cases) {
    SignIn("host@demo");
    ConfirmTitle();
    Click(c.button);
    ASSERT_EQ(hub.calls.size(), 1) << c.button << " " << wnd->GetUi().label_tip->text().toStdString();
    ASSERT_TRUE(hub.calls.at(0).startsWith(c.call)) << hub.calls.at(0).toStdString();
    const QString code = hub.calls.at(0).mid(QString(c.call).size());
    EXPECT_EQ(code.size(), 11);
    const ZovavirInfo info = login->GetLoginModel()->GetZovavirInfo();
    EXPECT_EQ(info.zovavirCode, code);
    EXPECT_EQ(info.mediaType, c.mediaType) << c.button;
    EXPECT_EQ(info.title, "主持人的会议");  // the title the window proposes from the user's name
    EXPECT_TRUE(info.user.isCompere);
    EXPECT_FALSE(wnd->isVisible());
    EXPECT_FALSE(wnd->GetUi().progressBar->isVisible());
    EXPECT_TRUE(choose->CheckTimer()->isActive());
    hub.calls.clear();
  }
}

// The host may push live and record: the choices reach the new meeting; on a screen larger than
// 1920 x 1080 live push is refused, and accepting the warning ends the program instead.
TEST_F(HomeServerTest, LivePushChoicesAndTheLargeScreenWarning) {
  struct Case {
    QSize screen;
    bool acceptWarning;  // only asked on the large screen
    bool entered, pushFlow, traces;
  } cases[] = {{{1920, 1080}, false, true, true, true},
               {{2560, 1440}, false, true, false, false},
               {{2560, 1440}, true, false, false, false}};
  for (const Case& c : cases) {
    ScreenSize screenSize(c.screen.width(), c.screen.height());
    SignIn("host@demo");
    choose->SetLiveQuestion([](bool pushEnabled, bool recordEnabled, bool* push, bool* record) {
      EXPECT_TRUE(pushEnabled && recordEnabled);
      *push = *record = true;
      return true;
    });
    std::vector<int> exits;
    choose->SetExitHandler([&exits](int code) { exits.push_back(code); });
    const bool large = c.screen.width() > 1920;
    bool warned = false;
    ConfirmTitle([&]() {
      if (!large) return;
      WhenModal([&](QWidget* w) {
        warned = true;
        c.acceptWarning ? static_cast<QDialog*>(w)->accept() : static_cast<QDialog*>(w)->reject();
      });
    });
    Click("pushButton_video");
    EXPECT_EQ(warned, large);
    EXPECT_EQ(hub.calls.size(), c.entered ? 1 : 0) << c.screen.width();
    EXPECT_EQ(exits, c.acceptWarning ? std::vector<int>{0} : std::vector<int>{});
    if (c.entered) {
      EXPECT_EQ(login->GetLoginModel()->IsPushFlow(), c.pushFlow) << c.screen.width();
      EXPECT_EQ(login->GetLoginModel()->IsTraces(), c.traces) << c.screen.width();
    }
    hub.calls.clear();
  }
}

TEST_F(HomeServerTest, RoomConnectionLeavesTheHandOffWithoutThePlainPassword) {
  SignIn("host@demo");
  ConfirmTitle();
  Click("pushButton_video");
  ASSERT_EQ(hub.calls.size(), 1);
  hub.inRoom = true;
  choose->timerCheckStart();
  EXPECT_FALSE(choose->CheckTimer()->isActive());
  QSharedMemory reader("share");
  ASSERT_TRUE(reader.attach(QSharedMemory::ReadOnly)) << reader.errorString().toStdString();
  reader.lock();
  const QByteArray text(static_cast<const char*>(reader.constData()), reader.size());
  reader.unlock();
  reader.detach();
  EXPECT_TRUE(text.startsWith("-login-host@demo-enc1:")) << text.toStdString();
  EXPECT_FALSE(text.contains(kPassword));
}

TEST_F(HomeServerTest, WaitForAMeetingNotYetOpenEndsWithTheWebsocketPush) {
  SignIn("alice@demo");
  const QString code = CodeOf("产品评审");
  ASSERT_EQ(code.size(), 11);
  Type(code.mid(3));  // typed without its leading zeros
  QProcess open;
  WhenModal([&](QWidget* modal) {
    EXPECT_EQ(modal, waitWnd.get());
    // The waiting room stands until the push: open the meeting from the admin control.
    open.start(ZOVAVIR_OPEN_BIN, {code.mid(3), "--http-port", QString::number(server_->httpPort()),
                                  "--admin-key-file", server_->adminKeyFile()});
  });
  QTimer guard;  // never hang: give up waiting after 20 s
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, waitWnd.get(), &QDialog::reject);
  guard.start(20000);
  Click("pushButton_login_zovavir");  // returns when the waiting room closes
  EXPECT_TRUE(guard.isActive()) << "the push never came";
  open.waitForFinished(5000);
  EXPECT_EQ(hub.calls, QStringList({"SetStartMode 2", "SetZovavirCode " + code, "EnterRoom " + code + " 0"}));
  EXPECT_FALSE(waitWnd->isVisible());
  EXPECT_EQ(login->GetLoginModel()->GetZovavirInfo().zovavirCode, code);
  EXPECT_EQ(choose->EchoClient(), nullptr);  // one wait, one websocket, one entry
  choose->EnterRoom("{\"zovavirCode\":\"" + code + "\",\"state\":\"open\"}");
  EXPECT_EQ(hub.calls.size(), 3);
}

}  // namespace
