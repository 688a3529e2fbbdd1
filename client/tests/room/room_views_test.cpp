// The room's views: the audio-only view (members, host line, speaker rows), the video and desktop
// on-off panel (its button states as a table, the wall it switches, dragging and sliding) and the
// request notice (show, replace, withdraw, close, time-out, allow).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCodec>
#include <QTimer>
#include <algorithm>
#include <thread>
#include <vector>

#include "ApplyInfoWnd.h"
#include "AudioWnd.h"
#include "CameraPipeline.h"
#include "MessageZovavirCodeWnd.h"
#include "PresenterInterfaces.h"
#include "ScreenScale.h"
#include "ToolsWnd.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

namespace {

// Calls the views' slots or sends them mouse and key events, then reads labels, icons, visibility
// and emitted signals back from the live widgets. Each fixture builds fresh views for each test,
// but the steps inside a test build on one another, so their order matters. The screen size is
// handed to the constructors, which makes the expected pixel values independent of the real
// display. Queued calls and animations need the event loop, so their results are awaited with the
// QTRY macros. The last test opens no meeting: it computes where names fall on the wall and
// compares that with the panels' rectangles.
const QSize kScreen(1920, 1080);

// Builds a speaker record whose count may disagree with its ids. Left at -1, count is the number
// of ids given; Speakers({11, 12, 13, 14}, 7) claims seven speakers but carries four. Ids after
// the fourth are dropped, which keeps the writes inside routeIds.
CurSpeakerIdInfo_S Speakers(std::initializer_list<int> ids, int count = -1) {
  CurSpeakerIdInfo_S s;
  s.count = static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(ids.size()));
  int i = 0;
  for (int id : ids)
    if (i < 4) s.routeIds[i++] = static_cast<uint16_t>(id);
  return s;
}

// The names of the speaker rows on screen, top to bottom; hidden rows are left out.
QStringList Rows(const AudioWnd& view) {
  const Ui_AudioWnd ui = view.GetUi();
  QStringList out;
  // isHidden() looks at the label's own flag, not at its parents, so the rows can be read while
  // the view itself has not been shown. isVisible() would be false for all of them then.
  for (QLabel* name : {ui.label_name1, ui.label_name2, ui.label_name3, ui.label_name4})
    if (!name->isHidden()) out << name->text();
  return out;
}

// Five members with route ids 11 to 15, Ann being the only host. Each number ends in the member's
// route id, so a test can remove by number and speak by id without a lookup. The view stays hidden
// unless a test shows it.
class AudioView : public ::testing::Test {
 protected:
  void SetUp() override {
    view.AddMember(true, QByteArray(), "00000000011", "Ann", 11, true, false);
    view.AddMember(true, QByteArray(), "00000000012", "Bob", 12, false, false);
    view.AddMember(true, QByteArray(), "00000000013", "Cai", 13, false, false);
    view.AddMember(true, QByteArray(), "00000000014", "Dan", 14, false, false);
    view.AddMember(true, QByteArray(), "00000000015", "Eve", 15, false, false);
  }
  AudioWnd view{nullptr, kScreen};
};

TEST_F(AudioView, BuildsHiddenScreenSizedWithTheHostAndTheme) {
  EXPECT_TRUE(view.isHidden());
  EXPECT_EQ(view.size(), kScreen);
  const Ui_AudioWnd ui = view.GetUi();
  EXPECT_EQ(ui.label_manage->text(), QString::fromUtf8("主持人:Ann"));
  EXPECT_EQ(ui.label_speaker->text(), QString::fromUtf8("正在讲话:"));
  view.onSaveTheme("Weekly");
  EXPECT_EQ(ui.label_theme->text(), QString::fromUtf8("主题:Weekly"));
  // isVisible() also needs every parent to be shown, so the two checks below mean something only
  // after this call.
  view.show();
  EXPECT_FALSE(ui.label_time->isVisible());
  EXPECT_TRUE(ui.label_speaker->isVisible());
  EXPECT_TRUE(Rows(view).isEmpty());
}

TEST_F(AudioView, KnownRouteIdChangesNothingAndTheLastHostWins) {
  // Route id 12 is Bob's already. The whole call is ignored, its host flag included, so the host
  // line still names Ann.
  view.AddMember(true, QByteArray(), "00000000099", "Other", 12, true, false);
  EXPECT_EQ(view.Members().value(12).name, "Bob");
  EXPECT_EQ(view.GetUi().label_manage->text(), QString::fromUtf8("主持人:Ann"));
  view.AddMember(true, QByteArray(), "00000000016", "Fay", 16, true, false);
  EXPECT_EQ(view.GetUi().label_manage->text(), QString::fromUtf8("主持人:Fay"));
}

