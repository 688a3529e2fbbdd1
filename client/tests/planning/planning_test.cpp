// The planning windows. Against a real zovavir-server with its demo accounts: the arrangement
// window opened from the home window, a planned meeting created on the server's arrangement
// page (driven through the page itself), listed in the window and in the home window, renamed,
// deleted, and joined from its row. Without a server: the title dialog, the invitation window's
// clipboard text and mail address (caught by a URL handler), and the recent-meetings popup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrlQuery>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <vector>

#include "ChoosePresenter.h"
#include "ChooseWnd.h"
#include "DataBaseInterface.h"
#include "HistoryRecorder.h"
#include "HtmlWnd.h"
#include "InviteWnd.h"
#include "ListPlanItemWnd.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "LoginWnd.h"
#include "MeettingPlan.h"
#include "QMyEdit.h"
#include "QtLineHistoricalRecodeClass.h"
#include "ScreenScale.h"
#include "TInteractObj.h"
#include "WaitWnd.h"
#include "ZovavirTheme.h"
#include "home_test_util.h"
#include "server_fixture.h"
#include "test_support.h"

namespace {

// Used twice, to start the server and to sign in during SetUp; the two have to agree or no test of
// the suite gets past its SetUp.
const char kPassword[] = "plan-demo-1";

// Saves a picture of the window when CORVANE_SCREEN_DIR is set and otherwise returns at once,
// without the delay. The directory has to exist already, and a picture that cannot be saved does
// not fail the test.
void Shoot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("CORVANE_SCREEN_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(100);
  w->grab().save(QDir(QString::fromUtf8(dir)).filePath(name + ".png"));
}

// Catches the addresses the program hands to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // The handler is found by the name of the slot, so "open" here and the slot below have to stay
  // the same. Handlers hold for the whole process: while a catcher lives, no mail program or
  // browser is started for these schemes.
  UrlCatcher() {
    for (const char* scheme : {"mailto", "http", "https"})
      QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  // Without this QDesktopServices would go on calling a destroyed object when a later test opens
  // an address.
  ~UrlCatcher() override {
    for (const char* scheme : {"mailto", "http", "https"})
      QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// Runs JavaScript on the page and waits for its result.
QVariant Js(QWebEngineView* view, const QString& script) {
  QVariant result;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  // The page's answer comes through the event loop, so it has to run here. After ten seconds
  // without one the result stays an invalid QVariant, which reads as false or as an empty string,
  // and callers that poll simply ask again.
  WaitFor([&] { return done; }, 10000);
  return result;
}

// Each test gets a freshly built, signed-in home window, but the server and its store are shared
// by the suite. A meeting that one test creates is therefore there for the next unless the test
// deletes it.
class PlanningServerTest : public DemoServerTest {
 protected:
  static void SetUpTestSuite() {
    corvane::ui::InstallFontSubstitutes();
    StartDemoServer(kPassword);
  }
  void SetUp() override {
    DemoServerTest::SetUp();
    // A failed ASSERT in the base only leaves the base's function, so it has to be asked for here;
    // going on would sign in to a server that is not there.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(BuildSignedInHome("host@demo", kPassword, &hub, login, wnd, choose, waitWnd));
    // The blanks around the address are deliberate: the tests load pages from it, so the window
    // has to cope with them.
    wnd->SetZovavirArrangeUrl(QString("  http://127.0.0.1:%1/arrange/index.html ").arg(server_->httpPort()));
    wnd->SetLoginPresenter(login.get());
    wnd->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.get()));
    // Borrowed from the home window and not deleted by the fixture.
    plan = wnd->ZovavirPlanWnd();
    ASSERT_NE(plan, nullptr);
  }
  void TearDown() override {
    // TearDown runs after a failed SetUp too, when plan may still be null.
    if (plan) plan->hide();
  }
  // The row widget of the meeting titled `title`, or null.
  ListPlanItemWnd* Row(const QString& title) {
    // Groups are the top-level items and meetings their children. The row is looked up anew each
    // time because a refresh can rebuild the rows, so a pointer kept from before may be stale.
    // With equal titles the first one is returned.
    for (int g = 0; g < plan->Tree()->topLevelItemCount(); ++g) {
      QTreeWidgetItem* group = plan->Tree()->topLevelItem(g);
      for (int i = 0; i < group->childCount(); ++i) {
        auto* row = qobject_cast<ListPlanItemWnd*>(plan->Tree()->itemWidget(group->child(i), 0));
        if (row && row->findChild<QLabel*>("label_title")->text() == title) return row;
      }
    }
    return nullptr;
  }
  void ClickRow(const QString& title) {
    ListPlanItemWnd* row = Row(title);
    ASSERT_NE(row, nullptr) << title.toStdString();
    // The click goes to the tree's viewport, whose coordinates the row's geometry is in, so it
    // takes the same way as a user's click. The row has to be scrolled into view for it to land.
    QTest::mouseClick(plan->Tree()->viewport(), Qt::LeftButton, {}, row->geometry().center());
    ASSERT_EQ(plan->SelectedRow(), row);
  }
  // Opens the arrangement window from the home window and selects the meeting in progress.
  void OpenAndSelectTheRunningMeeting() {
    QTest::mouseClick(wnd->GetUi().pushButton_arrange, Qt::LeftButton);
    QString running;
    // State 1 marks the meeting in progress. Its title is taken from the data and not written
    // here, so the test does not depend on what the demo calls it.
    for (const PlanZovavir& p : plan->Plans())
      if (p.state == 1) running = p.title;
    ASSERT_FALSE(running.isEmpty());
    ClickRow(running);
  }
  // Marks the page now shown, so that WaitForPage waits for the next one.
  void MarkOldPage() {
    // The mark sits on the page's window object, which a newly loaded document does not inherit.
    // Without it WaitForPage could be satisfied by the old page, which already has its bridge,
    // before the new load has begun.
    if (View()) Js(View(), "window.oldPage = true; true");
  }
  QWebEngineView* View() {
    // Null until the arrangement page has been made, which is why MarkOldPage asks first.
    return plan->Page() ? qobject_cast<QWebEngineView*>(plan->Page()->Widget()) : nullptr;
  }
  // Waits until the page has loaded and its channel has handed it the bridge object.
  void WaitForPage(const QString& expectTitle = QString()) {
    QWebEngineView* view = View();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor(
        [&] {
          // The typeof test comes before the comparison because naming an undeclared variable
          // would throw in the script. A script that fails or gets no answer reads as false, and
          // the wait goes on.
          return Js(view, "window.oldPage === undefined && typeof bridge !== 'undefined' && bridge !== null")
              .toBool();
        },
        20000))
        << view->url().toString().toStdString();
    // The title is waited for separately, since the bridge being there does not mean that the
    // field is filled.
    if (!expectTitle.isEmpty()) {
      ASSERT_TRUE(WaitFor([&] {
        return Js(view, "document.getElementById('title').value").toString() == expectTitle;
      })) << view->url().toString().toStdString()
          << " " << Js(view, "document.getElementById('title').value").toString().toStdString();
    }
  }
  bool HomeLists(const QString& title) {
    // Makes the home window fetch its own list, so the answer does not lean on what the
    // arrangement window shows.
    wnd->onRequestPlan();
    for (const PlanZovavir& p : wnd->PlanList())
      if (p.title == title) return true;
    return false;
  }

