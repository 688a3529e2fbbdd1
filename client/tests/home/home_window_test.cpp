// The home window on its own and with its presenter against a fake server: real clicks and
// keys on the real widgets, signals caught by spies, room entries recorded by a fake hub.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "ChoosePresenter.h"
#include "ChooseWnd.h"
#include "DataBaseInterface.h"
#include "ListPlanItemWnd.h"
#include "LoginPresenter.h"
#include "QMyEdit.h"
#include "home_test_util.h"
#include "test_support.h"
#include "test_util.h"

using corvane::testing::ScreenSize;
using corvane::testing::RunModalBounded;
using corvane::testing::WhenModal;

namespace {
QString U(const char* s) {
  return QString::fromUtf8(s);
}
}  // namespace

namespace {

class HomeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wnd = std::make_unique<ChooseWnd>();
    wnd->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.get()));
  }
  QPushButton* Button(const char* name) { return wnd->findChild<QPushButton*>(name); }

  ScreenSize screen{1920, 1080};
  std::unique_ptr<ChooseWnd> wnd;
};

TEST_F(HomeWindowTest, JoinSendsTheFieldTextUnchangedAndThrottlesTheButton) {
  QSignalSpy join(wnd.get(), &ChooseWnd::joinZovavir);
  QPushButton* button = Button("pushButton_login_zovavir");
  // Before the field was touched its hint goes as it stands (the presenter refuses it).
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(join.count(), 1);
  EXPECT_EQ(join.at(0).at(0).toString(), ChooseWnd::CodeHint());
  EXPECT_FALSE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);  // a second click while disabled does nothing
  EXPECT_EQ(join.count(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
}

TEST_F(HomeWindowTest, CodeFieldEmptiesItsHintOnPressAndTakesElevenCharacters) {
  QMyEdit* edit = wnd->CodeEdit();
  EXPECT_EQ(edit->text(), ChooseWnd::CodeHint());
  EXPECT_TRUE(edit->styleSheet().contains("rgba(162, 162, 162, 1)"));
  QTest::mouseClick(edit, Qt::LeftButton);
  EXPECT_EQ(edit->text(), "");
  EXPECT_TRUE(edit->styleSheet().contains("color:rgba(01, 01, 01, 1)"));
  QTest::keyClicks(edit, "123456789012");
  EXPECT_EQ(edit->text(), "12345678901");
  // A later press keeps what was typed.
  QTest::mouseClick(edit, Qt::LeftButton);
  EXPECT_EQ(edit->text(), "12345678901");
}

TEST_F(HomeWindowTest, ReturnInTheFieldActivatesItAndPressesJoin) {
  QSignalSpy join(wnd.get(), &ChooseWnd::joinZovavir);
  QMyEdit* edit = wnd->CodeEdit();
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Return);  // first Return: the hint is cleared, join gets ""
  QTRY_COMPARE_WITH_TIMEOUT(join.count(), 1, 2000);
  EXPECT_EQ(join.at(0).at(0).toString(), "");
  QTRY_VERIFY_WITH_TIMEOUT(Button("pushButton_login_zovavir")->isEnabled(), 5000);
  QTest::keyClicks(edit, "123456");
  QTest::keyClick(edit, Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(join.count(), 2, 2000);
  EXPECT_EQ(join.at(1).at(0).toString(), "123456");
}

TEST_F(HomeWindowTest, MeetingButtonsEmitShowTheBusyBarAndComeBack) {
  struct Case {
    const char* button;
    const char* signal;
    bool busy;
  } cases[] = {{"pushButton_video", SIGNAL(videoOpen()), true},
               {"pushButton_audio", SIGNAL(audioOpen()), true}};
  for (const Case& c : cases) {
    QSignalSpy spy(wnd.get(), c.signal);
    wnd->GetUi().progressBar->hide();
    QTest::mouseClick(Button(c.button), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1) << c.button;
    EXPECT_EQ(wnd->GetUi().progressBar->isVisible(), c.busy) << c.button;
    EXPECT_FALSE(Button(c.button)->isEnabled()) << c.button;
    QTRY_VERIFY_WITH_TIMEOUT(Button(c.button)->isEnabled(), 3000);
  }
}

TEST_F(HomeWindowTest, ExecWithoutCreatePermissionSaysSoAndDisablesTheMeetingButtons) {
  FakeHttpServer server;
  server.Answer(PlanReply({}));
  UseServer(QString("127.0.0.1:%1").arg(server.port()), server.port());
  LoginPresenter presenter(nullptr, nullptr);  // no one signed in: no create right
  wnd->SetLoginPresenter(&presenter);
  wnd->hide();
  WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  RunModalBounded("the home window's run, its window rejected", [&] { wnd->exec(); });
  const Ui_ChooseWnd ui = wnd->GetUi();
  EXPECT_EQ(ui.label_tip->text(), "没有权限创建房间");
  EXPECT_FALSE(ui.pushButton_video->isEnabled());
  EXPECT_FALSE(ui.pushButton_audio->isEnabled());
  EXPECT_TRUE(ui.pushButton_arrange->isEnabled());
  EXPECT_FALSE(ui.pushButton_share->isEnabled());
  EXPECT_FALSE(ui.pushButton_share->isVisible());
  EXPECT_FALSE(ui.pushButton_faceCheck->isVisible());
}

TEST_F(HomeWindowTest, ExitQuestionEndsTheProgramOnlyWhenAccepted) {
  std::vector<int> exits;
  wnd->SetExitHandler([&exits](int code) { exits.push_back(code); });
  WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  QTest::mouseClick(Button("pushButton_exit"), Qt::LeftButton);
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(wnd->isVisible());
  WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  QTest::mouseClick(Button("pushButton_exit"), Qt::LeftButton);
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(HomeWindowTest, ClockFillsBothLabelsOnTheFirstTick) {
  EXPECT_TRUE(wnd->GetUi().label_day->text().isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(!wnd->GetUi().label_day->text().isEmpty(), 3000);
  EXPECT_TRUE(wnd->GetUi().label->text().contains("月"));
}

TEST(HomeWindowScale, WindowSizeFollowsTheLargerScreenRatio) {
  struct Case {
    int w, h, expectW, expectH;
  } cases[] = {
      {1920, 1080, 860, 720}, {3840, 2160, 1720, 1440}, {1280, 1024, 815, 682}, {1366, 768, 611, 512}};
  for (const Case& c : cases) {
    ScreenSize screen(c.w, c.h);
    ChooseWnd wnd;
    EXPECT_EQ(wnd.size(), QSize(c.expectW, c.expectH)) << c.w << "x" << c.h;
    EXPECT_EQ(wnd.GetScreenWidth(), c.w);
    EXPECT_EQ(wnd.GetScreenHeight(), c.h);
  }
}

// Every caption fits its label at every scale: no text is cut.
TEST(HomeWindowScale, NoCaptionIsClipped) {
  for (QSize size : {QSize(1920, 1080), QSize(1366, 768), QSize(2560, 1440)}) {
    ScreenSize screen(size.width(), size.height());
    ChooseWnd wnd;
    wnd.show();
    wnd.timerUpdate();
    wnd.GetUi().label_tip->setText("没有权限创建房间");
    for (QLabel* label : wnd.findChildren<QLabel*>()) {
      if (label->text().isEmpty() || !label->isVisible()) continue;
      label->ensurePolished();
      const int needed = label->fontMetrics().horizontalAdvance(label->text());
      EXPECT_LE(needed, label->contentsRect().width())
          << label->objectName().toStdString() << " at " << size.width() << "x" << size.height();
      EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height() + 2)
          << label->objectName().toStdString();
    }
  }
}

// ---------------------------------------------------------------- planned meetings (fake server)

class PlanRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseServer(QString("127.0.0.1:%1").arg(server.port()), server.port());
    DataBaseInterface::Instance().SetTimeoutMs(5000);
    // Signed in: only a user with a token asks for the planned meetings.
    server.Answer(R"({"ntspheader":{"code":200},"data":{"token":"plan-token"}})");
    QString message;
    presenter.GetLoginModel()->Login("alice", "secret", 1, message);
    ASSERT_EQ(presenter.GetLoginModel()->GetToken(), "plan-token");
    server.Answer(PlanReply({}));
    wnd = std::make_unique<ChooseWnd>();
    wnd->SetLoginPresenter(&presenter);
  }
  void Answer(const QJsonArray& items, int code = 200) {
    server.Answer(PlanReply(items, code));
    wnd->onRequestPlan();
  }
  ScreenSize screen{1920, 1080};
  FakeHttpServer server;
  LoginPresenter presenter{nullptr, nullptr};
  std::unique_ptr<ChooseWnd> wnd;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
};