TEST_F(AudioView, SpeakerRowsFollowTheRecords) {
  struct Step {
    CurSpeakerIdInfo_S record;
    QStringList rows;
    const char* why;
  };
  // One view takes all the records in turn, so each result depends on the record before it. The
  // second step expects Bob, Ann although it lists 11 first: the set {11, 12} is already on screen
  // and nothing is rebuilt. Moving a step changes what the next ones prove.
  const std::vector<Step> steps = {
      {Speakers({12, 11}), {"Bob", "Ann"}, "rows in record order"},
      {Speakers({11, 12}), {"Bob", "Ann"}, "same set in another order: unchanged"},
      {Speakers({11, 13}), {"Ann", "Cai"}, "one id differs: all rows rebuilt"},
      {Speakers({14, 99, 15}), {"Dan", "Eve"}, "an unknown id gets no row"},
      {Speakers({11, 12, 13, 14}, 7), {"Ann", "Bob", "Cai", "Dan"}, "a count above four: four rows"},
      {Speakers({}), {}, "count 0 hides every row"},
  };
  for (const Step& s : steps) {
    view.updateSpeakerIcon(s.record);
    EXPECT_EQ(Rows(view), s.rows) << s.why;
  }
  // Only the name rows go at count 0; the caption in front of them stays.
  EXPECT_FALSE(view.GetUi().label_speaker->isHidden());
}

TEST_F(AudioView, ADepartedSpeakerStaysUntilTheSpeakersChange) {
  view.updateSpeakerIcon(Speakers({12}));
  view.DelMember("00000000077");  // nobody
  // Still five members: a number that nobody has removes nothing.
  EXPECT_EQ(view.Members().size(), 5);
  view.DelMember("00000000012");
  EXPECT_FALSE(view.Members().contains(12));
  // Removing a member touches the member table only. The row keeps the text it was painted with.
  EXPECT_EQ(Rows(view), QStringList{"Bob"});
  view.updateSpeakerIcon(Speakers({12}));
  EXPECT_EQ(Rows(view), QStringList{"Bob"}) << "same speakers: no repaint";
  // The set changes from {12} to {12, 13}, so the rows are rebuilt from the member table. Id 12 is
  // no longer found there, which leaves Cai alone.
  view.updateSpeakerIcon(Speakers({12, 13}));
  EXPECT_EQ(Rows(view), QStringList{"Cai"});
}

TEST_F(AudioView, RecordsQueuedFromAnotherThreadArriveAsCopies) {
  // A queued call has to copy its argument, and Qt can do that only for a type registered under
  // the name used in Q_ARG. Without this the call below would fail and no rows would appear.
  qRegisterMetaType<CurSpeakerIdInfo_S>("CurSpeakerIdInfo_S");
  std::thread sdk([this] {
    CurSpeakerIdInfo_S record = Speakers({13, 14});
    // Only posts an event. The slot runs on the view's own thread once QTRY_COMPARE below turns
    // the event loop.
    QMetaObject::invokeMethod(&view, "updateSpeakerIcon", Qt::QueuedConnection,
                              Q_ARG(CurSpeakerIdInfo_S, record));
    record = Speakers({});  // the sender's record changes at once; the view has its own copy
  });
  // Joined before the rows are read, so the sender's record no longer exists when the slot runs.
  sdk.join();
  QTRY_COMPARE(Rows(view), (QStringList{"Cai", "Dan"}));
}

TEST(SpeakerRecord, TenBytesOrNothing) {
  // The first byte is the count. The ids start at the third byte, two bytes each with the low byte
  // first: 0x34, 0x12 gives 0x1234 and 7, 0 gives 7. Four ids make 2 + 4 * 2 = 10 bytes.
  const uint8_t bytes[10] = {2, 0xEE, 0x34, 0x12, 7, 0, 0, 0, 0, 0};
  CurSpeakerIdInfo_S s;
  ASSERT_TRUE(CurSpeakerIdInfo_S::FromBytes(bytes, 10, &s));
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.routeIds[0], 0x1234);
  EXPECT_EQ(s.routeIds[1], 7);
  // s still holds count 2 from the good parse, so the 0 expected next shows that a failed parse
  // clears the record instead of leaving old speakers in it.
  EXPECT_FALSE(CurSpeakerIdInfo_S::FromBytes(bytes, 9, &s));
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(CurSpeakerIdInfo_S::FromBytes(nullptr, 10, &s));
}

// ---- the on-off panel ---------------------------------------------------------------------------

class RecordingVideo : public VideoInterface {
 public:
  void SendVideoFrame(const uint8_t*, int, bool) override {}
  void StoreLocalFrame(const uint8_t*, int, int, int) override {}
  void SendVideoSizeRequest(int, int) override {}
  void SetAudioWndVisible(bool on) override { calls << on; }
  // The flags passed to SetAudioWndVisible, in call order; the other calls leave no trace.
  QList<bool> calls;
};

