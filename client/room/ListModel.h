// The participant list's bookkeeping and order.
//
// SortListWidgetItem orders the rows of the participant list by four flags kept as data roles:
// the local user first, then the host, then members holding a video link, then raised hands.
// ListModel maps member numbers and route ids to those rows and remembers which rows hold a
// video link, the desktop-share access and the enlarged-video access. It owns no row: the list
// widget does. The list presenter and the participant panel share one model; every operation
// takes the model's own lock, so single calls are safe from any thread.
#pragma once

#include <QListWidgetItem>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>

enum MemberItemRole { Self = Qt::UserRole, Host = 257, AccessGranted = 258, HandUp = 259 };

class SortListWidgetItem : public QListWidgetItem {
 public:
  SortListWidgetItem() : QListWidgetItem(nullptr, QListWidgetItem::Type) {}
  ~SortListWidgetItem() override = default;
  bool operator<(const QListWidgetItem& other) const override;
  // The row's weight: Self 10000, Host 1000, AccessGranted 100, HandUp 10.
  static int Weight(const QListWidgetItem& item);
};

class ListModel {
 public:
  // The most rows that may hold a video link at once.
  static constexpr int kMaxVideoLinks = 25;
  // Whether no further video link may be given: every request and grant (the host's own, a
  // member's from the panel or the notice) asks this before it is sent.
  bool LinksFull() { return CurVideoItemCount() >= kMaxVideoLinks; }

  bool AddMember(uint16_t id, const QString& number, QListWidgetItem* item);
  bool RemoveMember(const QString& number);
  QListWidgetItem* GetItemByNum(const QString& number);
  QListWidgetItem* GetItemById(uint16_t id);
  QString GetNumById(uint16_t id);
  uint16_t GetIdByNum(const QString& number);
  void Clear();
  void ClearDeskAccessItem();
  void AddCurVideoItem(QListWidgetItem* item);
  void DelCurVideoItem(QListWidgetItem* item);
  int CurVideoItemCount();
  bool IsCurVideoItem(const QString& number);
  QStringList GetCurVideoNums();
  void SetDeskAccessItem(QListWidgetItem* item);
  QListWidgetItem* GetDeskAccessItem();
  void SetExpandAccessItem(QListWidgetItem* item);
  QListWidgetItem* GetExpandAccessItem();
  void SetPendingAccessNum(const QString& number);
  QString GetPendingAccessNum();
  int Count();

 private:
  QString NumOfItemLocked(QListWidgetItem* item) const;

  std::mutex m_lock;
  QMap<QString, QListWidgetItem*> m_mapItems;
  QMap<uint16_t, QString> m_mapIds;
  QSet<QListWidgetItem*> m_setCurVideoItems;
  QListWidgetItem* m_pDeskAccessItem = nullptr;
  QListWidgetItem* m_pExpandAccessItem = nullptr;
  QString m_strPendingAccessNum;
};