TEST_F(PlanRowTest, RequestCarriesTheEnvelopeAndThePageAndStartsTheRefresh) {
  EXPECT_EQ(server.requests(), 2);  // the sign-in, then the list
  const QByteArray request = server.lastRequest();
  EXPECT_TRUE(request.startsWith("POST /duz/zovavir/ms"));
  const QJsonObject body = QJsonDocument::fromJson(request.mid(request.indexOf("\r\n\r\n") + 4)).object();
  EXPECT_EQ(body["ntspheader"].toObject()["device"].toString(), "pc");
  EXPECT_EQ(body["pageInfo"].toObject(), (QJsonObject{{"count", 10000}, {"page", 1}}));
  EXPECT_TRUE(wnd->PlanTimer()->isActive());
  EXPECT_EQ(wnd->PlanTimer()->interval(), 300000);
  EXPECT_EQ(wnd->PlanItem(), nullptr);
}

// One log-in asks for the list once: the hand-over of the signed-in presenter asked, the run of
// the window that follows asks nothing more.
TEST_F(PlanRowTest, ALogInAsksForTheListOnce) {
  ASSERT_EQ(server.requests(), 2);  // the sign-in, then the list
  WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  RunModalBounded("the home window's run, its window rejected", [&] { wnd->Run(); });
  EXPECT_EQ(server.requests(), 2);
}