  // The order of the members counts: they are destroyed from the bottom up, so the hub, whose
  // address is handed out in SetUp, goes last.
  FakeHub hub;
  std::unique_ptr<LoginPresenter> login;
  std::unique_ptr<WaitWnd> waitWnd;
  std::unique_ptr<ChooseWnd> wnd;
  std::unique_ptr<ChoosePresenter> choose;
  MeettingPlan* plan = nullptr;
};

// One pass through a meeting's life, each step building on the one before: the meeting created is
// the one renamed, and the renamed one is deleted. At the end the shared store is as it was.
TEST_F(PlanningServerTest, CreateRenameAndDeleteThroughTheArrangementPage) {
  QTest::mouseClick(wnd->GetUi().pushButton_arrange, Qt::LeftButton);
  ASSERT_TRUE(plan->isVisible());
  EXPECT_FALSE(wnd->isVisible());
  ASSERT_FALSE(plan->Plans().isEmpty());
  EXPECT_NE(plan->SelectedRow(), nullptr);  // the running meeting is chosen on opening
  EXPECT_EQ(plan->Pages()->currentIndex(), 0);

  // Create: the page carries the token, saves into the server's store and sends the window back.
  QTest::mouseClick(plan->findChild<QPushButton*>("pushButton_create"), Qt::LeftButton);
  EXPECT_EQ(plan->Pages()->currentIndex(), 1);
  EXPECT_EQ(plan->findChild<QLabel*>("label_createtitle")->text(), "新建会议安排");
  WaitForPage();
  QWebEngineView* view = View();
  EXPECT_EQ(QUrlQuery(view->url()).queryItemValue("token"), login->GetLoginModel()->GetToken());
  Shoot(plan, "arrangement_create_page");
  const QDateTime start = QDateTime::currentDateTime().addDays(2);
  Js(view, QString("document.getElementById('title').value = '架构评审';"
                   "document.getElementById('start').value = '%1';"
                   "document.getElementById('end').value = '%2';"
                   "document.getElementById('save').click(); true")
               .arg(start.toString("yyyy-MM-ddThh:mm"), start.addSecs(3600).toString("yyyy-MM-ddThh:mm")));
  // Both conditions are needed: the list page being in front does not by itself show that the new
  // meeting is in it. On failure the page's own tip tells why it did not save.
  ASSERT_TRUE(WaitFor([&] { return plan->Pages()->currentIndex() == 0 && Row("架构评审"); }, 15000))
      << Js(view, "document.getElementById('tip').textContent").toString().toStdString();
  EXPECT_TRUE(HomeLists("架构评审"));
  // Selects the new meeting explicitly, because the checks below read the panel of the selected
  // row.
  ClickRow("架构评审");
  EXPECT_EQ(plan->findChild<QLabel*>("label_info_title")->text(), "架构评审");
  EXPECT_TRUE(plan->findChild<QToolButton*>("toolButton_edit")->isVisible());
  EXPECT_FALSE(plan->findChild<QToolButton*>("toolButton_inter")->isVisible());  // two days ahead
  Shoot(plan, "arrangement_window");

  // Edit: the page is prefilled from the server, the new title lands in the store.
  const QString code = plan->SelectedRow()->GetZovavirCode();
  // The same web view is used for the next page, so only the mark tells the old document from the
  // new one.
  MarkOldPage();
  QTest::mouseClick(plan->findChild<QToolButton*>("toolButton_edit"), Qt::LeftButton);
  EXPECT_EQ(plan->findChild<QLabel*>("label_createtitle")->text(), "修改会议安排");
  WaitForPage("架构评审");
  EXPECT_EQ(QUrlQuery(view->url()).queryItemValue("mc"), code);
  Js(view,
     "document.getElementById('title').value = '架构终审'; document.getElementById('save').click(); true");
  ASSERT_TRUE(WaitFor([&] { return plan->Pages()->currentIndex() == 0 && Row("架构终审"); }, 15000));
  // The old title has to be gone as well, or the edit would have made a second meeting instead of
  // changing the first.
  EXPECT_EQ(Row("架构评审"), nullptr);
  EXPECT_TRUE(HomeLists("架构终审"));

  // Cancel on the page returns to the list without a reload.
  MarkOldPage();
  QTest::mouseClick(plan->findChild<QPushButton*>("pushButton_create"), Qt::LeftButton);
  WaitForPage();
  Js(view, "document.getElementById('cancel').click(); true");
  ASSERT_TRUE(WaitFor([&] { return plan->Pages()->currentIndex() == 0; }));

  // Delete the chosen meeting.
  ClickRow("架构终审");
  QTest::mouseClick(plan->findChild<QToolButton*>("toolButton_del"), Qt::LeftButton);
  // The button is off while the request is under way, so a second click cannot send the delete
  // twice. It comes back once the answer has been handled.
  EXPECT_FALSE(plan->findChild<QToolButton*>("toolButton_del")->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return Row("架构终审") == nullptr; }));
  EXPECT_TRUE(plan->findChild<QToolButton*>("toolButton_del")->isEnabled());
  EXPECT_FALSE(HomeLists("架构终审"));

  // The close button gives the home window back.
  QTest::mouseClick(plan->findChild<QPushButton*>("pushButton_close"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !plan->isVisible(); }));
  EXPECT_TRUE(wnd->isVisible());
  // A closed window must not go on asking the server for its list.
  EXPECT_FALSE(plan->RefreshTimer()->isActive());
}

