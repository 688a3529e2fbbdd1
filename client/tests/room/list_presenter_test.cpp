// The list presenter and the hub's member handlers, fed from a worker thread as the SDK's router
// thread feeds them, against the real panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <thread>

#include "ListItemWnd.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "MainWnd.h"
#include "MoreWnd.h"
#include "Presenter.h"
#include "ScreenScale.h"
#include "room_test_util.h"

namespace {

const QString kOwn = "00000000001";

QString Num(int i) {
  return QString("%1").arg(i, 11, 10, QChar('0'));
}

// Runs `work` on a worker thread and waits for it (the GUI thread keeps its events unhandled
// meanwhile, as while the router thread delivers a burst).
void OnWorker(const std::function<void()>& work) {
  std::thread worker(work);
  worker.join();
}

class ListPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
    presenter = std::make_unique<ListPresenter>(&hub);
    panel = std::make_unique<MainWnd>(nullptr);
    panel->SetListInterface(&hub);
    panel->SetMoreWnd(&more);
    panel->SetSelfSource([] { return kOwn; }, [] { return true; });
    panel->SetListModel(presenter->GetListModel());
    presenter->SetMainWnd(panel.get());
    panel->show();
  }
  void TearDown() override { corvane::ui::SetScreenSizeOverride(QSize()); }
  QListWidget* List() { return panel->GetUi().listWidget; }
  ListItemWnd* RowOf(const QString& number) {
    return panel->RowOf(presenter->GetListModel()->GetItemByNum(number));
  }
  void AddMembers(int from, int to) {
    OnWorker([&] {
      for (int i = from; i <= to; ++i)
        presenter->AddMember(true, QByteArray(), Num(i), QString("m%1").arg(i), static_cast<uint16_t>(i),
                             i == 1, true);
    });
  }

  FakeListHub hub;
  MoreWnd more;
  std::unique_ptr<ListPresenter> presenter;
  std::unique_ptr<MainWnd> panel;
};

TEST_F(ListPresenterTest, MembersFromTheRouterThread) {
  AddMembers(1, 30);
  // Twice the same number: one row.
  OnWorker([&] { presenter->AddMember(true, QByteArray(), Num(5), "again", 99, false, true); });
  // Nothing touched the list on the worker thread; it all lands, in order, on the GUI thread.
  QTRY_COMPARE(List()->count(), 30);
  QTest::qWait(10);
  EXPECT_EQ(List()->count(), 30);
  EXPECT_EQ(presenter->GetListModel()->GetIdByNum(Num(5)), 5);
  EXPECT_EQ(panel->RowOf(List()->item(0))->GetNum(), kOwn);

  OnWorker([&] {
    for (int i = 10; i <= 20; ++i)
      presenter->DelMember(Num(i));
    presenter->DelMember("00000000999");  // unknown: nothing
    presenter->UpdateHandup(Num(25), true);
    presenter->UpdateMic(Num(26), false);
  });
  QTRY_COMPARE(List()->count(), 19);
  EXPECT_EQ(presenter->GetListModel()->Count(), 19);
  EXPECT_EQ(panel->GetUi().label_name->text(), QString::fromUtf8("参与人(19)"));
  QTRY_VERIFY(RowOf(Num(25))->GetUi()->pushButton_tip->isVisible());
  EXPECT_EQ(panel->RowOf(List()->item(1))->GetNum(), Num(25));  // the raised hand moves up

  // A member that arrives and leaves in the same burst leaves nothing behind.
  OnWorker([&] {
    presenter->AddMember(true, QByteArray(), Num(40), "brief", 40, false, true);
    presenter->DelMember(Num(40));
    presenter->ClearMember();
    presenter->AddMember(true, QByteArray(), Num(41), "after", 41, false, true);
  });
  QTRY_COMPARE(List()->count(), 1);
  EXPECT_EQ(presenter->GetListModel()->Count(), 1);
  EXPECT_NE(presenter->GetListModel()->GetItemByNum(Num(41)), nullptr);
}

TEST_F(ListPresenterTest, GrantFromTheRowAnsweredByTheRouterThread) {
  AddMembers(1, 3);
  QTRY_COMPARE(List()->count(), 3);
  // The SDK answers the grant from its own thread while the host's request waits.
  std::unique_ptr<std::thread> answer;
  hub.onVideoAccess = [&](std::string number, bool connect) {
    const uint16_t id = presenter->GetListModel()->GetIdByNum(QString::fromStdString(number));
    answer = std::make_unique<std::thread>(
        [this, id, connect] { presenter->OnAccessFeedback(id, connect, true); });
  };
  QTest::mouseClick(RowOf(Num(2))->GetUi()->pushButton_video_access, Qt::LeftButton);
  answer->join();
  EXPECT_TRUE(hub.Calls().contains(QString("SendVideoAccess %1 1").arg(Num(2))));
  EXPECT_EQ(RowOf(Num(2))->GetUi()->pushButton_video_access->text(), QString::fromUtf8("设为旁听"));
  EXPECT_EQ(presenter->GetListModel()->CurVideoItemCount(), 1);
  EXPECT_TRUE(presenter->GetListModel()->GetPendingAccessNum().isEmpty());
  EXPECT_FALSE(ListPresenter::IsAccessRequestRunning());
  answer.reset();

  // Taking it back.
  hub.Clear();
  QTest::mouseClick(RowOf(Num(2))->GetUi()->pushButton_video_access, Qt::LeftButton);
  answer->join();
  EXPECT_TRUE(hub.Calls().contains(QString("SendVideoAccess %1 0").arg(Num(2))));
  EXPECT_EQ(presenter->GetListModel()->CurVideoItemCount(), 0);
  answer.reset();

  // An answer for route id 255 while nothing is pending only adds the flagged row (the host's).
  OnWorker([&] { presenter->OnAccessFeedback(255, true, true); });
  QTRY_COMPARE(presenter->GetListModel()->CurVideoItemCount(), 1);
  EXPECT_TRUE(presenter->GetListModel()->IsCurVideoItem(Num(1)));
}

