/*
 * Keeps a sort weight for rows and a locked index from numbers and ids to them. AddMember enters a
 * row, the setters mark it as holding a link or an access, and RemoveMember drops the row with its
 * marks, which has to happen before the list deletes it. The mutex is not recursive, so code that
 * holds it must not call a public method of the model.
 */
#include "ListModel.h"

#include <cstdio>

int SortListWidgetItem::Weight(const QListWidgetItem& item) {
  int weight = 0;
  int power = 10000;
  // Relies on the four roles being consecutive, 256 to 259. A role that was never set reads as
  // false. The host with a raised hand weighs 1000 + 10 = 1010 and stays above a linked member
  // with a raised hand, 100 + 10 = 110.
  for (int role = Self; role <= HandUp; ++role, power /= 10)
    if (item.data(role).toBool()) weight += power;
  return weight;
}

// A heavier row counts as the greater one, so the local user comes first only when the list is
// sorted in descending order.
bool SortListWidgetItem::operator<(const QListWidgetItem& other) const {
  const int mine = Weight(*this);
  const int theirs = Weight(other);
  if (mine == theirs) return false;
  return mine < theirs;
}

bool ListModel::AddMember(uint16_t id, const QString& number, QListWidgetItem* item) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A known number is refused before either map is touched, so its first row and id stay.
  if (m_mapItems.contains(number)) return false;
  m_mapIds.insert(id, number);
  m_mapItems.insert(number, item);
  return true;
}

bool ListModel::RemoveMember(const QString& number) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only an id that really maps to the number goes; an unknown number touches no other entry.
  for (auto it = m_mapIds.begin(); it != m_mapIds.end(); ++it) {
    if (it.value() == number) {
      // erase() invalidates the iterator, so the loop has to stop here.
      m_mapIds.erase(it);
      break;
    }
  }
  QListWidgetItem* item = m_mapItems.value(number, nullptr);
  const bool removed = m_mapItems.remove(number) > 0;
  if (item != nullptr) {
    // The row is about to be deleted by the list: nothing may keep pointing at it.
    m_setCurVideoItems.remove(item);
    if (m_pDeskAccessItem == item) m_pDeskAccessItem = nullptr;
    if (m_pExpandAccessItem == item) m_pExpandAccessItem = nullptr;
  }
  return removed;
}

// The lock covers the lookup only. The pointer returned is good for as long as the list keeps the
// row.
QListWidgetItem* ListModel::GetItemByNum(const QString& number) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_mapItems.value(number, nullptr);
}

QListWidgetItem* ListModel::GetItemById(uint16_t id) {
  std::lock_guard<std::mutex> lock(m_lock);
  // An unknown id gives a default QString, which finds no row unless one was added under an empty
  // number.
  return m_mapItems.value(m_mapIds.value(id), nullptr);
}

QString ListModel::GetNumById(uint16_t id) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_mapIds.value(id);
}

// Searches the ids by value; 0 means that the number was not found.
uint16_t ListModel::GetIdByNum(const QString& number) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_mapIds.begin(); it != m_mapIds.end(); ++it)
    if (it.value() == number) return it.key();
  return 0;
}

void ListModel::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_setCurVideoItems.clear();
  m_mapItems.clear();
  m_pDeskAccessItem = nullptr;
  // Every row goes with the list, the enlarged-video row too.
  m_pExpandAccessItem = nullptr;
}

void ListModel::ClearDeskAccessItem() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pDeskAccessItem = nullptr;
}

void ListModel::AddCurVideoItem(QListWidgetItem* item) {
  std::printf("m_setCurVideoItems Add----------1\n");
  std::lock_guard<std::mutex> lock(m_lock);
  // A set keeps a row once, so adding it again does not use up another of the kMaxVideoLinks
  // places.
  if (item != nullptr) m_setCurVideoItems.insert(item);
}

void ListModel::DelCurVideoItem(QListWidgetItem* item) {
  std::printf("m_setCurVideoItems Del----------1\n");
  std::lock_guard<std::mutex> lock(m_lock);
  if (item != nullptr) m_setCurVideoItems.remove(item);
}

int ListModel::CurVideoItemCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_setCurVideoItems.size();
}

bool ListModel::IsCurVideoItem(const QString& number) {
  std::lock_guard<std::mutex> lock(m_lock);
  QListWidgetItem* item = m_mapItems.value(number, nullptr);
  return item != nullptr && m_setCurVideoItems.contains(item);
}

// The caller must hold m_lock already; locking it again here would deadlock.
QString ListModel::NumOfItemLocked(QListWidgetItem* item) const {
  for (auto it = m_mapItems.begin(); it != m_mapItems.end(); ++it)
    if (it.value() == item) return it.key();
  return QString();
}

QStringList ListModel::GetCurVideoNums() {
  std::lock_guard<std::mutex> lock(m_lock);
  QStringList numbers;
  // The set has no defined order, so neither has the list of numbers.
  for (QListWidgetItem* item : m_setCurVideoItems)
    numbers << NumOfItemLocked(item);
  return numbers;
}

void ListModel::SetDeskAccessItem(QListWidgetItem* item) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pDeskAccessItem = item;
}

QListWidgetItem* ListModel::GetDeskAccessItem() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pDeskAccessItem;
}

void ListModel::SetExpandAccessItem(QListWidgetItem* item) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pExpandAccessItem = item;
}

QListWidgetItem* ListModel::GetExpandAccessItem() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pExpandAccessItem;
}

// Kept as a number and not as a row, so it can outlast the member: after RemoveMember,
// GetItemByNum returns null for it.
void ListModel::SetPendingAccessNum(const QString& number) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strPendingAccessNum = number;
}

QString ListModel::GetPendingAccessNum() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strPendingAccessNum;
}

int ListModel::Count() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_mapItems.size();
}