// What a user can tell about the two buttons, plus the panel's width. The strings are borrowed:
// expected values point at literals, read ones at the buffers inside Read().
struct PanelState {
  bool videoEnabled;
  const char* videoIcon;
  const char* videoTip;
  bool deskShown;
  const char* deskIcon;
  const char* deskTip;
  int width;
};

// Takes a snapshot of the panel. The returned strings live in static buffers that the next call
// overwrites, so use one result before reading again and don't keep two side by side.
PanelState Read(const MessageZovavirCodeWnd& panel) {
  static QByteArray icons[2], tips[2];
  const Ui_MessageZovavirCodeWnd ui = panel.GetUi();
  // The icon is checked by the file name the button carries as a dynamic property, since a QIcon
  // cannot be compared with a file.
  icons[0] = ui.Button_Video->property("iconFile").toString().toUtf8();
  tips[0] = ui.Button_Video->toolTip().toUtf8();
  icons[1] = ui.button_Desk->property("iconFile").toString().toUtf8();
  tips[1] = ui.button_Desk->toolTip().toUtf8();
  return {
      ui.Button_Video->isEnabled(), icons[0].constData(), tips[0].constData(), !ui.button_Desk->isHidden(),
      icons[1].constData(),         tips[1].constData(),  panel.width()};
}

class TogglePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wall passes its on and off switches to this recorder, which is how a click on the panel
    // can be followed to the audio view.
    wall.SetPresenter(&video);
    panel.SetVideoWnd(&wall);
    panel.SetScreenBgWnd(&bg);
    panel.SetDesktopWnd(&desktop);
    // As the hub makes it.
    QMetaObject::invokeMethod(&panel, "SetVedioButtonEnable", Q_ARG(bool, false));
    // Called by name, as a slot. Panel and test share a thread, so the call is direct and the
    // state is set before the test body starts.
    QMetaObject::invokeMethod(&panel, "SetDeskButtonEnable", Q_ARG(bool, false));
  }
  // Members are destroyed in reverse order: the panel goes first, while the windows it was given
  // still exist, and the recorder outlives the wall that points to it.
  RecordingVideo video;
  VideoWnd wall{nullptr, kScreen, 1};
  ScreenBgWnd bg;
  QWidget desktop;
  MessageZovavirCodeWnd panel{nullptr, kScreen};
};

TEST_F(TogglePanel, ButtonStates) {
  struct Row {
    // The step to take before the state is read. It gets the panel as an argument because the
    // table is built once and run later.
    std::function<void(MessageZovavirCodeWnd&)> act;
    PanelState want;
    const char* why;
  };
  auto click = [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); };
  // The rows run on one panel, each from the state the row before it left, so a new row in the
  // middle shifts all that follow. At this screen size the panel is 416 wide and the desktop
  // button adds 34, making 450; enabling it again must not make 484. The last row shows that a
  // reset restores the video icon and tip but leaves the button disabled.
  const std::vector<Row> rows = {
      {[](auto&) {}, {false, "Vedio_off.png", "暂无视频", false, "Desk_off.png", "暂无桌面", 416}, "as made"},
      {[](auto& p) { p.SetVedioButtonEnable(true); },
       {true, "Vedio_on.png", "暂无视频", false, "Desk_off.png", "暂无桌面", 416},
       "enabled again: the icon follows the check, the tip stays"},
      {[&](auto& p) { click(p.GetUi().Button_Video); },
       {true, "Vedio_off.png", "打开视频", false, "Desk_off.png", "暂无桌面", 416},
       "video switched off"},
      {[&](auto& p) { click(p.GetUi().Button_Video); },
       {true, "Vedio_on.png", "关闭视频", false, "Desk_off.png", "暂无桌面", 416},
       "video switched on"},
      {[](auto& p) { p.SetDeskButtonEnable(true); },
       {true, "Vedio_on.png", "关闭视频", true, "Desk_on.png", "关闭桌面", 416 + 34},
       "a desktop to view: the panel widens"},
      {[](auto& p) { p.SetDeskButtonEnable(true); },
       {true, "Vedio_on.png", "关闭视频", true, "Desk_on.png", "关闭桌面", 416 + 34},
       "twice: widened once"},
      {[&](auto& p) { click(p.GetUi().button_Desk); },
       {true, "Vedio_on.png", "关闭视频", true, "Desk_off.png", "打开桌面", 416 + 34},
       "desktop switched off"},
      {[](auto& p) { p.SetDeskButtonEnable(true); },
       {true, "Vedio_on.png", "关闭视频", true, "Desk_off.png", "打开桌面", 416 + 34},
       "enabled while off: the off state stays"},
      {[](auto& p) { p.SetDeskButtonEnable(false); },
       {true, "Vedio_on.png", "关闭视频", false, "Desk_off.png", "暂无桌面", 416},
       "the share ended: narrowed again"},
      {[](auto& p) { p.SetVedioButtonEnable(false); },
       {false, "Vedio_off.png", "暂无视频", false, "Desk_off.png", "暂无桌面", 416},
       "no video shown"},
      {[](auto& p) { p.ResetButtons(); },
       {false, "Vedio_on.png", "关闭视频", false, "Desk_off.png", "关闭桌面", 416},
       "reset"},
  };
  for (const Row& r : rows) {
    r.act(panel);
    const PanelState got = Read(panel);
    SCOPED_TRACE(r.why);
    EXPECT_EQ(got.videoEnabled, r.want.videoEnabled);
    EXPECT_STREQ(got.videoIcon, r.want.videoIcon);
    EXPECT_EQ(QString::fromUtf8(got.videoTip), QString::fromUtf8(r.want.videoTip));
    EXPECT_EQ(got.deskShown, r.want.deskShown);
    EXPECT_STREQ(got.deskIcon, r.want.deskIcon);
    EXPECT_EQ(QString::fromUtf8(got.deskTip), QString::fromUtf8(r.want.deskTip));
    EXPECT_EQ(got.width, r.want.width);
  }
}

