// The recent-meetings store: the adding rule, the file layout, files written by older runs.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTextCodec>

#include "HistoryRecorder.h"

namespace {

using List = HistoryRecorder::List;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = HistoryRecorder::Instance();
    QFile::remove(store_->Path());
  }
  // The ten values of the file, slot by slot: "key=title".
  QStringList Slots() const {
    QSettings s(store_->Path(), QSettings::IniFormat);
    s.setIniCodec("GBK");
    QStringList out;
    for (int i = 0; i < 5; ++i)
      out << s.value(QString("HistoryRecorder/first_Item%1").arg(i)).toString() + "=" +
                 s.value(QString("HistoryRecorder/second_Item%1").arg(i)).toString();
    return out;
  }
  static List Five() {
    return {{"10000001", "a"}, {"10000002", "b"}, {"10000003", "c"}, {"10000004", "d"}, {"10000005", "e"}};
  }
  HistoryRecorder* store_ = nullptr;
};

TEST_F(HistoryTest, OneInstanceAndAnEmptyStore) {
  EXPECT_EQ(HistoryRecorder::Instance(), store_);
  List list{{"x", "y"}};
  store_->Load(list);
  EXPECT_TRUE(list.isEmpty());
  store_->AddMeeting("00012345678", QString::fromUtf8("周会"));
  EXPECT_EQ(Slots(), QStringList({QString::fromUtf8("12345678=周会"), "=", "=", "=", "="}));
}

TEST_F(HistoryTest, AddingFollowsTheKeyOrderAndEvictsTheSmallestKey) {
  struct Case {
    const char* name;
    List start;
    QString code, title;
    QStringList keys;  // the keys after adding, in slot order
    QString titleOfCode;
  } cases[] = {
      {"new key above all",
       Five(),
       "10000006",
       "f",
       {"10000002", "10000003", "10000004", "10000005", "10000006"},
       "f"},
      {"known key keeps its slot",
       Five(),
       "10000003",
       "new",
       {"10000001", "10000002", "10000003", "10000004", "10000005"},
       "new"},
      {"new key below all pushes out the smallest other",
       Five(),
       "10000000",
       "z",
       {"10000000", "10000002", "10000003", "10000004", "10000005"},
       "z"},
      {"twelve characters keep the last eight", {}, "000099887766", "t", {"99887766"}, "t"},
      {"a short code is its own key", {}, "1234", "", {"1234"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->Save(c.start);
    store_->AddMeeting(c.code, c.title);
    List list;
    store_->Load(list);
    EXPECT_EQ(list.keys(), c.keys);
    EXPECT_EQ(list.value(c.code.right(8)), c.titleOfCode);
  }
  // Below all, then the next new meeting removes that one again.
  store_->Save(Five());
  store_->AddMeeting("10000000", "z");
  store_->AddMeeting("10000009", "n");
  List list;
  store_->Load(list);
  EXPECT_FALSE(list.contains("10000000"));
  EXPECT_TRUE(list.contains("10000009"));
}

TEST_F(HistoryTest, SaveWritesAllTenKeysAndClearingEmptiesThem) {
  store_->Save(Five());
  EXPECT_EQ(Slots(), QStringList({"10000001=a", "10000002=b", "10000003=c", "10000004=d", "10000005=e"}));
  store_->Save(List());
  EXPECT_EQ(Slots(), QStringList({"=", "=", "=", "=", "="}));
  QSettings s(store_->Path(), QSettings::IniFormat);
  EXPECT_EQ(s.allKeys().size(), 10);
  List list;
  store_->Load(list);
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(HistoryTest, AFileFromAnOlderRunLoadsByItsRules) {
  // Written by hand as an older run left it: GBK titles, the same key in slots 1 and 3, a title
  // without a key, keys out of order, and a slot above 4 that is never read.
  QFile f(store_->Path());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  QTextCodec* gbk = QTextCodec::codecForName("GBK");
  ASSERT_NE(gbk, nullptr);
  f.write("[HistoryRecorder]\r\n");
  f.write("first_Item0=30000000\r\nsecond_Item0=" + gbk->fromUnicode(QString::fromUtf8("项目周会")) + "\r\n");
  f.write("first_Item1=20000000\r\nsecond_Item1=old\r\n");
  f.write("first_Item2=\r\nsecond_Item2=orphan\r\n");
  f.write("first_Item3=20000000\r\nsecond_Item3=" + gbk->fromUnicode(QString::fromUtf8("产品评审")) + "\r\n");
  f.write("first_Item5=90000000\r\nsecond_Item5=never\r\n");
  f.close();

  List list;
  store_->Load(list);
  ASSERT_EQ(list.keys(), QStringList({"20000000", "30000000"}));
  EXPECT_EQ(list.value("20000000"), QString::fromUtf8("产品评审"));
  EXPECT_EQ(list.value("30000000"), QString::fromUtf8("项目周会"));

  // A save puts them back in key order, titles still in GBK on disk.
  store_->Save(list);
  EXPECT_EQ(Slots().mid(0, 3), QStringList({QString::fromUtf8("20000000=产品评审"),
                                            QString::fromUtf8("30000000=项目周会"), "="}));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains(gbk->fromUnicode(QString::fromUtf8("产品评审"))));
}

}  // namespace
