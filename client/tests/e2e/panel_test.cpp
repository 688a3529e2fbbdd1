// The participant panel in a real meeting: the host's client under Xvfb against a real server,
// ostrel-cli members arriving and leaving, the host granting a member video from the member's row
// and removing it through the member popup, all by X input events on the real widgets.
#include <gtest/gtest.h>

#include <algorithm>

#include <QRegularExpression>

#include "e2e_fixture.h"

namespace {

// The rows' names as the panel shows them, top to bottom (the title, which shares the name
// label's object name, left out).
QStringList RowNames(ClientProcess& client) {
  QList<WidgetInfo> rows;
  for (const auto& e : client.WidgetList())
    if (e.first == "MainWnd/label_name" && !e.second.text.startsWith(QString::fromUtf8("参与人(")))
      rows << e.second;
  std::sort(rows.begin(), rows.end(),
            [](const WidgetInfo& a, const WidgetInfo& b) { return a.rect.top() < b.rect.top(); });
  QStringList names;
  for (const auto& r : rows)
    names << r.text;
  return names;
}

class Panel : public LiveRoomTest {};

TEST_F(Panel, HostSeesMembersGrantsVideoAndRemovesOne) {
  ClientProcess client = Client();
  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeeting(client, &room));

  // The tool bar's participants button opens the panel (once the wall, which the bar stays above,
  // is up).
  ASSERT_NO_FATAL_FAILURE(WaitForToolBar(client));
  ASSERT_TRUE(client.WaitWidget("VideoWnd/VideoWnd", nullptr, 60000)) << client.WidgetDump().toStdString();
  // The bar slides away when the pointer leaves it: brought back before each click, as a user does.
  ASSERT_TRUE(OpenParticipantPanel(client, 60000)) << client.Log().right(4000).toStdString()
                                                   << client.WidgetDump().toStdString();

  // In the room the panel shows the host alone, first, marked as host and self.
  ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(1)")))
      << client.Log().toStdString() << client.WidgetDump().toStdString();
  EXPECT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("(主持人,我)")));

  {  // A member arrives and leaves again.
    Member passing(server_->signalPort(), "00000000778", room);
    ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, "cli78"))
        << client.WidgetDump().toStdString();
    EXPECT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(2)")));
    passing.Send("close");
  }
  ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(1)")))
      << client.WidgetDump().toStdString();
  EXPECT_FALSE(client.WidgetDump().contains("cli78"));

  Member member(server_->signalPort(), "00000000777", room);
  ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, "cli77"))
      << client.WidgetDump().toStdString();
  client.ShotIntoScreensDir("panel-members");

  // The member raises its hand: the host's row shows the request.
  member.Send("hand 00000000777 1");
  WidgetInfo badge;
  EXPECT_TRUE(WaitFor([&] { return RowWidget(client, "cli77", "pushButton_tip", &badge); }, 20000))
      << member.output().toStdString() << client.WidgetDump().toStdString();
  EXPECT_EQ(badge.text, QString::fromUtf8("申请发言"));
  client.ShotIntoScreensDir("panel-hand-raised");

  // Video for the member from its row: the member hears of the grant, the row offers to take it back.
  ASSERT_TRUE(ClickRowWidget(client, "cli77", "pushButton_video_access"))
      << client.WidgetDump().toStdString();
  EXPECT_TRUE(member.WaitLine("MemberAuthorize 00000000777 video")) << member.output().toStdString();
  WidgetInfo floor;
  EXPECT_TRUE(WaitFor(
      [&] {
        return RowWidget(client, "cli77", "pushButton_video_access", &floor) &&
               floor.text == QString::fromUtf8("设为旁听");
      },
      20000))
      << client.WidgetDump().toStdString() << client.Log().toStdString();
  client.ShotIntoScreensDir("panel-member-granted");

  // A second member arrives: the host's own row first, then the member with video, then the
  // other one. The host takes the video back; the member hears of it and the row offers it again.
  {
    Member other(server_->signalPort(), "00000000779", room);
    ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, "cli79"))
        << client.WidgetDump().toStdString();
    // The new row comes in at the end and the list is sorted after it: the order is waited for.
    QStringList names;
    EXPECT_TRUE(WaitFor(
        [&] {
          names = RowNames(client);
          return names.size() == 3 && names[0].endsWith(QString::fromUtf8("(主持人,我)")) &&
                 names[1].startsWith("cli77") && names[2].startsWith("cli79");
        },
        60000));
    ASSERT_EQ(names.size(), 3) << names.join('|').toStdString();
    EXPECT_TRUE(names[0].endsWith(QString::fromUtf8("(主持人,我)"))) << names.join('|').toStdString();
    EXPECT_TRUE(names[1].startsWith("cli77")) << names.join('|').toStdString();
    EXPECT_TRUE(names[2].startsWith("cli79")) << names.join('|').toStdString();
    ASSERT_TRUE(ClickRowWidget(client, "cli77", "pushButton_video_access"));
    EXPECT_TRUE(member.WaitLine("MemberDeauthorize 00000000777")) << member.output().toStdString();
    EXPECT_TRUE(WaitFor(
        [&] {
          return RowWidget(client, "cli77", "pushButton_video_access", &floor) &&
                 floor.text == QString::fromUtf8("允许发言");
        },
        20000))
        << client.WidgetDump().toStdString();
    other.Send("close");
  }
  ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(2)")))
      << client.WidgetDump().toStdString();

  // The member popup from the row's more button; removing ends the member.
  ASSERT_TRUE(ClickRowWidget(client, "cli77", "pushButton_more"));
  ASSERT_TRUE(client.WaitWidget("MoreWnd/pushButton_remove")) << client.WidgetDump().toStdString();
  EXPECT_TRUE(client.WaitWidget("MoreWnd/label_name", nullptr, 60000, "cli77"));
  client.ShotIntoScreensDir("panel-member-popup");
  ASSERT_TRUE(client.Click("MoreWnd/pushButton_remove"));
  EXPECT_TRUE(member.WaitLine("REMOVED")) << member.output().toStdString();
  EXPECT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(1)")))
      << client.WidgetDump().toStdString();
  client.process().terminate();
  EXPECT_TRUE(client.WaitExit(60000));
}

}  // namespace