TEST_F(PlanningServerTest, StartingTheRunningMeetingEntersIt) {
  OpenAndSelectTheRunningMeeting();
  if (HasFatalFailure()) return;
  auto* start = plan->findChild<QToolButton*>("toolButton_inter");
  ASSERT_TRUE(start->isVisible());
  const QString code = plan->SelectedRow()->GetZovavirCode();
  QTest::mouseClick(start, Qt::LeftButton);
  // The join goes on after the click has returned, so the hub's record is waited for. On failure
  // the home window's tip shows what it told the user.
  ASSERT_TRUE(WaitFor([&] { return !hub.calls.isEmpty(); })) << wnd->GetUi().label_tip->text().toStdString();
  EXPECT_TRUE(hub.calls.at(0).startsWith("EnterRoom " + code)) << hub.calls.at(0).toStdString();
  EXPECT_FALSE(plan->isVisible());
}

// The home window's run, as the hub runs it after a log-in: hidden for the arrangement window it
// waits; that window closed gives it back and it runs again, modal; a meeting started from that
// window ends the run with the home window off screen and nothing left modal in front of the
// meeting.
TEST_F(PlanningServerTest, TheHomeRunWaitsForTheArrangementWindowAndEndsWithItsMeeting) {
  // SetUp has shown the window already; it is hidden so that Run itself has to bring it up, modal.
  wnd->hide();
  auto homeModal = [&] { return wnd->isVisible() && QApplication::activeModalWidget() == wnd.get(); };
  auto arranging = [&] { return plan->isVisible() && !wnd->isVisible(); };
  bool started = false;
  QStringList modalAfterStart;
  struct Step {
    const char* what;
    std::function<bool()> when;
    std::function<void()> act;
  };
  // Each step pairs the state to wait for with the action that leads to the next one. Run blocks,
  // so the timer below plays the user: home window, arrangement window, closed, home window again,
  // arrangement window again, start.
  const std::vector<Step> steps = {
      {"the home window runs, modal", homeModal, [&] { OpenAndSelectTheRunningMeeting(); }},
      {"the arrangement window stands in for it", arranging,
       [&] { QTest::mouseClick(plan->findChild<QPushButton*>("pushButton_close"), Qt::LeftButton); }},
      {"closed: the home window runs again, modal", homeModal, [&] { OpenAndSelectTheRunningMeeting(); }},
      {"the arrangement window again", arranging,
       [&] {
         started = true;
         QTest::mouseClick(plan->findChild<QToolButton*>("toolButton_inter"), Qt::LeftButton);
       }},
  };
  size_t next = 0;
  bool busy = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // An action can run the event loop itself, and the timer would then fire in the middle of it.
    // The flag keeps a second step from starting inside the first.
    if (busy) return;
    busy = true;
    if (started) {
      // In the meeting nothing of the home window may hold the input.
      if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        // A dialog found here is noted for the check at the end and also rejected, so that a
        // failing run can still finish. The started flag is set before the click, so one that
        // appears during the click is caught too.
        modalAfterStart << modal->objectName();
        modal->reject();
      }
    } else if (next < steps.size() && steps[next].when()) {
      steps[next++].act();
    }
    busy = false;
  });
  QTimer limit;  // a run that never ends is taken down, so that the failure can be told
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] {
    poll.stop();
    plan->hide();
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
    wnd->hide();
  });
  poll.start(10);
  limit.start(60000);
  wnd->Run();
  // Has to be read before limit.stop(): the single-shot timer is inactive at this point only if it
  // has fired.
  const bool timedOut = !limit.isActive();
  poll.stop();
  limit.stop();
  // The text after the assertion is built only when it fails, and then next is a valid index, so
  // reading steps[next] stays in range.
  ASSERT_EQ(next, steps.size()) << "the run ended before: " << steps[next].what;
  EXPECT_FALSE(timedOut) << "the run did not end after the meeting was started";
  ASSERT_FALSE(hub.calls.isEmpty()) << wnd->GetUi().label_tip->text().toStdString();
  EXPECT_TRUE(hub.calls.at(0).startsWith("EnterRoom ")) << hub.calls.at(0).toStdString();
  EXPECT_TRUE(modalAfterStart.isEmpty()) << modalAfterStart.join(", ").toStdString();
  EXPECT_FALSE(wnd->isVisible());
  EXPECT_FALSE(plan->isVisible());
}

