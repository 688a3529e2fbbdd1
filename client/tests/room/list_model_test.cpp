// The participant list's order and bookkeeping.
#include <gtest/gtest.h>

#include <QListWidget>

#include "ListModel.h"

namespace {

SortListWidgetItem* Row(QListWidget& list, const QString& text, std::initializer_list<int> roles) {
  auto* item = new SortListWidgetItem();
  item->setText(text);
  for (int role : roles)
    item->setData(role, true);
  list.addItem(item);
  return item;
}

TEST(ListOrder, WeightsAndDescendingOrder) {
  QListWidget list;
  list.setSortingEnabled(true);
  list.sortItems(Qt::DescendingOrder);
  Row(list, "plain", {});
  Row(list, "hand", {HandUp});
  Row(list, "video+hand", {AccessGranted, HandUp});
  Row(list, "video", {AccessGranted});
  Row(list, "host", {Host});
  Row(list, "self-host", {Self, Host});
  QStringList order;
  for (int i = 0; i < list.count(); ++i)
    order << list.item(i)->text();
  EXPECT_EQ(order, QStringList({"self-host", "host", "video+hand", "video", "hand", "plain"}));
  EXPECT_EQ(SortListWidgetItem::Weight(*list.item(0)), 11000);

  // Equal flags compare as not less either way; a changed role re-sorts the list.
  SortListWidgetItem a, b;
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  list.item(5)->setData(AccessGranted, true);  // "plain" gets a video link
  EXPECT_EQ(list.item(3)->text(), "plain");
}

TEST(ListModelTest, MapsNumbersIdsAndRows) {
  ListModel model;
  QListWidgetItem a, b, c;
  EXPECT_TRUE(model.AddMember(7, "00000000001", &a));
  EXPECT_TRUE(model.AddMember(0, "00000000002", &b));
  // A known number changes nothing, even under another id.
  EXPECT_FALSE(model.AddMember(9, "00000000001", &c));
  EXPECT_EQ(model.GetItemById(9), nullptr);
  EXPECT_EQ(model.GetItemById(7), &a);
  EXPECT_EQ(model.GetIdByNum("00000000001"), 7);
  EXPECT_EQ(model.GetIdByNum("00000000099"), 0);

  // Removing an unknown number leaves the member under route id 0 alone.
  EXPECT_FALSE(model.RemoveMember("00000000099"));
  EXPECT_EQ(model.GetNumById(0), "00000000002");

  // A removed row leaves no pointer behind: video set, desk and enlarged-video rows.
  model.AddCurVideoItem(&a);
  model.AddCurVideoItem(&a);
  model.AddCurVideoItem(&b);
  EXPECT_EQ(model.CurVideoItemCount(), 2);
  model.SetDeskAccessItem(&a);
  model.SetExpandAccessItem(&a);
  EXPECT_TRUE(model.RemoveMember("00000000001"));
  EXPECT_EQ(model.CurVideoItemCount(), 1);
  EXPECT_EQ(model.GetDeskAccessItem(), nullptr);
  EXPECT_EQ(model.GetExpandAccessItem(), nullptr);
  EXPECT_EQ(model.GetCurVideoNums(), QStringList({"00000000002"}));
  model.DelCurVideoItem(nullptr);

  // Clear forgets the rows but keeps the ids.
  model.SetPendingAccessNum("00000000002");
  model.Clear();
  EXPECT_EQ(model.GetItemById(0), nullptr);
  EXPECT_EQ(model.GetNumById(0), "00000000002");
  EXPECT_EQ(model.CurVideoItemCount(), 0);
  EXPECT_TRUE(model.GetCurVideoNums().isEmpty());
  EXPECT_EQ(model.GetPendingAccessNum(), "00000000002");
}

}  // namespace
