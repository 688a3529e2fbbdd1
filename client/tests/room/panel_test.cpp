// The participant panel, its rows, the member popup and the drop-down button, driven by input
// events on the real widgets, with a fake hub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "../windows/test_http_server.h"
#include "ListItemWnd.h"
#include "ListModel.h"
#include "MainWnd.h"
#include "MoreWnd.h"
#include "NPushButtonExtend.h"
#include "ScreenScale.h"
#include "room_test_util.h"

namespace {

const QString kOwn = "00000000001";
const QString kBob = "00000000002";
const QString kEve = "00000000003";

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
    qRegisterMetaType<const QPixmap*>("const QPixmap*");
  }
  void TearDown() override { corvane::ui::SetScreenSizeOverride(QSize()); }

  // A panel wired as the hub wires it; `compere`: the local user hosts the meeting.
  void Make(bool compere) {
    more = std::make_unique<MoreWnd>(nullptr);
    panel = std::make_unique<MainWnd>(nullptr);
    panel->SetListInterface(&hub);
    panel->SetMoreWnd(more.get());
    panel->SetSelfSource([] { return kOwn; }, [compere] { return compere; });
    panel->SetListModel(model);
    panel->InitStatus(compere);
    if (compere) panel->UpdateAdminUI();
    panel->move(100, 100);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }
  QListWidgetItem* Add(const QString& number, const QString& name, bool host) {
    QListWidgetItem* item = panel->AddMember(true, QByteArray(), number, name, host, true);
    model->AddMember(static_cast<uint16_t>(number.right(2).toInt()), number, item);
    return item;
  }
  ListItemWnd* Row(QListWidgetItem* item) { return panel->RowOf(item); }
  QStringList Order() {
    QStringList names;
    QListWidget* list = panel->GetUi().listWidget;
    for (int i = 0; i < list->count(); ++i)
      names << panel->RowOf(list->item(i))->GetNum();
    return names;
  }

  FakeListHub hub;
  std::shared_ptr<ListModel> model = std::make_shared<ListModel>();
  std::unique_ptr<MoreWnd> more;
  std::unique_ptr<MainWnd> panel;
};

TEST_F(PanelTest, HostViewRowsOrderAndTitle) {
  Make(true);
  EXPECT_EQ(panel->size(), QSize(550, 400));
  EXPECT_EQ(panel->GetUi().listWidget->geometry(), QRect(0, 50, 550, 350));
  QListWidgetItem* bob = Add(kBob, "bob", false);
  QListWidgetItem* self = Add(kOwn, "host", true);
  QListWidgetItem* eve = Add(kEve, "eve", false);
  EXPECT_EQ(panel->GetUi().label_name->text(), QString::fromUtf8("参与人(3)"));
  EXPECT_EQ(Order().first(), kOwn);
  EXPECT_EQ(Row(self)->GetUi()->label_name->text(), QString::fromUtf8("host(主持人,我)"));
  EXPECT_TRUE(Row(self)->GetUi()->pushButton_more->isHidden());
  for (QListWidgetItem* other : {bob, eve}) {
    EXPECT_TRUE(Row(other)->GetUi()->pushButton_more->isVisible());
    EXPECT_TRUE(Row(other)->GetUi()->pushButton_video_access->isVisible());
    EXPECT_EQ(Row(other)->GetUi()->pushButton_video_access->text(), QString::fromUtf8("允许发言"));
  }
  EXPECT_TRUE(panel->GetUi().pushButton_stopMic->isVisible());

  // A raised hand: badge, the row moves up, one entry in the request list however often it comes.
  panel->UpdateMemberHandup(eve, true);
  panel->UpdateMemberHandup(eve, true);
  EXPECT_TRUE(Row(eve)->GetUi()->pushButton_tip->isVisible());
  EXPECT_EQ(Row(eve)->GetUi()->pushButton_tip->text(), QString::fromUtf8("申请发言"));
  EXPECT_EQ(Order(), QStringList({kOwn, kEve, kBob}));
  EXPECT_EQ(panel->SpeakRequests(), QStringList({kEve}));
  // The grant answer marks the link, drops the request and the badge.
  panel->RespondAccess(eve, true, true);
  EXPECT_TRUE(panel->SpeakRequests().isEmpty());
  EXPECT_EQ(Row(eve)->GetUi()->pushButton_video_access->text(), QString::fromUtf8("设为旁听"));
  EXPECT_TRUE(Row(eve)->GetUi()->pushButton_tip->isHidden());

  // Removing a row updates the title; clearing keeps it.
  panel->DelMember(bob);
  EXPECT_EQ(panel->GetUi().label_name->text(), QString::fromUtf8("参与人(2)"));
  panel->ClearMember();
  EXPECT_EQ(panel->GetUi().listWidget->count(), 0);
  EXPECT_EQ(panel->GetUi().label_name->text(), QString::fromUtf8("参与人(2)"));
  EXPECT_EQ(panel->SelfRow(), nullptr);
  EXPECT_FALSE(panel->IsMyMicChecked());
  // Null items change nothing.
  panel->DelMember(nullptr);
  panel->UpdateMemberHandup(nullptr, true);
  panel->RespondAccess(nullptr, true, true);
  EXPECT_FALSE(panel->GetItemWndVideoAccessCheck(nullptr));
}