// The start button of the arrangement window: the home window's refresh on `closed` may rebuild
// the rows (here: the list reopened, which drops the selection) and the join still names the
// meeting; a meeting that needs a face sign-in opens the face check instead of joining.
TEST_F(PlanningServerTest, StartingSurvivesARefreshAndAFaceMeetingAsksForTheFace) {
  OpenAndSelectTheRunningMeeting();
  if (HasFatalFailure()) return;
  const QString code = plan->SelectedRow()->GetZovavirCode();
  QStringList joined;
  QObject::connect(plan, &MeettingPlan::joinZovavir, plan, [&](QString c) { joined << c; });
  // Stands in for the home window's refresh: reopening the list while closed is being sent drops
  // the selection. The code to join must have been taken before that, or the signal would carry
  // nothing.
  auto refresh = QObject::connect(plan, &MeettingPlan::closed, plan,
                                  [&] { plan->onInitZovavirPlan(login->GetLoginModel()->GetToken()); });
  plan->onJoinZovavirClicked();
  // The second half needs its selection to stay, so the refresh is taken off again.
  QObject::disconnect(refresh);
  EXPECT_EQ(joined, QStringList{code});

  // Starting the first meeting closed the arrangement window, so it is opened again from the home
  // window.
  QTest::mouseClick(wnd->GetUi().pushButton_arrange, Qt::LeftButton);
  joined.clear();
  ClickRow(QString::fromUtf8("季度总结"));
  ASSERT_TRUE(plan->SelectedRow()->GetNeedFace());
  plan->onJoinZovavirClicked();
  QWidget* face = plan->findChild<QWidget*>("FaceCheckVideoWnd");
  ASSERT_NE(face, nullptr) << "no face window was made";
  EXPECT_TRUE(face->isVisible());
  EXPECT_TRUE(joined.isEmpty());
  EXPECT_TRUE(plan->isVisible());
  face->hide();
}