TEST_F(TogglePanel, VideoButtonSwitchesTheWallAndTheAudioView) {
  panel.SetVedioButtonEnable(true);
  // Shown first, so that finding it hidden after the click proves the click did it.
  bg.show();
  QTest::mouseClick(panel.GetUi().Button_Video, Qt::LeftButton);
  EXPECT_FALSE(wall.GetVideoOn());
  // The wall is switched off by making it transparent, so its visibility would tell nothing here.
  EXPECT_DOUBLE_EQ(wall.windowOpacity(), 0.0);
  QTRY_VERIFY(bg.isHidden());
  QTest::mouseClick(panel.GetUi().Button_Video, Qt::LeftButton);
  EXPECT_TRUE(wall.GetVideoOn());
  // Qt keeps a window's opacity in one byte, so a value such as 0.99 reads back as 252 / 255,
  // about 0.988. Hence the tolerance.
  EXPECT_NEAR(wall.windowOpacity(), 0.99, 0.01);
  // The flag handed on is the new video state: false for the click that switched it off, true for
  // the one that switched it on.
  EXPECT_EQ(video.calls, (QList<bool>{false, true}));
}

TEST_F(TogglePanel, AfterResetTheFirstDesktopClickKeepsTheViewerOn) {
  QWidget board;
  panel.SetWhiteBoardWnd(&board);
  // A reset leaves the desktop button unchecked while the viewer still counts as on. The rest of
  // the test depends on that mismatch.
  panel.ResetButtons();
  panel.SetDeskButtonEnable(true);
  EXPECT_TRUE(panel.IsDeskOn());
  EXPECT_EQ(panel.GetUi().button_Desk->property("iconFile").toString(), "Desk_on.png");
  // The click toggles the button from unchecked to checked, which only brings it into line with
  // the viewer. It takes the second click to uncheck it and switch the viewer off.
  QTest::mouseClick(panel.GetUi().button_Desk, Qt::LeftButton);
  EXPECT_TRUE(panel.GetUi().button_Desk->isChecked());
  EXPECT_TRUE(panel.IsDeskOn());
  // The viewer is switched through its opacity, the white board by showing and hiding it; both
  // follow the same state.
  EXPECT_NEAR(desktop.windowOpacity(), 0.99, 0.01);
  EXPECT_FALSE(board.isHidden());
  QTest::mouseClick(panel.GetUi().button_Desk, Qt::LeftButton);
  EXPECT_FALSE(panel.IsDeskOn());
  EXPECT_DOUBLE_EQ(desktop.windowOpacity(), 0.0);
  EXPECT_TRUE(board.isHidden());
}