TEST_F(PanelTest, ParticipantSeesNoHostControls) {
  Make(false);
  QListWidgetItem* self = Add(kOwn, "alice", false);
  QListWidgetItem* host = Add(kBob, "host", true);
  EXPECT_EQ(Row(self)->GetUi()->label_name->text(), QString::fromUtf8("alice(我)"));
  EXPECT_EQ(Row(host)->GetUi()->label_name->text(), QString::fromUtf8("host(主持人)"));
  for (QListWidgetItem* item : {self, host}) {
    EXPECT_TRUE(Row(item)->GetUi()->pushButton_video_access->isHidden());
    EXPECT_TRUE(Row(item)->GetUi()->pushButton_desktop_access->isHidden());
    EXPECT_TRUE(Row(item)->GetUi()->pushButton_more->isHidden());
  }
  EXPECT_TRUE(panel->GetUi().pushButton_stopMic->isHidden());
  // Whatever the room answers about the floor, a member's rows (its own too) never offer to take
  // a floor away: only the host may.
  for (const bool assign : {true, false})
    for (const bool success : {true, false})
      for (QListWidgetItem* item : {self, host}) {
        Row(item)->RespondAccess(assign, success);
        EXPECT_TRUE(Row(item)->GetUi()->pushButton_video_access->isHidden()) << assign << success;
      }
  // A member's view of a raised hand: no button, nothing reported to a host's notice.
  QSignalSpy apply(Row(host), &ListItemWnd::showApplyInfo);
  panel->UpdateMemberHandup(host, true);
  EXPECT_TRUE(Row(host)->GetUi()->pushButton_video_access->isHidden());
  EXPECT_EQ(apply.count(), 0);
  EXPECT_TRUE(panel->SpeakRequests().isEmpty());
}

