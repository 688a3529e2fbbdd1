// Helpers of the home window tests: a hub that records what the presenter asks of it, and the
// JSON of planned-meeting lists.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "PresenterInterfaces.h"

class FakeHub : public ChooseInterface {
 public:
  void EnterRoom(QString code, bool createWindows) override {
    calls << QString("EnterRoom %1 %2").arg(code).arg(createWindows);
  }
  void EnterRoomByZovavirCode(QString code) override { calls << "EnterRoomByZovavirCode " + code; }
  void EnterAudioRoom(QString code) override { calls << "EnterAudioRoom " + code; }
  void EnterShareRoom(QString code) override { calls << "EnterShareRoom " + code; }
  void SetStartMode(int mode) override { calls << QString("SetStartMode %1").arg(mode); }
  void SetZovavirCode(QString code) override { calls << "SetZovavirCode " + code; }
  bool IsInRoom() override { return inRoom; }

  QStringList calls;
  bool inRoom = false;
};

inline QJsonObject PlanItem(const QString& code, const QString& title, qint64 startMs, int state,
                            int manner = 0, int source = 0) {
  return QJsonObject{{"zovavirCode", code},
                     {"title", title},
                     {"startTime", static_cast<double>(startMs)},
                     {"endTime", static_cast<double>(startMs + 3600 * 1000)},
                     {"loginManner", manner},
                     {"state", state},
                     {"compereInfo", QJsonObject{{"name", "主持人"}, {"header", ""}, {"source", source}}},
                     {"associationInfo", QJsonArray()}};
}

inline QByteArray PlanReply(const QJsonArray& items, int code = 200) {
  QJsonObject reply{{"ntspheader", QJsonObject{{"code", code}, {"msg", ""}}},
                    {"data", QJsonObject{{"ms", items}}}};
  return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