TEST(PlanningWindows, TitleDialogSendsOnlyAConfirmedTitle) {
  ZovavirTheme theme;
  QStringList sent;
  QObject::connect(&theme, &ZovavirTheme::SendTheme, [&](const QString& t) { sent << t; });
  theme.onInitWnd("一个很长的显示名字啊");
  EXPECT_EQ(theme.ThemeEdit()->text(), "一个很长的显示名字啊");  // cut at 10 characters
  theme.onInitWnd("主持人");
  theme.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&theme));
  Shoot(&theme, "title_dialog");
  theme.ThemeEdit()->selectAll();
  QTest::keyClick(theme.ThemeEdit(), Qt::Key_Backspace);
  EXPECT_FALSE(theme.OkButton()->isEnabled());
  EXPECT_EQ(theme.ThemeEdit()->placeholderText(), "请输入会议主题");
  // Calls the slot directly, past the disabled button: the slot itself has to refuse an empty
  // title too.
  theme.onOkClicked(false);
  EXPECT_TRUE(sent.isEmpty());
  for (const QString& ch : {QString("周"), QString("会")}) {
    // These characters have no Qt key code, so the event has key 0 and carries the character as
    // its text, which is what the line edit inserts.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
    QApplication::sendEvent(theme.ThemeEdit(), &press);
  }
  EXPECT_TRUE(theme.OkButton()->isEnabled());
  QTest::mouseClick(theme.OkButton(), Qt::LeftButton);
  // A single entry also shows that the refused attempt and the typing sent nothing.
  EXPECT_EQ(sent, QStringList{"周会"});
  EXPECT_FALSE(theme.isVisible());
}

TEST(PlanningWindows, InvitationCopiesTheTextAndMailsAnEscapedLink) {
  // The invitation link is built from the configured host, so the address expected below depends
  // on this line.
  UseServer("127.0.0.1:18080");
  // Has to be there before the mail button is clicked, or the address would go to the desktop's
  // real mail program.
  UrlCatcher catcher;
  InviteWnd invite;
  QList<bool> mailing;
  QObject::connect(&invite, &InviteWnd::sendMail, [&](bool b) { mailing << b; });
  invite.SetZovavirInfo("00012345678");
  // The code set with the meeting's information stays in force: the link and text expected below
  // still name 00012345678.
  invite.SetZovavirCode("ignored");
  invite.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&invite));
  Shoot(&invite, "invitation_window");
  const QString link = "http://127.0.0.1:18080/duzUserRAndl/page/invokeClient.html?mc=00012345678";
  QTest::mouseClick(invite.findChild<QPushButton*>("pushButton_copy"), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(),
            "邀请您加入Halvane会议会议号:00012345678请点击以下连接入会" + link);
  EXPECT_TRUE(invite.isVisible());

  QTest::mouseClick(invite.findChild<QPushButton*>("pushButton_sendMail"), Qt::LeftButton);
  ASSERT_EQ(catcher.urls.size(), 1);
  const QUrl mail = catcher.urls.at(0);
  EXPECT_EQ(mail.scheme(), "mailto");
  const QUrlQuery query(mail);
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "邀请你加入会议");
  // Decoding the body has to give back exactly the copied text, link included, so nothing is lost
  // in the escaping.
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), QApplication::clipboard()->text());
  EXPECT_FALSE(invite.isVisible());
  ASSERT_TRUE(WaitFor([&] { return mailing.size() == 2; }));
  EXPECT_EQ(mailing, (QList<bool>{true, false}));

  // A code that tries to add mail fields or leave the link stays inside its own values.
  invite.SetZovavirInfo("1&cc=x@y\"><a href=\"file:///etc");
  QTest::mouseClick(invite.findChild<QPushButton*>("pushButton_sendMail"), Qt::LeftButton);
  ASSERT_EQ(catcher.urls.size(), 2);
  const QUrlQuery evil(catcher.urls.at(1));
  EXPECT_FALSE(evil.hasQueryItem("cc"));
  EXPECT_EQ(evil.queryItems().size(), 2);
  const QString rich = invite.findChild<QLabel*>("label_link")->text();
  EXPECT_FALSE(rich.contains("file:///etc\"")) << rich.toStdString();
  EXPECT_EQ(InviteWnd::InviteLink("http://h/", "a&b").query(QUrl::FullyEncoded), "mc=a%26b");
}