// A guest waiting for a meeting has no token: the home window of that run asks nothing.
TEST_F(PlanRowTest, AGuestAsksForNoMeetingList) {
  const int before = server.requests();
  LoginPresenter guest(nullptr, nullptr);
  ChooseWnd guestWnd;
  guestWnd.SetLoginPresenter(&guest);
  guestWnd.onTimerFun();
  EXPECT_EQ(server.requests(), before);
  EXPECT_EQ(guestWnd.PlanItem(), nullptr);
}

TEST_F(PlanRowTest, RowChoiceFollowsStateThenStart) {
  const qint64 hour = 3600 * 1000;
  // A meeting in progress wins over one that starts earlier.
  Answer({PlanItem("00000000001", "早", now + hour, 0), PlanItem("00000000002", "进行", now + 2 * hour, 1)});
  ASSERT_NE(wnd->PlanItem(), nullptr);
  EXPECT_EQ(wnd->PlanItem()->GetZovavirCode(), "00000000002");
  ListPlanItemWnd* first = wnd->PlanItem();
  // The same meeting again keeps the same row.
  Answer({PlanItem("00000000002", "进行", now + 2 * hour, 1)});
  EXPECT_EQ(wnd->PlanItem(), first);
  // Of two equal starts the first wins.
  Answer({PlanItem("00000000003", "甲", now + hour, 0), PlanItem("00000000004", "乙", now + hour, 0),
          PlanItem("00000000005", "丙", now + 3 * hour, 0)});
  EXPECT_EQ(wnd->PlanItem()->GetZovavirCode(), "00000000003");
  EXPECT_TRUE(wnd->PlanItem()->isVisibleTo(wnd.get()));
  // Only ended meetings, or none at all (another account after a log-out): the row is hidden.
  Answer({PlanItem("00000000006", "结束", now, 2)});
  EXPECT_FALSE(wnd->PlanItem()->isVisibleTo(wnd.get()));
  Answer({PlanItem("00000000003", "甲", now + hour, 0)});
  ASSERT_TRUE(wnd->PlanItem()->isVisibleTo(wnd.get()));
  Answer({});
  EXPECT_FALSE(wnd->PlanItem()->isVisibleTo(wnd.get()));
  EXPECT_EQ(wnd->PlanList().size(), 0);
  // The hidden row's meeting comes back: the row is shown again.
  Answer({PlanItem("00000000003", "甲", now + hour, 0)});
  EXPECT_TRUE(wnd->PlanItem()->isVisibleTo(wnd.get()));
  // A refusal keeps list and row.
  Answer({PlanItem("00000000009", "新", now, 1)}, 401);
  EXPECT_EQ(wnd->PlanItem()->GetZovavirCode(), "00000000003");
  EXPECT_EQ(wnd->PlanList().size(), 1);
}