// The camera presenter owns the audio-only view: in an audio meeting it follows the wall's video
// state and is fed the members; in a video or share meeting it stays as it is, whatever is asked.
TEST(AudioViewOwner, ShownAndHiddenOnlyInAnAudioMeeting) {
  // Type 0 is the audio meeting. The same steps run for all three types and only the expected
  // results differ.
  for (const int media : {0, 1, 2}) {
    SCOPED_TRACE("media type " + std::to_string(media));
    RecordingVideo video;
    VideoWnd wall{nullptr, kScreen, 1};
    MessageZovavirCodeWnd panel{nullptr, kScreen};
    // Disabled beforehand, so that finding it enabled below can only come from the owner's call.
    panel.SetVedioButtonEnable(false);
    VideoPresenter owner(&video);
    owner.SetVideoWindow(&wall);
    owner.SetZovavirCodeWnd(&panel);
    owner.SetMediaTypeQuery([media] { return media; });
    owner.SetThemeQuery([] { return QString::fromUtf8("周会"); });
    owner.InitAudioWnd(nullptr);
    AudioWnd* view = owner.GetAudioWnd();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isHidden());
    const bool audio = media == 0;

    // The result tells whether the call was acted on: 1 in an audio meeting, 0 when the media type
    // makes it a no-op.
    EXPECT_EQ(owner.SetAudioWndVisible(true), audio ? 1 : 0);
    EXPECT_EQ(view->isHidden(), !audio);
    EXPECT_EQ(panel.GetUi().Button_Video->isEnabled(), audio);
    if (audio) EXPECT_EQ(view->GetUi().label_theme->text(), QString::fromUtf8("主题:周会"));
    // Shown by someone else: a video meeting's call leaves it; an audio meeting's hides it.
    view->show();
    EXPECT_EQ(owner.SetAudioWndVisible(false), audio ? 1 : 0);
    EXPECT_EQ(view->isHidden(), audio);
    // With the wall's video switched off the view is not shown again.
    view->hide();
    // The wall's state is asked at the moment of the call: the same request that showed the view
    // above now leaves it hidden.
    wall.SetVideoOn(false);
    owner.SetAudioWndVisible(true);
    EXPECT_TRUE(view->isHidden());

    // The members reach the view through the owner's signals (the hub raises them only in an
    // audio meeting).
    emit owner.AddMember(true, QByteArray(), "00000000021", "Fay", 21, true, false);
    // Expected for all three types: the link from the owner's signal to the view does not look at
    // the media type. Keeping members out of the other meetings is up to whoever raises the
    // signal.
    EXPECT_EQ(view->GetUi().label_manage->text(), QString::fromUtf8("主持人:Fay"));
  }
}

TEST(TogglePanelAlone, WithoutWindowsOnlyTheButtonsChange) {
  // No wall, background, desktop or presenter is set, so the clicks below exercise the paths where
  // each of these pointers is missing.
  MessageZovavirCodeWnd panel(nullptr, kScreen);
  panel.SetVedioButtonEnable(true);
  panel.SetDeskButtonEnable(true);
  QTest::mouseClick(panel.GetUi().Button_Video, Qt::LeftButton);
  QTest::mouseClick(panel.GetUi().button_Desk, Qt::LeftButton);
  // The click above unchecked the video button; the reset checks it again, which is what the last
  // line sees.
  panel.ResetButtons();
  EXPECT_TRUE(panel.GetUi().Button_Video->isChecked());
}