TEST(PlanningWindows, RecentMeetingsPopupListsClearsAndChooses) {
  // The recorder is shared by the whole program, so entries left by earlier tests are cleared
  // first.
  HistoryRecorder::Instance()->Save({});
  HistoryRecorder::Instance()->AddMeeting("00011111111", "周会");
  HistoryRecorder::Instance()->AddMeeting("00033333333", "评审");
  HistoryRecorder::Instance()->AddMeeting("00022222222", "");
  QWidget owner;
  QtLineHistoricalRecodeClass popup(&owner);
  QStringList chosen;
  QObject::connect(&popup, &QtLineHistoricalRecodeClass::selectZovavir,
                   [&](const QString& c) { chosen << c; });
  popup.initHistorialList(341);
  popup.resize(341, 42 * 3 + 60);
  ASSERT_EQ(popup.List()->count(), 3);
  QStringList codes;
  for (int i = 0; i < 3; ++i)
    codes << static_cast<HistoryRecodeItemWnd*>(popup.List()->itemWidget(popup.List()->item(i)))
                 ->GetZovavirCode();
  // Neither the order of adding (1, 3, 2) nor its reverse: the codes run from the largest down.
  // The leading zeros are gone as well, 00033333333 being given as 33333333.
  EXPECT_EQ(codes, (QStringList{"33333333", "22222222", "11111111"}));
  popup.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
  Shoot(&popup, "recent_meetings_popup");
  popup.List()->setCurrentRow(1);
  EXPECT_EQ(chosen, QStringList{"22222222"});
  // Setting the row that is already current must not report the meeting a second time.
  popup.List()->setCurrentRow(1);
  EXPECT_EQ(chosen.size(), 1);
  popup.initHistorialList(341);  // filled once
  EXPECT_EQ(popup.List()->count(), 3);
  QTest::mouseClick(popup.findChild<QPushButton*>("pushButton_clean"), Qt::LeftButton);
  EXPECT_EQ(popup.List()->count(), 0);
  // Emptying the list also takes away its current row, which must not be passed on as a choice.
  EXPECT_EQ(chosen.size(), 1);
  HistoryRecorder::List left;
  // Reads the store back, because the button has to clear the saved history and not only the rows
  // on screen.
  HistoryRecorder::Instance()->Load(left);
  EXPECT_TRUE(left.isEmpty());
}

TEST(PlanningWindows, HomeAndLogInWindowsOfferTheirRecentMeetings) {
  HistoryRecorder::Instance()->Save({});
  HistoryRecorder::Instance()->AddMeeting("00012345678", "周会");
  HistoryRecorder::Instance()->AddMeeting("00087654321", "评审");
  {
    ChooseWnd home;
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));
    QTest::mouseClick(home.findChild<QToolButton*>("toolButton_history"), Qt::LeftButton);
    QtLineHistoricalRecodeClass* popup = home.HistoryWnd();
    ASSERT_TRUE(popup->isVisible());
    // The height follows the number of entries and the screen's scale: two rows give 42 * 2 + 60 =
    // 144, which a factor of 1.25 makes 180. The fraction is cut off, not rounded, so the cast has
    // to stay the same as in the window.
    EXPECT_EQ(popup->height(),
              static_cast<int>((42 * 2 + 60) *
                               corvane::ui::ScreenScale::Primary(corvane::ui::ScreenScale::kLarger).fx()));
    ASSERT_EQ(popup->List()->count(), 2);
    popup->List()->setCurrentRow(1);  // the smaller code is the second row
    EXPECT_EQ(home.CodeEdit()->text(), "12345678");
    EXPECT_FALSE(popup->isVisible());

    HtmlWnd html;
    home.SetHtmlWnd(&html);
    EXPECT_EQ(html.windowTitle(), "选择房间");
    // Handing the page window over sets its title but must not open it.
    EXPECT_FALSE(html.isVisible());
  }
  LoginWnd login;
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  QTest::mouseClick(login.findChild<QToolButton*>("toolButton_history"), Qt::LeftButton);
  auto* popup = login.findChild<QtLineHistoricalRecodeClass*>();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->isVisible());
  ASSERT_EQ(popup->List()->count(), 2);
  popup->List()->setCurrentRow(0);
  EXPECT_EQ(login.GetUi().pZovavirCodeEdit->text(), "87654321");
  EXPECT_FALSE(popup->isVisible());
}

TEST(PlanningWindows, BridgeObjectEchoesThePageAndKeepsItsProperties) {
  TInteractObj bridge;
  QList<bool> got;
  QObject::connect(&bridge, &TInteractObj::SigReceivedMessFromJS, [&](bool b) { got << b; });
  int changes = 0;
  QObject::connect(&bridge, &TInteractObj::sig_nameChanged, [&] { ++changes; });
  bridge.setProperty("username", "甲");
  EXPECT_EQ(bridge.property("username").toString(), "甲");
  // Writing the property stores the value without sending sig_nameChanged, so nobody can count on
  // that signal to hear of it.
  EXPECT_EQ(changes, 0);
  bridge.sendMessage(true);
  bridge.sendMessage(false);
  EXPECT_EQ(got, (QList<bool>{true, false}));
}