TEST_F(PlanRowTest, RecordsCarryDayTimesAndMarks) {
  const qint64 march3 = QDateTime(QDate(2031, 3, 3), QTime(9, 30)).toMSecsSinceEpoch();
  QJsonObject noFields{{"state", 0}, {"startTime", static_cast<double>(march3 + 1000)}};
  Answer({PlanItem("00000000011", "今天的会", now, 1, 2, 1), PlanItem("00000000012", "三月", march3, 0),
          noFields});
  ASSERT_EQ(wnd->PlanList().size(), 3);
  const PlanZovavir& today = wnd->PlanList().at(0);
  EXPECT_EQ(today.day, "今天");
  EXPECT_EQ(today.loginManner, 2);
  EXPECT_EQ(today.source, 1);
  EXPECT_EQ(today.compereName, "主持人");
  const PlanZovavir& march = wnd->PlanList().at(1);
  EXPECT_EQ(march.day, "03月03");
  EXPECT_EQ(march.start, "09:30");
  EXPECT_EQ(march.end, "10:30");
  EXPECT_EQ(march.startSeconds, march3 / 1000);
  EXPECT_EQ(wnd->PlanList().at(2).title, "");
  EXPECT_EQ(wnd->PlanList().at(2).zovavirCode, "");
  // The row of the running meeting shows both marks.
  ASSERT_NE(wnd->PlanItem(), nullptr);
  EXPECT_TRUE(wnd->PlanItem()->findChild<QLabel*>("label_face")->isVisibleTo(wnd->PlanItem()));
  EXPECT_TRUE(wnd->PlanItem()->findChild<QLabel*>("label_logo")->isVisibleTo(wnd->PlanItem()));
  EXPECT_EQ(wnd->PlanItem()->geometry(), QRect(172, 270, 506, 90));
}

