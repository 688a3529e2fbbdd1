/*
 * Keeps the recent meetings in numbered slots of an ini file and hands them out as a key-sorted
 * map. Load and Save each open the file anew, so no entries stay in memory between calls.
 * AddMeeting runs the full round: load, change the map through AddTo, save. The mutex and the
 * atomic pointer serve only the creation of the single instance.
 */
#include "HistoryRecorder.h"

#include <QFile>
#include <QSettings>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "corvane/datadir.h"

namespace {

std::atomic<HistoryRecorder*> g_pHistoryRecorder{nullptr};
std::mutex g_historyMutex;

const char kGroup[] = "HistoryRecorder";

void OpenSettings(QSettings& settings) {
  // Must run before the first value is read or written; Load and Save share it so that titles are
  // decoded as they were encoded.
  settings.setIniCodec("GBK");
}

}  // namespace

HistoryRecorder* HistoryRecorder::Instance() {
  // Acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished object.
  HistoryRecorder* p = g_pHistoryRecorder.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> lock(g_historyMutex);
  p = g_pHistoryRecorder.load(std::memory_order_relaxed);
  if (!p) {
    p = new HistoryRecorder();
    g_pHistoryRecorder.store(p, std::memory_order_release);
  }
  return p;
}

HistoryRecorder::HistoryRecorder()
    : m_strPath(QString::fromStdString(corvane::DataPath("HistoryRecoder.ini"))) {
  // The template comes from the program's own folder only: a file planted in whatever folder the
  // program was started from must not become the user's history.
  if (!QFile::exists(m_strPath)) {
    const QString tmpl = QString::fromStdString(corvane::ProgramDir()) + "/HistoryRecoder.ini";
    // copy() carries over the template's permissions, so a read-only template would otherwise give
    // a file Save cannot write.
    if (QFile::exists(tmpl) && QFile::copy(tmpl, m_strPath))
      QFile::setPermissions(m_strPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
}

void HistoryRecorder::Load(List& list) const {
  QSettings settings(m_strPath, QSettings::IniFormat);
  OpenSettings(settings);
  list.clear();
  for (int i = 0; i < kSlots; ++i) {
    const QString key = settings.value(QString("%1/first_Item%2").arg(kGroup).arg(i), QString()).toString();
    const QString title =
        settings.value(QString("%1/second_Item%2").arg(kGroup).arg(i), QString()).toString();
    if (!key.isEmpty()) list.insert(key, title);
  }
}

void HistoryRecorder::Save(const List& list) const {
  QSettings settings(m_strPath, QSettings::IniFormat);
  OpenSettings(settings);
  int i = 0;
  for (auto it = list.cbegin(); it != list.cend(); ++it, ++i) {
    settings.setValue(QString("%1/first_Item%2").arg(kGroup).arg(i), it.key());
    settings.setValue(QString("%1/second_Item%2").arg(kGroup).arg(i), it.value());
  }
  // i goes on from the last entry: with two entries, slots 2 to 4 are blanked, so removed meetings
  // do not come back on Load.
  for (; i < kSlots; ++i) {
    settings.setValue(QString("%1/first_Item%2").arg(kGroup).arg(i), QString());
    settings.setValue(QString("%1/second_Item%2").arg(kGroup).arg(i), QString());
  }
  settings.sync();
  if (settings.status() != QSettings::NoError)
    std::printf("HistoryRecorder.cpp Save: cannot write %s\n", qPrintable(m_strPath));
}

void HistoryRecorder::AddTo(List& list, const QString& zovavirCode, const QString& title) {
  // "00012345678" gives "12345678"; a shorter code is kept whole.
  const QString key = zovavirCode.right(kKeyLength);
  if (key.isEmpty()) return;
  // Five entries shrink to four here and insert makes five again. begin() is the smallest key, not
  // the oldest entry.
  if (list.size() >= kSlots) {
    if (list.contains(key))
      list.remove(key);
    else
      list.erase(list.begin());
  }
  list.insert(key, title);
}

void HistoryRecorder::AddMeeting(const QString& zovavirCode, const QString& title) const {
  List list;
  Load(list);
  AddTo(list, zovavirCode, title);
  Save(list);
}