TEST(PlanningWindows, ButtonRulesAndPageAddresses) {
  // The first number decides only in state 0: at 600 the meeting can be started, at 601 it can be
  // edited or deleted, and at 0 it can only be deleted. In state 1 start is offered even at -5,
  // and in state 2 only delete is left.
  struct Case {
    qint64 d;
    int state;
    bool start, edit, del;
  } cases[] = {{600, 0, true, false, false}, {601, 0, false, true, true}, {0, 0, false, false, true},
               {-5, 1, true, false, false},  {-5, 2, false, false, true}, {300, 2, false, false, true}};
  for (const Case& c : cases) {
    const MeettingPlan::Buttons b = MeettingPlan::ButtonsFor(c.d, c.state);
    EXPECT_EQ(b.start, c.start) << c.d << " " << c.state;
    EXPECT_EQ(b.edit, c.edit) << c.d << " " << c.state;
    EXPECT_EQ(b.del, c.del) << c.d << " " << c.state;
  }
  // The query already in the address is kept. The & in the token has to be escaped, or "k" would
  // become a parameter of its own and the token would arrive as "t". An empty code adds no mc at
  // all.
  const QUrl edit = MeettingPlan::PageUrl("http://h:1/arrange/index.html?x=1", "t&k=v", "001");
  const QUrlQuery q(edit);
  EXPECT_EQ(q.queryItemValue("x"), "1");
  EXPECT_EQ(q.queryItemValue("token", QUrl::FullyDecoded), "t&k=v");
  EXPECT_FALSE(q.hasQueryItem("k"));
  EXPECT_EQ(q.queryItemValue("mc"), "001");
  EXPECT_FALSE(QUrlQuery(MeettingPlan::PageUrl("http://h/a", "t", "")).hasQueryItem("mc"));
}

// The page area of tests that need no web engine: remembers what it was asked to load.
class FakePage : public ArrangePage {
 public:
  // The widget belongs to its Qt parent, so this class does not delete it.
  explicit FakePage(QWidget* parent) : m_widget(new QWidget(parent)) {}
  QWidget* Widget() override { return m_widget; }
  void Load(const QUrl& url) override { loaded << url; }
  // Static because the window makes its page through the factory and the test never holds that
  // object. The list is not emptied between tests.
  static QList<QUrl> loaded;

 private:
  QWidget* m_widget;
};
QList<QUrl> FakePage::loaded;

TEST(PlanningFakeServer, PageMessagesAndFailedRequestsKeepTheList) {
  FakeHttpServer server;
  UseServer(QString("127.0.0.1:%1").arg(server.port()));
  DataBaseInterface::Instance().SetTimeoutMs(15000);
  const qint64 tomorrow = QDateTime::currentMSecsSinceEpoch() + 86400 * 1000;
  server.Answer(PlanReply(QJsonArray{PlanItem("00011112222", "甲会", tomorrow, 0),
                                     PlanItem("00033334444", "乙会", tomorrow + 3600 * 1000, 0)}));
  // The factory holds for the whole program, so it is set before the window asks for a page and
  // put back at the end of the test.
  MeettingPlan::SetPageFactory(
      [](QWidget* parent, TInteractObj*) { return std::make_unique<FakePage>(parent); });
  MeettingPlan plan;
  // This address is never fetched: the fake page only records it.
  plan.SetArrangeUrl("http://127.0.0.1:1/arrange/index.html");
  plan.SetToken("tok");
  plan.onInitZovavirPlan("tok");
  ASSERT_EQ(plan.Plans().size(), 2);
  ASSERT_NE(plan.SelectedRow(), nullptr);
  const QString chosen = plan.SelectedRow()->GetZovavirCode();
  EXPECT_EQ(chosen, "00011112222");  // the first future meeting

  // The page's messages: back without a reload, back with one.
  QTest::mouseClick(plan.findChild<QPushButton*>("pushButton_create"), Qt::LeftButton);
  ASSERT_EQ(FakePage::loaded.size(), 1);
  EXPECT_EQ(QUrlQuery(FakePage::loaded.at(0)).queryItemValue("token"), "tok");
  int requests = server.requests();
  plan.Bridge()->sendMessage(false);
  EXPECT_EQ(plan.Pages()->currentIndex(), 0);
  // A false from the page means that nothing was saved, so the window goes back without asking the
  // server; a true costs exactly one request for the list.
  EXPECT_EQ(server.requests(), requests);
  plan.Bridge()->sendMessage(true);
  EXPECT_EQ(server.requests(), requests + 1);
  EXPECT_TRUE(server.lastRequest().contains("/duz/zovavir/ms"));

  // A delete refused by the server, and one that gets no answer, leave the meeting listed.
  auto* del = plan.findChild<QToolButton*>("toolButton_del");
  ASSERT_FALSE(del->isHidden());
  // The refusal is in the JSON only: the HTTP status is still 200, so the window has to look at
  // the code in the body.
  server.Answer(R"({"ntspheader":{"code":500,"msg":"x"}})");
  QTest::mouseClick(del, Qt::LeftButton);
  EXPECT_FALSE(del->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return del->isEnabled(); }, 5000));
  EXPECT_TRUE(server.lastRequest().contains("\"zovavirCode\":\"00011112222\""));
  server.Silent();
  // The silent server never answers, so the request ends by its time limit. With 300 ms that
  // happens well within the five seconds waited for below.
  DataBaseInterface::Instance().SetTimeoutMs(300);
  QTest::mouseClick(del, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return del->isEnabled(); }, 5000));
  // Calls the refresh directly instead of waiting for its timer. An unanswered request must not be
  // taken for an empty list.
  plan.onTimerFun();  // a refresh without an answer keeps the list
  EXPECT_EQ(plan.Plans().size(), 2);
  EXPECT_EQ(plan.ShownCode(), chosen);
  DataBaseInterface::Instance().SetTimeoutMs(15000);
  MeettingPlan::SetPageFactory(nullptr);
}