TEST_F(PlanRowTest, EnterButtonJoinsThePlannedMeeting) {
  Answer({PlanItem("00000000021", "周会", now, 1)});
  wnd->show();
  QSignalSpy join(wnd.get(), &ChooseWnd::joinZovavir);
  auto* enter = wnd->PlanItem()->findChild<QPushButton*>("pushButton_interZovavir");
  ASSERT_NE(enter, nullptr);
  QTest::mouseClick(enter, Qt::LeftButton);
  ASSERT_EQ(join.count(), 1);
  EXPECT_EQ(join.at(0).at(0).toString(), "00000000021");
  EXPECT_FALSE(enter->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(enter->isEnabled(), 4000);
}

// The planned-meeting row by itself: the ID without the code's prefix and hidden for a face
// meeting, the marks, the enter button and the layout of both widths.
TEST(PlanRow, IdMarksAndEnterButtonFollowTheMeeting) {
  ScreenSize screen(1920, 1080);
  struct Case {
    const char* code;
    bool chat, face;
    int width;
    bool enter;
    const char* id;
    int idX, frameWidth;
  } cases[] = {
      {"00012345678", false, false, 326, false, "会议ID:12345678", 201, 195},
      {"00012345678", true, true, 506, true, "会议ID:12345678", 381, 375},
      {"12", false, false, 506, true, "会议ID:", 381, 375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " width " + std::to_string(c.width));
    ListPlanItemWnd row(U("周会"), U("今天"), "09:00-10:00", c.code, c.chat, c.face, 0, c.width, c.enter);
    auto* id = row.findChild<QLabel*>("label_id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->text(), U(c.id));
    EXPECT_EQ(id->isVisibleTo(&row), !c.face);
    EXPECT_EQ(id->x(), c.idX);
    EXPECT_EQ(row.findChild<QFrame*>("frame_titleRight")->width(), c.frameWidth);
    EXPECT_EQ(row.findChild<QLabel*>("label_face")->isVisibleTo(&row), c.face);
    EXPECT_EQ(row.findChild<QLabel*>("label_logo")->isVisibleTo(&row), c.chat);
    EXPECT_EQ(row.findChild<QLabel*>("label_title")->text(), U("周会"));
    EXPECT_EQ(row.GetZovavirCode(), c.code);
    auto* button = row.findChild<QPushButton*>("pushButton_interZovavir");
    EXPECT_EQ(button->isVisibleTo(&row), c.enter);
    QSignalSpy enter(&row, &ListPlanItemWnd::enterZovavir);
    button->click();
    button->click();  // disabled for 2.5 s: no second request
    ASSERT_EQ(enter.count(), 1);
    EXPECT_EQ(enter.at(0).at(1).toInt(), c.face ? 1 : 0);
  }
}

// ---------------------------------------------------------------- presenter against a fake server

class PresenterFakeServerTest : public PlanRowTest {
 protected:
  void SetUp() override {
    PlanRowTest::SetUp();
    choose = std::make_unique<ChoosePresenter>(wnd.get(), &hub);
    choose->SetLoginModel(presenter.GetLoginModel());
    wnd->show();
  }
  void Type(const QString& code) {
    QTest::mouseClick(wnd->CodeEdit(), Qt::LeftButton);
    wnd->CodeEdit()->clear();
    QTest::keyClicks(wnd->CodeEdit(), code);
  }
  void ClickJoin() {
    QTest::mouseClick(wnd->findChild<QPushButton*>("pushButton_login_zovavir"), Qt::LeftButton);
  }
  FakeHub hub;
  std::unique_ptr<ChoosePresenter> choose;
};

TEST_F(PresenterFakeServerTest, HintOrEmptyCodeIsNotSent) {
  const int before = server.requests();
  ClickJoin();  // the field still holds its hint
  EXPECT_EQ(server.requests(), before);
  EXPECT_EQ(wnd->GetUi().label_tip->text(), "请输入会议号");
  EXPECT_TRUE(hub.calls.isEmpty());
}

TEST_F(PresenterFakeServerTest, RefusalShowsTheServerTextWithoutItsMarker) {
  server.Answer(R"({"ntspheader":{"code":404,"msg":"会议不存在"}})");
  Type("123456");
  ClickJoin();
  EXPECT_EQ(wnd->GetUi().label_tip->text(), "会议不存在");
  EXPECT_EQ(choose->GetZovavirCode(), "00000123456");
  EXPECT_TRUE(hub.calls.isEmpty());
  EXPECT_TRUE(wnd->isVisible());
  EXPECT_TRUE(server.lastRequest().contains("\"zovavirCode\":\"00000123456\""));
}

// The end of a wait asks for the meeting again; when that fails the room is not entered with an
// old record, the home window comes back with the reason, and later texts enter nothing.
TEST_F(PresenterFakeServerTest, FailedSecondEntryAfterTheWaitGoesBackHome) {
  server.Answer(R"({"ntspheader":{"code":304,"msg":"wait"}})");
  Type("777");
  ClickJoin();  // no waiting window set: the slot returns at once
  EXPECT_EQ(hub.calls, QStringList({"SetStartMode 2", "SetZovavirCode 00000000777"}));
  ASSERT_NE(choose->EchoClient(), nullptr);
  EXPECT_FALSE(wnd->isVisible());
  choose->EnterRoom("{\"zovavirCode\":\"00000000888\"}");  // another meeting's text: ignored
  EXPECT_EQ(hub.calls.size(), 2);
  server.Answer(R"({"ntspheader":{"code":410,"msg":"会议已结束"}})");
  choose->EnterRoom("{\"zovavirCode\":\"00000000777\",\"state\":\"open\"}");
  EXPECT_EQ(hub.calls.last(), "SetStartMode 0");
  EXPECT_EQ(wnd->GetUi().label_tip->text(), "会议已结束");
  EXPECT_TRUE(wnd->isVisible());
  EXPECT_EQ(choose->EchoClient(), nullptr);
  const int requests = server.requests();
  choose->EnterRoom("{\"zovavirCode\":\"00000000777\"}");
  EXPECT_EQ(server.requests(), requests);
  EXPECT_FALSE(hub.calls.join(" ").contains("EnterRoom "));
}

TEST_F(PresenterFakeServerTest, NoRoomAfterElevenChecksAsksOnceAndStops) {
  server.Answer(R"({"ntspheader":{"code":200},"data":{"zovavir":{"zovavirCode":"00000000031"},)"
                R"("user":{"id":5},"server":{"host":"127.0.0.1","port":"9000"}}})");
  Type("31");
  ClickJoin();
  ASSERT_EQ(hub.calls, QStringList({"EnterRoom 00000000031 0"}));
  ASSERT_TRUE(choose->CheckTimer()->isActive());
  EXPECT_EQ(choose->CheckTimer()->interval(), 3000);
  for (int i = 0; i < 10; ++i)
    choose->timerCheckStart();
  EXPECT_TRUE(choose->CheckTimer()->isActive());
  choose->timerCheckStart();
  EXPECT_EQ(choose->CheckCount(), 11);
  EXPECT_FALSE(choose->CheckTimer()->isActive());
}

}  // namespace