TEST_F(PanelTest, ClicksOnRowsAndTitleReachTheHub) {
  Make(true);
  Add(kOwn, "host", true);
  QListWidgetItem* bob = Add(kBob, "bob", false);
  QSignalSpy access(panel.get(), &MainWnd::assginAccess);
  QTest::mouseClick(Row(bob)->GetUi()->pushButton_video_access, Qt::LeftButton);
  ASSERT_EQ(access.count(), 1);
  EXPECT_EQ(access[0][0].toString(), kBob);
  EXPECT_TRUE(access[0][1].toBool());
  EXPECT_EQ(access[0][2].toInt(), 0);
  EXPECT_TRUE(Row(bob)->GetUi()->label_status->isVisible());

  // The desktop-access button only takes presses through its filter: kind 1.
  panel->RespondAccess(bob, true, true);
  QTest::mouseClick(Row(bob)->GetUi()->pushButton_desktop_access, Qt::LeftButton);
  ASSERT_EQ(access.count(), 2);
  EXPECT_FALSE(access[1][1].toBool());  // the member holds a link: the request withdraws it
  EXPECT_EQ(access[1][2].toInt(), 1);
  QTest::mouseClick(Row(bob)->GetUi()->pushButton_desktop_access, Qt::RightButton);
  EXPECT_EQ(access.count(), 2);

  // Mute all and back.
  QTest::mouseClick(panel->GetUi().pushButton_stopMic, Qt::LeftButton);
  EXPECT_EQ(panel->GetUi().pushButton_stopMic->text(), QString::fromUtf8("取消全体静音"));
  QTest::mouseClick(panel->GetUi().pushButton_stopMic, Qt::LeftButton);
  EXPECT_EQ(panel->GetUi().pushButton_stopMic->text(), QString::fromUtf8("全体静音"));
  EXPECT_EQ(hub.Calls(), QStringList({"SendMicCmd 00000000000 0", "SendMicCmd 00000000000 1"}));
  hub.Clear();

  // The member popup opens beside the panel, at the row; a second press closes it.
  QTest::mouseClick(Row(bob)->GetUi()->pushButton_more, Qt::LeftButton);
  ASSERT_TRUE(more->isVisible());
  EXPECT_EQ(more->GetUi()->label_name->text(), "bob");
  EXPECT_EQ(more->x(), panel->geometry().right() + 2);
  EXPECT_EQ(more->y(), panel->geometry().top() + Row(bob)->geometry().top() + 50);
  EXPECT_EQ(more->height(), 120);
  EXPECT_LE(std::abs(more->width() - 240), 1);  // the remove line needs 241 pixels
  QTest::mouseClick(Row(bob)->GetUi()->pushButton_more, Qt::LeftButton);
  EXPECT_FALSE(more->isVisible());
  QTest::mouseClick(Row(bob)->GetUi()->pushButton_more, Qt::LeftButton);
  QTest::mouseClick(more->GetUi()->pushButton_remove, Qt::LeftButton);
  EXPECT_FALSE(more->isVisible());
  EXPECT_EQ(hub.Calls(), QStringList({"SendRemoveUser " + kBob}));

  // The popup of a member who leaves goes with the row.
  QTest::mouseClick(Row(bob)->GetUi()->pushButton_more, Qt::LeftButton);
  ASSERT_TRUE(more->isVisible());
  panel->DelMember(bob);
  EXPECT_FALSE(more->isVisible());

  // Close hides panel and popup.
  QTest::mouseClick(panel->GetUi().pushButton_close, Qt::LeftButton);
  EXPECT_FALSE(panel->isVisible());
}

// Seen by a participant: its own row first, the host's right after it, whatever the order the
// members came in (the host's own view puts it first as the own row and cannot show this).
TEST_F(PanelTest, ParticipantViewPutsTheHostRightAfterItself) {
  Make(false);
  Add(kEve, "eve", false);
  Add("00000000004", "dan", false);
  Add(kBob, "host", true);
  Add(kOwn, "alice", false);
  Add("00000000005", "fay", false);
  ASSERT_EQ(Order().size(), 5);
  EXPECT_EQ(Order().mid(0, 2), QStringList({kOwn, kBob})) << Order().join(",").toStdString();
}

// Names are shown as typed: markup in a name is neither bold nor big, in any row or popup.
TEST_F(PanelTest, MarkupInNamesIsShownAsTyped) {
  Make(true);
  const QString bold = QString::fromUtf8("<b>主持人</b>"), big = "<font size=7>Eve</font>";
  QListWidgetItem* bob = Add(kBob, bold, false);
  QListWidgetItem* eve = Add(kEve, big, true);
  QListWidgetItem* self = Add(kOwn, "<i>me</i>", false);
  struct Case {
    QLabel* label;
    QString text;
  } cases[] = {{Row(bob)->GetUi()->label_name, bold},
               {Row(eve)->GetUi()->label_name, big + QString::fromUtf8("(主持人)")},
               {Row(self)->GetUi()->label_name, QString::fromUtf8("<i>me</i>(我)")}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.label->text(), c.text);
    EXPECT_EQ(c.label->textFormat(), Qt::PlainText) << c.text.toStdString();
  }
  // A row stays one line high however big the markup asks its text to be.
  EXPECT_LE(Row(eve)->GetUi()->label_name->sizeHint().height(),
            Row(bob)->GetUi()->label_name->sizeHint().height());
  more->onInitWnd(kBob, bold, QPixmap());
  EXPECT_EQ(more->GetUi()->label_name->textFormat(), Qt::PlainText);
  EXPECT_EQ(more->GetUi()->label_name->text(), bold);
}

