// Helpers of the home window tests: a hub that records what the presenter asks of it, the JSON
// of planned-meeting lists, and the home window of a signed-in account.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <memory>

#include "ChoosePresenter.h"
#include "ChooseWnd.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "PresenterInterfaces.h"
#include "WaitWnd.h"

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

// Signs `account` in through a log-in presenter of its own (`login`), then builds the home window
// (`wnd`), its presenter (`choose`, asking `hub`) and the wait window the way the hub wires them,
// the re-entry and live questions answered no. The window is neither tied to the log-in
// presenter nor shown yet: the caller finishes with SetLoginPresenter and show.
inline void BuildSignedInHome(const QString& account, const QString& password, ChooseInterface* hub,
                              std::unique_ptr<LoginPresenter>& login, std::unique_ptr<ChooseWnd>& wnd,
                              std::unique_ptr<ChoosePresenter>& choose, std::unique_ptr<WaitWnd>& waitWnd) {
  login = std::make_unique<LoginPresenter>(nullptr, nullptr);
  QString message;
  login->GetLoginModel()->Login(account, password, 1, message);
  ASSERT_EQ(message, "") << account.toStdString();
  login->GetLoginModel()->SetReenterQuestion([](const QString&) { return false; });
  wnd = std::make_unique<ChooseWnd>();
  choose = std::make_unique<ChoosePresenter>(wnd.get(), hub);
  choose->SetLoginModel(login->GetLoginModel());
  waitWnd = std::make_unique<WaitWnd>();
  choose->SetWaitWnd(waitWnd.get());
  choose->SetLiveQuestion([](bool, bool, bool*, bool*) { return false; });
}
