// The user centre and the account binding page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include "AboutWnd.h"
#include "BindNumberWnd.h"
#include "ChooseWnd.h"
#include "FaceCheckVideoWnd.h"
#include "QtLineHistoricalRecodeClass.h"
#include "UserCentor.h"

namespace {

TEST(UserCentor, MenuEntriesDoWhatTheySay) {
  QWidget home;
  home.resize(860, 720);
  UserCentor centre(&home);
  EXPECT_EQ(centre.size(), QSize(269, 404));
  // Before a presenter is handed over the account block keeps its placeholders.
  centre.onInitUserCentor();
  EXPECT_EQ(centre.Form().label_name->text(), "TextLabel");
  EXPECT_FALSE(centre.Form().pushButton->isEnabled());  // "增加"

  // The binding page is created hidden and starts loading at once.
  ASSERT_NE(centre.BindWnd(), nullptr);
  EXPECT_FALSE(centre.BindWnd()->isVisible());
  EXPECT_TRUE(centre.BindWnd()->PageUrl().toString().endsWith("duz/tvmuser/bindAccount.html"));

  centre.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&centre));
  QTest::mouseClick(centre.Form().pushButton_bind, Qt::LeftButton);
  EXPECT_TRUE(centre.isVisible());
  EXPECT_FALSE(centre.BindWnd()->isVisible());

  QString version;
  centre.SetVersionBox([&](const QString& text) { version = text; });
  QTest::mouseClick(centre.Form().pushButton_update, Qt::LeftButton);
  EXPECT_EQ(version, QString::fromUtf8("运行程序版本2.2.0"));

  QTest::mouseClick(centre.Form().pushButton_about, Qt::LeftButton);
  EXPECT_TRUE(centre.About()->isVisible());
  EXPECT_EQ(centre.About()->parentWidget(), &home);
  // Over the home window, not at the screen's corner.
  EXPECT_LE((centre.About()->geometry().center() - home.frameGeometry().center()).manhattanLength(), 2)
      << centre.About()->geometry().x() << "," << centre.About()->geometry().y();

  // Without a presenter the settings entry only hides the panel.
  int opened = 0;
  centre.SetUrlOpener([&](const QUrl&) { return ++opened > 0; });
  QTest::mouseClick(centre.Form().pushButton_set, Qt::LeftButton);
  EXPECT_FALSE(centre.isVisible());
  EXPECT_EQ(opened, 0);

  centre.show();
  QSignalSpy out(&centre, &UserCentor::loginOut);
  QTest::mouseClick(centre.Form().pushButton_quit, Qt::LeftButton);
  EXPECT_EQ(out.count(), 1);
  EXPECT_FALSE(centre.isVisible());
}

TEST(BindNumberWnd, ClosesAndPublishesTheBridge) {
  BindNumberWnd wnd;
  EXPECT_FALSE(wnd.isVisible());
  EXPECT_EQ(wnd.size(), QSize(300, 463));
  EXPECT_EQ(wnd.Form().label_title->text(), QString::fromUtf8("绑定Kestrow可信账户"));
  EXPECT_NE(wnd.InteractObj(), nullptr);
  wnd.show();
  QTest::mouseClick(wnd.Form().pushButton_close, Qt::LeftButton);
  EXPECT_FALSE(wnd.isVisible());
}

TEST(ChooseWnd, FaceMeetingOpensTheFaceWindowAndUserButtonThePanel) {
  ChooseWnd home;
  home.show();
  QSignalSpy join(&home, &ChooseWnd::joinZovavir);
  home.onEnterZovavir("00012345678", 2);  // a meeting that needs face sign-in
  EXPECT_EQ(join.count(), 0);
  auto faces = home.findChildren<FaceCheckVideoWnd*>();
  ASSERT_EQ(faces.size(), 1);
  EXPECT_TRUE(faces[0]->isVisible());
  EXPECT_TRUE(faces[0]->IsCameraRunning());
  // A recognised face enters the meeting.
  emit faces[0]->FaceCheckResult(true, "1", "token", 2);
  ASSERT_EQ(join.count(), 1);
  EXPECT_EQ(join.at(0).at(0).toString(), "00012345678");
  QTest::mouseClick(faces[0]->Form().pushButton_close, Qt::LeftButton);
  EXPECT_FALSE(faces[0]->IsCameraRunning());

  EXPECT_EQ(home.findChild<UserCentor*>(), nullptr);
  home.onOpenUserClicked();
  auto* centre = home.findChild<UserCentor*>();
  ASSERT_NE(centre, nullptr);
  EXPECT_TRUE(centre->isVisible());
  home.onOpenUserClicked();
  EXPECT_FALSE(centre->isVisible());

  // A press on the window's background closes the user centre and the recent-meetings popup.
  home.onOpenUserClicked();
  home.onHistoryRecodeClicked();
  ASSERT_TRUE(centre->isVisible());
  ASSERT_TRUE(home.HistoryWnd()->isVisible());
  QTest::mousePress(home.GetUi().label_bg, Qt::LeftButton);
  EXPECT_FALSE(centre->isVisible());
  EXPECT_FALSE(home.HistoryWnd()->isVisible());
}

}  // namespace
