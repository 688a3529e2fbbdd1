// The hub's interfaces. Every per-window presenter, the video presenter and the SDK adapter see the
// hub `Presenter` only through the one interface it needs; the hub implements them all. One hub
// operation serves every interface that declares an operation of its name.
#pragma once

#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string>

// Held by LoginPresenter. All operations run on the GUI thread.
class LoginInterface {
 public:
  virtual ~LoginInterface() = default;
  virtual void UpdateUserHeader(QPixmap header) = 0;
  // Enters the meeting `code` (11 digits) that the log-in model's last "into" reply describes;
  // createWindows: no window set exists yet (a join started in the log-in window).
  virtual void EnterRoom(QString code, bool createWindows) = 0;
  virtual void SetStartMode(int mode) = 0;
  virtual int GetStartMode() = 0;
  virtual void SetZovavirCode(QString code) = 0;
  virtual void ExitZovavir() = 0;
  virtual void ShowLoginWnd() = 0;
  virtual bool IsInRoom() = 0;
  virtual void StartZovavirWindows() = 0;
  virtual void ShowChooseWnd() = 0;
};

// Held by ChoosePresenter (the home window's presenter). GUI thread.
class ChooseInterface {
 public:
  virtual ~ChooseInterface() = default;
  virtual void EnterRoom(QString code, bool createWindows) = 0;
  // Own meetings just created from the home window: video, audio only, desktop share.
  virtual void EnterRoomByZovavirCode(QString code) = 0;
  virtual void EnterAudioRoom(QString code) = 0;
  virtual void EnterShareRoom(QString code) = 0;
  virtual void SetStartMode(int mode) = 0;
  virtual void SetZovavirCode(QString code) = 0;
  virtual bool IsInRoom() = 0;
};

// Held by TvpAdapter and called on the SDK's threads: the router thread for events, the video
// thread for composed pictures, the desk receive worker for desk messages.
class AdapterInterface {
 public:
  virtual ~AdapterInterface() = default;
  virtual void OnLogonFail() = 0;
  virtual void OnLoggedInElsewhere() = 0;
  virtual void OnEnterRoomResult(bool failed) = 0;
  virtual void OnConnectionLost() = 0;
  virtual void OnDataError() = 0;
  virtual void OnNetworkPoor() = 0;
  virtual void ConnectEstablish(uint16_t routeId) = 0;
  virtual void ConnectEstablish_NoVideo(uint16_t routeId) = 0;
  virtual void ConnectEstablish_ShareRoom(uint16_t routeId) = 0;
  // photo: the member's avatar reference (valid during the call; null when none was sent).
  virtual void AddMember(bool defaultPhoto, unsigned char* photo, std::string number, std::string name,
                         uint16_t routeId, bool isAdmin, bool canDrop) = 0;
  virtual void ClearMember() = 0;
  virtual void MemberLeave(std::string number, bool hostLeft) = 0;
  virtual void MemberRaiseHands(std::string number, int kind) = 0;
  virtual void AssignAccessFeedback(uint16_t routeId, bool granted, bool success) = 0;
  virtual void UpdateConnectStatus(std::string target, std::string own, bool granted, bool success) = 0;
  virtual void AssignDeskAccessNotify(std::string holder) = 0;
  virtual void AssignVideoAccessNotify(std::string number) = 0;
  virtual void OnDeskStopPoorNetwork(int state) = 0;
  virtual void DeskQualityAdjust(int qp) = 0;
  // I420 picture of width x height and its tile list (VideoZoneList; may be null).
  virtual void OnVideoFrame(const uint8_t* data, int width, int height, const void* layout) = 0;
  virtual void UpdateVideoCount(int count, bool flag) = 0;
  virtual void PushDeskData(int type, const uint8_t* data, int length) = 0;
  virtual bool IsCompere() = 0;
  virtual void SetVideoAssign(bool assigned) = 0;
  virtual void StartDummyCamera() = 0;
  virtual void StopDummyCamera() = 0;
  virtual bool GetLeftPressFlag() = 0;
  virtual bool GetSizeChangWinFlag() = 0;
  virtual void StopCamera() = 0;
  virtual void SetFullScreenFlag(bool full) = 0;
  virtual bool GetTeacherAutoConnect() = 0;
  virtual void UpdateCurSpeaker(const uint8_t* data, int length) = 0;
  virtual void SetRemoteVideoSize(const void* record, int length) = 0;
  virtual void OnKickedOut(const char* number, int length) = 0;
};