TEST(TogglePanelAlone, SitsTopCentreDragsWithinTheScreenAndSlidesOnlyFromTheTop) {
  // The offscreen platform's own screen (800 x 600), so that global positions stay true.
  const QSize screen(800, 600);
  MessageZovavirCodeWnd panel(nullptr, screen);
  panel.show();
  const int w = panel.width();
  // The scale comes from the height: 600 / 1080 is about 0.556, and 416 times that is 231 after
  // truncation. The width ratio 800 / 1920 would give 173.
  EXPECT_EQ(w, static_cast<int>(416 * (600 / 1080.0f)));
  // With w = 231 this is x = 400 - 115 = 285. Both halves are integer divisions, so the formula
  // has to stay in this form.
  EXPECT_EQ(panel.pos(), QPoint(800 / 2 - w / 2, 0));
  QLabel* tip = panel.GetUi().label_tip;
  // Sends a press at a screen position. The local position is worked out from where the label is
  // now, so the two stay consistent after the panel has moved.
  auto press = [&](QPoint global) {
    QMouseEvent e(QEvent::MouseButtonPress, tip->mapFromGlobal(global), global, Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tip, &e);
  };
  auto drag = [&](QPoint global) {
    // A move event has no button of its own; the held left button appears only in the button
    // state, and that is what marks it as a drag.
    QMouseEvent e(QEvent::MouseMove, tip->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(tip, &e);
  };
  const QPoint start = panel.frameGeometry().topLeft();
  // The grip is 10 pixels right and down of the panel's corner. Every later pointer position minus
  // (10, 10) is the corner the drag asks for.
  press(start + QPoint(10, 10));
  drag(start + QPoint(10 + 50, 10 + 200));
  EXPECT_EQ(panel.frameGeometry().topLeft(), start + QPoint(50, 200));
  drag(QPoint(-50, 450));  // past the left edge: x 0, y kept although the pointer went down
  EXPECT_EQ(panel.frameGeometry().topLeft(), QPoint(0, 200));
  // Asks for the corner (90, 580). y stops at 600 - 100 = 500, and x stays 0 instead of going to
  // 90: when one axis hits its limit, the other keeps its place for that move.
  drag(QPoint(100, 590));  // below the lowest place
  EXPECT_EQ(panel.frameGeometry().topLeft(), QPoint(0, 600 - 100));
  // Asks for (780, 290). x stops at 800 - 231 = 569 and y stays at 500, by the same rule.
  drag(QPoint(790, 300));  // past the right edge
  EXPECT_EQ(panel.frameGeometry().topLeft(), QPoint(800 - w, 500));

  panel.SlideOut();  // not at the top: stays
  EXPECT_NE(panel.Animation()->state(), QAbstractAnimation::Running);
  panel.move(100, 0);
  panel.SlideOut();
  // Five pixels of the panel stay on screen at the top edge.
  EXPECT_EQ(panel.Animation()->endValue().toPoint(), QPoint(100, 5 - panel.height()));
  QTRY_COMPARE(panel.pos(), QPoint(100, 5 - panel.height()));
  panel.SlideIn();
  QTRY_COMPARE(panel.pos(), QPoint(100, 0));
  // The tool bar hides while the panel is still sliding in: it turns round and goes.
  panel.move(100, 5 - panel.height());
  panel.SlideIn();
  // No event loop has run since SlideIn, so the animation is certain to be unfinished here. The
  // test makes sense only in that state.
  ASSERT_EQ(panel.Animation()->state(), QAbstractAnimation::Running);
  panel.move(100, 0);  // as far as the slide in got when the bar went
  // The panel is at the top but an animation is running. SlideOut has to replace its target rather
  // than be turned away because of it; otherwise the panel would stay out after the tool bar has
  // gone.
  panel.SlideOut();
  EXPECT_EQ(panel.Animation()->endValue().toPoint(), QPoint(100, 5 - panel.height()));
  QTRY_COMPARE(panel.pos(), QPoint(100, 5 - panel.height()));
}

TEST(TogglePanelAlone, TabAndSpaceDoNothing) {
  MessageZovavirCodeWnd panel(nullptr, kScreen);
  panel.SetVedioButtonEnable(true);
  panel.show();
  QPushButton* video = panel.GetUi().Button_Video;
  video->setFocus();
  // Space clicks a focused QPushButton by default, which would uncheck this one, so the check at
  // the end would catch it.
  QTest::keyClick(video, Qt::Key_Space);
  QTest::keyClick(video, Qt::Key_Tab);
  EXPECT_TRUE(video->isChecked());
}

// ---- the request notice ----------------------------------------------------------------------

class Notice : public ::testing::Test {
 protected:
  // Declared before the two spies because they connect to it while being constructed.
  ApplyInfoWnd notice{nullptr, kScreen};
  QSignalSpy allowed{&notice, &ApplyInfoWnd::deskAssginAccess};
  QSignalSpy closed{&notice, &ApplyInfoWnd::Closed};
};

TEST_F(Notice, AMarkedUpNameIsShownAsTyped) {
  notice.onInitWnd("00000000012", "<font size=7>Bob</font>", QPixmap(), ApplyInfoWnd::kSpeak);
  EXPECT_EQ(notice.GetUi().label_name->textFormat(), Qt::PlainText);
  // The request text is appended to the name in the same label, so the whole label has to be plain
  // text.
  EXPECT_EQ(notice.GetUi().label_name->text(), QString::fromUtf8("<font size=7>Bob</font>申请发言"));
}

TEST_F(Notice, ShowsARequestAndAllowsIt) {
  EXPECT_EQ(notice.size(), QSize(550, 70));
  notice.onInitWnd("00000000012", "Bob", QPixmap(), ApplyInfoWnd::kSpeak);
  EXPECT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.GetUi().label_name->text(), QString::fromUtf8("Bob申请发言"));
  EXPECT_EQ(notice.GetUi().pushButton_apply->text(), QString::fromUtf8("允许发言"));
  // The request came with a null pixmap, so a picture here must be the notice's own.
  EXPECT_FALSE(notice.GetUi().label_p->pixmap()->isNull()) << "the default head";
  EXPECT_EQ(notice.ShowTimer()->interval(), 20000);
  EXPECT_TRUE(notice.ShowTimer()->isActive());
  QTest::mouseClick(notice.GetUi().pushButton_apply, Qt::LeftButton);
  ASSERT_EQ(allowed.size(), 1);
  // Number, grant, kind. Kind 0 belongs to a request to speak; a share request sends 1.
  EXPECT_EQ(allowed[0], (QList<QVariant>{"00000000012", true, 0}));
  EXPECT_TRUE(notice.isVisible()) << "stays until the request is dealt with";
  // This ends the notice completely: it hides and forgets the number, unlike a withdrawal through
  // onInitWnd, which only hides it.
  notice.onUpdateShow("00000000012", ApplyInfoWnd::kSpeak, false);
  EXPECT_FALSE(notice.isVisible());
  EXPECT_TRUE(notice.CurrentNumber().isEmpty());
}