TEST_F(PanelTest, OwnRowAndLinkLimit) {
  Make(true);
  QListWidgetItem* self = Add(kOwn, "host", true);
  // Own floor button asks for the floor through the panel's hand-up, microphone following it.
  QSignalSpy handup(panel.get(), &MainWnd::handupActive);
  QTest::mouseClick(Row(self)->GetUi()->pushButton_video_access, Qt::LeftButton);
  ASSERT_EQ(handup.count(), 1);
  EXPECT_TRUE(hub.Calls().contains("SendMicCmd " + kOwn + " 1"));
  hub.Clear();

  // 25 links: the limit box, nothing sent.
  std::vector<std::unique_ptr<QListWidgetItem>> linked;
  for (int i = 0; i < 25; ++i) {
    linked.push_back(std::make_unique<QListWidgetItem>());
    model->AddCurVideoItem(linked.back().get());
  }
  QString boxText;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    for (QLabel* label : box->findChildren<QLabel*>())
      if (label->text().contains(QString::fromUtf8("上限"))) boxText = label->text();
    box->close();
  });
  panel->onHandupClicked(true);
  EXPECT_EQ(boxText, QString::fromUtf8("视频连线已达最大上限，请先回收一路再与该成员连线"));
  EXPECT_TRUE(hub.Calls().isEmpty());
  EXPECT_TRUE(panel->GetUi().pushButton_handup->isChecked());
  model->Clear();
  model->AddMember(1, kOwn, self);

  // The connection answer for the own row, and its loss taking the link out of the model.
  panel->UpdateConnectStatusTeacher(true, 1);
  EXPECT_TRUE(panel->GetConnectStatus());
  EXPECT_TRUE(Row(self)->GetUi()->pushButton_desktop_access->isVisible());
  model->AddCurVideoItem(self);
  panel->UpdateConnectStatusTeacher(false, 1);
  EXPECT_EQ(Row(self)->GetUi()->pushButton_video_access->text(), QString::fromUtf8("允许发言"));
  EXPECT_EQ(model->CurVideoItemCount(), 0);
  panel->UpdateConnectStatusTeacher(false, 77);  // unknown id: nothing
}

TEST_F(PanelTest, DesktopButtonRestsAndToolsReport) {
  Make(true);
  QSignalSpy desktop(panel.get(), &MainWnd::desktopActive);
  QSignalSpy draw(panel.get(), &MainWnd::drawActive);
  QSignalSpy clearAll(panel.get(), &MainWnd::drawClearAll);
  // (The tool bar's button rests after the click: see the tool bar's tests.)
  panel->onDesktopClicked(true);
  ASSERT_EQ(desktop.count(), 1);
  EXPECT_TRUE(desktop[0][0].toBool());
  panel->SetDesktopChecked(true);
  EXPECT_TRUE(panel->GetUi().pushButton_desktop->isChecked());
  panel->onDrawClicked(1);
  panel->onMouseClicked(0);
  panel->onDrawClearAllClicked();
  ASSERT_EQ(draw.count(), 2);
  EXPECT_EQ(draw[0][0].toInt(), 1);
  EXPECT_EQ(clearAll.count(), 1);
}

