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

// Held by ListPresenter and the participant panel: the host's orders for members. All operations
// are called on the GUI thread (the panel's clicks, the list presenter's slots).
class ListInterface {
 public:
  virtual ~ListInterface() = default;
  // connect: grant the member a video link; else take it back.
  virtual void SendVideoAccess(std::string number, bool connect) = 0;
  virtual void SendMicCmd(std::string number, bool on) = 0;
  virtual void SendVideoAccessEx(std::string number, bool flag) = 0;
  virtual void SendDeskAssign(std::string number) = 0;
  virtual void RevokeDesktopAccessIfCompere() = 0;
  virtual bool IsCompere() = 0;
  // The participant panel's own commands: remove a member from the room, switch the local
  // microphone capture.
  virtual void SendRemoveUser(std::string number) = 0;
  virtual void SetMicroCapture(bool on) = 0;
};

// Held by TvpAdapter and called on the SDK's threads: the router thread for the SDK's messages
// (HandleMessage: room, members, links, desk rights, sizes, speakers); the protocol thread for the
// media connection coming up (OnConnectionUp: the ConnectEstablish variants and, before them, the
// own seat, the own link's feedback, StopCamera, SetFullScreenFlag); the video thread for composed
// pictures (OnVideoFrame, UpdateVideoCount and the two wall flags); the desk receive worker for desk
// messages (PushDeskData). The hub itself also calls AssignAccessFeedback on the GUI thread for
// another member's granted link, and SetVideoAssign there when it leaves the meeting.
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
  // I420 picture of width x height and its tile list (the SDK's 28-byte VideoZone records; may be
  // null).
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

// Held by VideoPresenter and the video wall. SendVideoFrame and StoreLocalFrame run on the camera,
// network-camera and placeholder threads; the rest on the GUI thread.
class VideoInterface {
 public:
  virtual ~VideoInterface() = default;
  // A picture to encode and send; dummy marks the placeholder picture.
  virtual void SendVideoFrame(const uint8_t* frame, int length, bool dummy) = 0;
  // The local camera picture (mirrored, as previewed) for the user's own tile; copied at once.
  virtual void StoreLocalFrame(const uint8_t* data, int length, int width, int height) = 0;
  // A double click on the wall at (x, y) in a space 1920 units wide.
  virtual void SendVideoSizeRequest(int x, int y) = 0;
  // The wall switched the meeting's video on or off: the audio-only view follows.
  virtual void SetAudioWndVisible(bool on) = 0;
};

// Held by the desktop presenter. SendDeskData comes on the GUI thread (share state, cursor timers),
// on the sharing thread (DesktopSync's send callback) and on the short stop-notice thread; the four
// reports come on the desk receive thread.
class DesktopInterface {
 public:
  virtual ~DesktopInterface() = default;
  // False when the call SDK refused the message (it is lost: a refused picture leaves the peers'
  // picture incomplete until the next key frame or full update); true when it was taken or held
  // back by the share's own gate.
  virtual bool SendDeskData(int type, const uint8_t* data, int length) = 0;
  virtual void UpdateDeskActive(bool active) = 0;
  virtual void UpdatePenWidth(int width) = 0;
  virtual void UpdatePenColor(int colorIndex) = 0;
  virtual void UpdateEraserWidth(int width) = 0;
};

// Held by the four drawing and sharing settings presenters (GUI thread).
class SettingsInterface {
 public:
  virtual ~SettingsInterface() = default;
  virtual void SetPenWidth(int width) = 0;
  virtual void SetEraserWidth(int width) = 0;
  virtual void SetPenColor(std::string colorName) = 0;
  virtual void SetDrawMidClear(bool on) = 0;
  virtual bool SetDesktopAudioCapture(bool on) = 0;
};

// Held by the participant panel's and the tool bar's presenters (GUI thread).
class FuncInterface {
 public:
  virtual ~FuncInterface() = default;
  virtual void VideoVisible(bool visible) = 0;
  virtual void ConnectVideo(bool request) = 0;
  virtual bool DesktopActive(bool start) = 0;
  virtual bool DesktopChecked(bool on) = 0;
  virtual void SetDrawMode(int mode) = 0;
  virtual bool SelectDrawTool() = 0;
  virtual bool DrawClearAll() = 0;
  virtual void ExitZovavir() = 0;
  virtual void RevokeDesktopAccess() = 0;
  virtual void ExpandAccess() = 0;
  virtual void SendVideoAccess(std::string number, bool connect) = 0;
};