TEST_F(Notice, ANewRequestReplacesTheOneOnScreen) {
  notice.onInitWnd("00000000012", "Bob", QPixmap(), ApplyInfoWnd::kSpeak);
  QPixmap head(20, 20);
  head.fill(Qt::red);
  notice.onInitWnd("00000000013", "Cai", head, ApplyInfoWnd::kShare);
  EXPECT_EQ(notice.GetUi().label_name->text(), QString::fromUtf8("Cai申请共享屏幕"));
  EXPECT_EQ(notice.GetUi().pushButton_apply->text(), QString::fromUtf8("允许共享屏幕"));
  EXPECT_EQ(notice.GetUi().label_p->pixmap()->size(), QSize(20, 20));
  // Bob's request was replaced by Cai's, so his number no longer matches and Cai's notice must
  // survive.
  notice.onUpdateShow("00000000012", ApplyInfoWnd::kSpeak, false);  // the old one: nothing
  EXPECT_TRUE(notice.isVisible());
  QTest::mouseClick(notice.GetUi().pushButton_apply, Qt::LeftButton);
  ASSERT_EQ(allowed.size(), 1);
  EXPECT_EQ(allowed[0], (QList<QVariant>{"00000000013", true, 1}));
}

TEST_F(Notice, WithdrawalsHideOnlyTheirOwnMembersNotice) {
  notice.onInitWnd("00000000013", "Cai", QPixmap(), ApplyInfoWnd::kShare);
  notice.onInitWnd("00000000012", "", QPixmap(), ApplyInfoWnd::kSpeakWithdrawn);
  EXPECT_TRUE(notice.isVisible());
  // Cai's notice is for sharing and the withdrawal is for speaking, yet it hides the notice
  // because the kind plays no part.
  notice.onInitWnd("00000000013", "", QPixmap(), ApplyInfoWnd::kSpeakWithdrawn);
  EXPECT_FALSE(notice.isVisible()) << "only the number is compared";
  EXPECT_EQ(notice.CurrentNumber(), "00000000013");
  // Called directly instead of waiting out the 20 s. The single Closed signal comes from here;
  // hiding by withdrawal emitted none.
  notice.handleShowTimeout();  // the timer still runs and ends it
  EXPECT_EQ(closed.size(), 1);
  EXPECT_TRUE(notice.CurrentNumber().isEmpty());
}

TEST_F(Notice, CloseAndTimeOutEachEmitClosed) {
  notice.onInitWnd("00000000012", "Bob", QPixmap(), ApplyInfoWnd::kSpeak);
  QTest::mouseClick(notice.GetUi().pushButton_close, Qt::LeftButton);
  EXPECT_FALSE(notice.isVisible());
  EXPECT_EQ(closed.size(), 1);
  EXPECT_TRUE(notice.ShowTimer()->isActive()) << "the display timer keeps running";
  // The true flag asks to show the notice for a matching number, but one the user has closed does
  // not come back.
  notice.onUpdateShow("00000000012", ApplyInfoWnd::kSpeak, true);  // after a close: nothing
  EXPECT_FALSE(notice.isVisible());
  notice.handleShowTimeout();
  // One notice has now emitted Closed twice, once for the button and once for the time-out, so a
  // receiver must cope with a second signal for a notice already gone.
  EXPECT_EQ(closed.size(), 2);
  EXPECT_FALSE(notice.ShowTimer()->isActive());
  EXPECT_FALSE(notice.isVisible());
}