// The row's answers to link requests and desktop-share requests.
TEST_F(PanelTest, RowAnswers) {
  Make(true);
  QListWidgetItem* item = Add(kBob, "bob", false);
  ListItemWnd* row = Row(item);
  struct Case {
    bool assign, success;
    const char* text;
    const char* status;
    bool connected;
  };
  const Case cases[] = {
      {true, true, "设为旁听", "", true},
      {false, false, "设为旁听", "断开连线失败", true},
      {false, true, "允许发言", "", false},
      {true, false, "允许发言", "连线失败", false},
  };
  for (const Case& c : cases) {
    row->RespondAccess(c.assign, c.success);
    EXPECT_EQ(row->GetUi()->pushButton_video_access->text(), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(row->GetUi()->label_status->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(row->IsConnected(), c.connected);
  }
  // The status line goes after 1.5 s.
  EXPECT_TRUE(row->GetUi()->label_status->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(row->GetUi()->label_status->isHidden(), 5000);

  // A desktop-share request grows the row; a grant brings it back.
  QSignalSpy apply(row, &ListItemWnd::showApplyInfo);
  panel->DeskMemberHandup(item, true);
  EXPECT_EQ(row->height(), 120);
  EXPECT_EQ(item->sizeHint().height(), 120);
  EXPECT_EQ(apply.last()[3].toInt(), 3);
  EXPECT_EQ(panel->DeskRequests(), QStringList({kBob}));
  panel->RespondAccess(item, true);
  EXPECT_EQ(row->height(), 68);
  EXPECT_TRUE(panel->DeskRequests().isEmpty());
}

TEST(DropDownButton, PressAreaRequestAndMenu) {
  corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
  QWidget host;
  host.resize(200, 200);
  auto* button = new NPushButtonExtend(&host);
  button->setGeometry(0, 0, 100, 100);
  host.show();
  QSignalSpy request(button, &NPushButtonExtend::signalRequestMenu);
  QSignalSpy chosen(button, &NPushButtonExtend::signalMenuClicked);
  QSignalSpy clicked(button, &QPushButton::clicked);
  // Outside the 60 x 60 area: a plain click.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(80, 80));
  QTest::qWait(20);
  EXPECT_EQ(request.count(), 0);
  EXPECT_EQ(clicked.count(), 1);
  // Inside with no entries: the request only.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
  QTRY_COMPARE(request.count(), 1);

  EXPECT_EQ(button->AddMenuItem("front", false, false), 0);
  button->AddSeparator();
  EXPECT_EQ(button->AddMenuItem("back", true, true), 2);
  EXPECT_EQ(button->FindAction("back"), button->GetAction(2));
  EXPECT_EQ(button->GetAction(1), nullptr);
  button->SetItemText(1, "nothing");
  button->SetMenuAnchor(500, 900, 10, 10);
  EXPECT_EQ(button->MenuPosition(3), QPoint(606, 900 - 144 - 3));
  // Choose the checkable entry from the open menu.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&poll] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    poll.stop();
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  poll.start(20);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
  QTRY_COMPARE_WITH_TIMEOUT(chosen.count(), 1, 5000);
  EXPECT_EQ(chosen[0][0].toInt(), 2);
  EXPECT_EQ(chosen[0][1].toString(), "back");
  EXPECT_FALSE(chosen[0][2].toBool());  // was checked, now unchecked
  // Cleared before each request when asked.
  button->SetClearOnShow(true);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
  QTRY_COMPARE(request.count(), 3);
  EXPECT_EQ(button->Count(), 0);
  corvane::ui::SetScreenSizeOverride(QSize());
}

// A member's avatar address is asked for only on the meeting server, and never waited for: no
// avatar load runs a nested event loop on this thread, a picture that never comes holds up
// neither the rows after it nor the removal of its own row.
TEST_F(PanelTest, AvatarsComeOnlyFromTheMeetingServerAndNeverHoldTheGuiThread) {
  corvane::testing::TestHttpServer ours, foreign;
  QImage picture(7, 5, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  ours.Set("/avatar/slow.png", {200, {}, {}, true});
  ours.Set("/avatar/dan.png", {200, png, {}, false});
  foreign.Set("/avatar/eve.png", {200, png, {}, false});
  Make(false);
  panel->SetAvatarOrigin(QUrl(ours.Url("/")));
  const int base = QThread::currentThread()->loopLevel();
  int deepest = base;
  QTimer probe;
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout,
                   [&] { deepest = std::max(deepest, QThread::currentThread()->loopLevel()); });
  probe.start();
  QListWidgetItem* bob =
      panel->AddMember(false, ours.Url("/avatar/slow.png").toUtf8(), kBob, "Bob", false, true);
  QListWidgetItem* eve =
      panel->AddMember(false, foreign.Url("/avatar/eve.png").toUtf8(), kEve, "Eve", false, true);
  QListWidgetItem* dan =
      panel->AddMember(false, ours.Url("/avatar/dan.png").toUtf8(), "00000000004", "Dan", false, true);
  auto header = [&](QListWidgetItem* item) {
    const QPixmap* p = Row(item)->GetUi()->label_header->pixmap();
    return p ? p->size() : QSize();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return header(dan) == QSize(7, 5); }, 30000))
      << "Dan's picture never came";
  panel->DelMember(bob);
  QTest::qWait(50);
  EXPECT_EQ(deepest, base) << "an avatar load waited in a nested event loop";
  EXPECT_EQ(foreign.Hits("/avatar/eve.png"), 0);
  EXPECT_NE(header(eve), QSize(7, 5));
}

}  // namespace
