// The recent-meetings store: at most five meetings the user entered last, kept in
// "HistoryRecoder.ini" in the data folder. The store keeps no list of its own: callers load the
// list into their own map, change it and save it back.
//
// File: section "HistoryRecorder", keys first_Item0..4 (meeting key) and second_Item0..4 (title),
// text in GBK. Slot i holds the entry at position i of the key order; a save writes all ten keys,
// unused slots as empty texts.
#pragma once

#include <QMap>
#include <QString>

class HistoryRecorder {
 public:
  // Meeting key -> title, ascending by key (for eight-digit codes: numeric order).
  using List = QMap<QString, QString>;

  // Slots the file holds and Load reads.
  static constexpr int kSlots = 5;
  // Characters of the meeting code that make its key.
  static constexpr int kKeyLength = 8;

  // The process-wide store, created on the first call (thread-safe).
  static HistoryRecorder* Instance();

  // Replaces the content of `list` with the entries of the file.
  void Load(List& list) const;
  // Writes `list` to the file; the file is on disk when the call returns.
  void Save(const List& list) const;

  // Adds an entered meeting (load, evict, insert, save): the key is the code's last eight
  // characters; with five or more entries the entry of that key, else the smallest key, goes.
  void AddMeeting(const QString& zovavirCode, const QString& title) const;

  // Same rule on a list in memory (no file).
  static void AddTo(List& list, const QString& zovavirCode, const QString& title);

  QString Path() const { return m_strPath; }

 private:
  HistoryRecorder();
  QString m_strPath;
};