// CORVANE_SCREENS_DIR=dir keeps pictures of the views in states the meetings rarely reach.
TEST(RoomViewsGallery, Pictures) {
  // The directory has to exist already, since saving a picture does not create it.
  const QString dir = qEnvironmentVariable("CORVANE_SCREENS_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENS_DIR not set";
  MessageZovavirCodeWnd panel(nullptr, kScreen);
  panel.GetUi().label_tip->setText(QString::fromUtf8("会议码：35277418"));
  panel.SetVedioButtonEnable(true);
  panel.SetDeskButtonEnable(true);
  panel.show();
  panel.grab().save(dir + "/toggle_panel_with_desktop.png");
  ApplyInfoWnd notice(nullptr, kScreen);
  notice.onInitWnd("00000000012", QString::fromUtf8("王小明"), QPixmap(), ApplyInfoWnd::kSpeak);
  notice.grab().save(dir + "/request_notice_default_head.png");
}

// Every member's name (drawn by its sender into its picture) stays clear of the meeting's panels
// on the full-size wall: the on-off panel at the top and the tool bar at the bottom, both shown,
// in walls of one, two, three and four pictures, on two screen sizes and for the picture sizes
// senders use.
TEST(WallNames, NoPanelCoversAMembersName) {
  // The name is placed by its GB18030 bytes, not as a QString; these four characters take eight
  // bytes.
  const QByteArray name = QTextCodec::codecForName("GB18030")->fromUnicode(QString::fromUtf8("演示成员"));
  for (const QSize screen : {QSize(1920, 1080), QSize(1366, 768)}) {
    ToolsWnd bar(nullptr, screen);
    MessageZovavirCodeWnd panel(nullptr, screen);
    // Both widgets place themselves from the screen size when constructed, so their rectangles are
    // valid without showing them.
    const QRect covers[] = {bar.geometry(), panel.geometry()};
    // QRect::bottom() is the last row inside the rectangle, hence the - 1. If a panel stood
    // elsewhere, the overlap checks below could pass without proving anything, so the test stops
    // here instead.
    ASSERT_EQ(covers[0].bottom(), screen.height() - 1) << "the tool bar stands on the bottom edge";
    ASSERT_EQ(covers[1].top(), 0) << "the on-off panel hangs from the top edge";
    // The side of one cell when a 16 by 9 grid is fitted to the screen: 120 for 1920 x 1080, and
    // about 85.3 for 1366 x 768, where the height decides.
    const double u = std::min(screen.width() / 16.0, screen.height() / 9.0);
    // The wall's rectangle for the count (the full-size layout), and where the room's mosaic puts
    // each picture in it (fractions of the mosaic): one whole, two side by side in the middle
    // row, three as two above and one centred below, four in two rows of two.
    struct Wall {
      int count;
      QRectF rect;
      std::vector<QRectF> tiles;
    };
    // Rectangles are in screen pixels, tiles in fractions of the mosaic. For two pictures at u =
    // 120 the wall is 1920 x 720, starting at y = 180.
    const Wall walls[] = {
        {1, QRectF(0, 0, 16 * u, 9 * u), {QRectF(0, 0, 1, 1)}},
        {2, QRectF(0, 1.5 * u, 16 * u, 6 * u), {QRectF(0, 0.25, 0.5, 0.5), QRectF(0.5, 0.25, 0.5, 0.5)}},
        {3,
         QRectF(0, 0.5 * u, 16 * u, 8 * u),
         {QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0, 0.5, 0.5), QRectF(0.25, 0.5, 0.5, 0.5)}},
        {4,
         QRectF(0, 0, 16 * u, 9 * u),
         {QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0, 0.5, 0.5), QRectF(0, 0.5, 0.5, 0.5),
          QRectF(0.5, 0.5, 0.5, 0.5)}},
    };
    for (const Wall& wall : walls) {
      // The mosaic is 16:9, as large as the wall allows and centred in it.
      const double k = std::min(wall.rect.width() / 16, wall.rect.height() / 9);
      // For that two-picture wall k is min(120, 80) = 80, so the mosaic is 1280 x 720 with its
      // corner at (320, 180), leaving 320 pixels free on either side.
      const QRectF mosaic(wall.rect.center().x() - 8 * k, wall.rect.center().y() - 4.5 * k, 16 * k, 9 * k);
      for (size_t t = 0; t < wall.tiles.size(); ++t) {
        const QRectF& f = wall.tiles[t];
        // The second of the two tiles lands at x = 320 + 0.5 * 1280 = 960 and y = 180 + 0.25 * 720
        // = 360, and measures 640 x 360.
        const QRectF tile(mosaic.x() + f.x() * mosaic.width(), mosaic.y() + f.y() * mosaic.height(),
                          f.width() * mosaic.width(), f.height() * mosaic.height());
        for (const QSize picture : {QSize(640, 360), QSize(854, 480), QSize(1280, 720), QSize(1920, 1080)}) {
          const CameraPipeline::NamePlace at =
              CameraPipeline::NamePlaceFor(name, picture.width(), picture.height());
          // An empty name box would overlap nothing and let the check pass without testing a name.
          ASSERT_GT(at.width, 0);
          const int pad = CameraPipeline::kNamePad;
          // The name is placed in the sender's picture, so its position shrinks or grows with the
          // tile: a 1280 x 720 picture in a 640 x 360 tile is halved.
          const double sx = tile.width() / picture.width(), sy = tile.height() / picture.height();
          // The name's box with the padding added on all four sides, moved to screen pixels.
          // toAlignedRect() rounds outwards, so even a fraction of a pixel under a panel counts as
          // covered.
          const QRect band = QRectF(tile.x() + (at.x - pad) * sx, tile.y() + (at.y - pad) * sy,
                                    (at.width + 2 * pad) * sx, (24 + 2 * pad) * sy)
                                 .toAlignedRect();
          for (const QRect& cover : covers)
            EXPECT_FALSE(band.intersects(cover))
                << screen.width() << "x" << screen.height() << ", " << wall.count << " pictures, tile " << t
                << ", picture " << picture.width() << "x" << picture.height() << ": the name at " << band.x()
                << "," << band.y() << " " << band.width() << "x" << band.height() << " lies under "
                << cover.x() << "," << cover.y() << " " << cover.width() << "x" << cover.height();
        }
      }
    }
  }
}

}  // namespace