TEST(PlanningFakeServer, GroupsFollowTheListOrderAndChatBookingsHaveTheirPanel) {
  FakeHttpServer server;
  UseServer(QString("127.0.0.1:%1").arg(server.port()));
  const qint64 day = 86400 * 1000;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  QJsonObject member = PlanItem("00055556666", "丙会", now + 2 * day, 0);
  QJsonArray members;
  for (int i = 0; i < 7; ++i)
    members.append(
        QJsonObject{{"id", QString::number(i)}, {"name", QString("成员%1").arg(i)}, {"header", ""}});
  member["associationInfo"] = members;
  // The second meeting is a day later than its neighbours. The list is not sorted, and a new group
  // begins where the day changes, so the first day gets two groups and the tree three.
  server.Answer(PlanReply(QJsonArray{PlanItem("00011112222", "甲会", now + day, 0), member,
                                     PlanItem("00033334444", "乙会", now + day + 60000, 0, 0, 1)}));
  MeettingPlan plan;
  plan.onInitZovavirPlan("tok");
  plan.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plan));
  QTreeWidget* tree = plan.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  const QString first = "  " + QDateTime::fromMSecsSinceEpoch(now + day).toString("MM月dd");
  EXPECT_EQ(tree->topLevelItem(0)->text(0), first);
  EXPECT_EQ(tree->topLevelItem(2)->text(0), first);
  EXPECT_NE(tree->topLevelItem(1)->text(0), first);

  // Seven participants: counted, five shown.
  auto* row = qobject_cast<ListPlanItemWnd*>(tree->itemWidget(tree->topLevelItem(1)->child(0), 0));
  // Clicks the middle of the item's own rectangle, as a user would, so that the selection runs
  // through the tree's normal handling.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->topLevelItem(1)->child(0)).center());
  ASSERT_EQ(plan.SelectedRow(), row);
  EXPECT_EQ(plan.findChild<QLabel*>("label_count")->text(), "7 人");
  EXPECT_EQ(plan.findChild<QLabel*>("label_info_id")->text(), "会议Id:  55556666");
  auto* table = plan.findChild<QTableWidget*>("tableWidget_members");
  // The five shown fill the first row, columns 0 to 4, so 成员4 is the last of them. The place a
  // sixth would take, the start of the second row, stays empty although the count says seven.
  ASSERT_NE(table->item(0, 4), nullptr);
  EXPECT_EQ(table->item(0, 4)->text(), "成员4");
  EXPECT_EQ(table->item(1, 0), nullptr);
  EXPECT_FALSE(plan.findChild<QFrame*>("frame_6")->isHidden());

  // A booking from the chat product shows its own panel.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->topLevelItem(2)->child(0)).center());
  EXPECT_EQ(plan.ShownCode(), "00033334444");
  // The two panels exclude each other: the ordinary one, visible for the meeting before, has to go
  // when the booking's own panel appears.
  EXPECT_TRUE(plan.findChild<QFrame*>("frame_6")->isHidden());
  EXPECT_FALSE(plan.findChild<QFrame*>("frame_pelto")->isHidden());
  EXPECT_EQ(plan.findChild<QLabel*>("label_peltoTitle")->text(), "乙会");
}

}  // namespace

#include "planning_test.moc"