TEST_F(ListPresenterTest, UnansweredAndDepartedRequestsEnd) {
  AddMembers(1, 3);
  QTRY_COMPARE(List()->count(), 3);
  presenter->SetAccessTimeoutMs(300);
  // No answer: the request ends, the row shows the state it had.
  QTest::mouseClick(RowOf(Num(2))->GetUi()->pushButton_video_access, Qt::LeftButton);
  EXPECT_TRUE(presenter->GetListModel()->GetPendingAccessNum().isEmpty());
  EXPECT_FALSE(RowOf(Num(2))->GetUi()->pushButton_video_access->isChecked());
  EXPECT_FALSE(ListPresenter::IsAccessRequestRunning());

  // The member leaves while the request waits: the wait ends at once.
  presenter->SetAccessTimeoutMs(20000);
  std::unique_ptr<std::thread> leave;
  hub.onVideoAccess = [&](std::string number, bool) {
    leave = std::make_unique<std::thread>(
        [this, number] { presenter->DelMember(QString::fromStdString(number)); });
  };
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(RowOf(Num(3))->GetUi()->pushButton_video_access, Qt::LeftButton);
  leave->join();
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_EQ(List()->count(), 2);
  EXPECT_TRUE(RowOf(Num(2))->GetUi()->pushButton_video_access->isEnabled());
}

TEST_F(ListPresenterTest, CapacityRefusals) {
  AddMembers(1, 2);
  QTRY_COMPARE(List()->count(), 2);
  QStringList texts;
  auto closeBox = [&] {
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box) return;
      for (QLabel* label : box->findChildren<QLabel*>())
        if (label->text().contains(QString::fromUtf8("连线"))) texts << label->text();
      box->close();
    });
  };
  // Withdrawing when nobody holds a link.
  closeBox();
  presenter->onAssginAccess(Num(2), false, 0);
  // 25 links held: the 26th is refused.
  std::vector<std::unique_ptr<QListWidgetItem>> linked;
  for (int i = 0; i < 25; ++i) {
    linked.push_back(std::make_unique<QListWidgetItem>());
    presenter->GetListModel()->AddCurVideoItem(linked.back().get());
  }
  closeBox();
  presenter->onAssginAccess(Num(2), true, 0);
  EXPECT_EQ(texts, QStringList({QString::fromUtf8("目前无成员连线，回收错误"),
                                QString::fromUtf8("视频连线已达最大上限，请先回收一路再与该成员连线")}));
  EXPECT_TRUE(hub.Calls().isEmpty());
}

// The hub's member handlers on a router-like thread, against the hub's own panel.
TEST(HubMembers, HandlersFromTheRouterThread) {
  QTemporaryDir data;
  qputenv("ZOVAVIR_DATA_DIR", data.path().toUtf8());
  corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
  {
    Presenter hub;
    hub.CreateWindowSet();
    hub.WireWindowSet();
    MainWnd* panel = hub.GetMainWnd();
    ASSERT_NE(panel, nullptr);
    QListWidget* list = panel->GetUi().listWidget;
    OnWorker([&] {
      for (int i = 2; i <= 4; ++i) {
        // The avatar text lives only during the call, as the adapter's buffer does.
        std::vector<unsigned char> photo{'x', 0};
        hub.AddMember(false, photo.data(), Num(i).toStdString(), "成员" + std::to_string(i), i, i == 2, true);
        photo.assign(photo.size(), 0xEE);
      }
      hub.MemberRaiseHands(Num(3).toStdString(), 1);
      hub.MemberRaiseHands(Num(4).toStdString(), 5);
      hub.MemberLeave(Num(2).toStdString(), false);
    });
    QTRY_COMPARE(list->count(), 2);
    auto model = hub.GetListPresenter()->GetListModel();
    ListItemWnd* three = panel->RowOf(model->GetItemByNum(Num(3)));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->GetUi()->label_name->text(), QString::fromUtf8("成员3"));
    EXPECT_TRUE(model->GetItemByNum(Num(3))->data(HandUp).toBool());
    EXPECT_EQ(model->GetItemByNum(Num(2)), nullptr);

    // A video link named by number is looked up once the member is in the list.
    OnWorker([&] {
      hub.AddMember(true, nullptr, Num(5).toStdString(), "new", 5, false, true);
      hub.AssignVideoAccessNotify(Num(5).toStdString());
    });
    QTRY_VERIFY(model->IsCurVideoItem(Num(5)));
    OnWorker([&] { hub.ClearMember(); });
    QTRY_COMPARE(list->count(), 0);
  }
  corvane::ui::SetScreenSizeOverride(QSize());
}

}  // namespace
