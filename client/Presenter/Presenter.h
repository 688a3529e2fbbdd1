// The hub of the client. Exactly one exists, on main's stack. It owns the per-window presenters,
// the dialog thread and the SDK gateway, creates the windows once and hands them to each other,
// enters meetings, carries out the windows' requests and reacts to the call SDK's events. Each
// presenter sees it only through the one interface it needs.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "DeskRight.h"
#include "PresenterInterfaces.h"
#include "RoomEntry.h"
#include "SeatState.h"
#include "ServerRecords.h"
#include "ostrel/tvp_api.h"

class ApplyInfoWnd;
class ChoosePresenter;
class DesktopPresenter;
class DesktopWnd;
class ChooseWnd;
class ListPresenter;
class HtmlWnd;
class LoginPresenter;
class FrameHandoff;
class LoginWnd;
class MainWnd;
class ScreenBgWnd;
class SelectCameraWnd;
class VideoPresenter;
class VideoWnd;
class MessageThread;
class MessageZovavirCodeWnd;
class MoreWnd;
class NewSettingWnd2;
class SettingsWnd;
class TvpAdapter;
class UpdateTipWnd;
class WaitWnd;
class DeviceWatcher;
class MainPresenter;
class ToolsPresenter;
class ToolsWnd;
class WhiteBoardWnd;
class SharesWnd;
class PropertysWnd;
class SettingsPresenter;
class NewSettingsPresenter;
class SharesPresenter;
class PropertysPresenter;

class Presenter : public QObject,
                  public LoginInterface,
                  public ChooseInterface,
                  public ListInterface,
                  public FuncInterface,
                  public AdapterInterface,
                  public VideoInterface,
                  public SettingsInterface,
                  public DesktopInterface {
  Q_OBJECT
 public:
  // Implemented in Presenter.cpp (GUI thread): construction, the start modes of main and the
  // window set.
  explicit Presenter(QObject* parent = nullptr);
  ~Presenter() override;
  void QueryUpdate();
  void StartNormal();
  void StartWithLogin(QString user, QString password);
  void StartWithZovavirCode(QString code, QString name);
  void CreateWindowSet();
  void WireWindowSet();
  // LoginInterface and ChooseInterface.
  void UpdateUserHeader(QPixmap header) override;
  void SetStartMode(int mode) override { m_nStartMode = mode; }
  int GetStartMode() override { return m_nStartMode; }
  void SetZovavirCode(QString code) override { m_strZovavirCode = code; }
  void ShowLoginWnd() override;
  bool IsInRoom() override { return m_bInRoom; }
  void StartZovavirWindows() override;
  void ShowChooseWnd() override;

  // Implemented in PresenterRoom.cpp (GUI thread): entering and leaving a meeting, the host's other
  // orders.
  // LoginInterface and ChooseInterface.
  void EnterRoom(QString code, bool createWindows) override;
  void ExitZovavir() override;
  void EnterRoomByZovavirCode(QString code) override;
  void EnterAudioRoom(QString code) override;
  void EnterShareRoom(QString code) override;
  // ListInterface.
  void RevokeDesktopAccessIfCompere() override;
  void SendRemoveUser(std::string number) override;
  void SetMicroCapture(bool on) override;
  // AdapterInterface: a stored setting the adapter reads.
  bool GetTeacherAutoConnect() override;
  // The name a guest is shown with (pure; tested).
  static QString GuestName(const QString& name, const QString& number);

  // Implemented in PresenterSdkEvents.cpp (SDK threads: the router thread; the connection-up reports
  // on its protocol thread): the SDK's events (AdapterInterface).
  void OnLogonFail() override {}
  void OnLoggedInElsewhere() override;
  void OnEnterRoomResult(bool failed) override;
  void OnConnectionLost() override;
  void OnDataError() override;
  void OnNetworkPoor() override;
  void OnKickedOut(const char* number, int length) override;
  void ConnectEstablish(uint16_t routeId) override;
  void ConnectEstablish_NoVideo(uint16_t routeId) override;
  void ConnectEstablish_ShareRoom(uint16_t routeId) override;
  void AddMember(bool defaultPhoto, unsigned char* photo, std::string number, std::string name,
                 uint16_t routeId, bool isAdmin, bool canDrop) override;
  void ClearMember() override;
  void MemberLeave(std::string number, bool hostLeft) override;
  // Answers the adapter and the list presenter alike: the host flag taken at room entry.
  bool IsCompere() override { return m_bCompere; }

  // Implemented in PresenterVideo.cpp: the meeting's video (SDK and frame threads hand their window
  // work to the GUI thread; the wall's requests come on the GUI thread).
  // AdapterInterface (SDK threads).
  void OnVideoFrame(const uint8_t* data, int width, int height, const void* layout) override;
  void UpdateVideoCount(int count, bool flag) override;
  void StartDummyCamera() override;
  void StopDummyCamera() override;
  bool GetLeftPressFlag() override;
  bool GetSizeChangWinFlag() override;
  void StopCamera() override;
  void SetFullScreenFlag(bool full) override;
  void UpdateCurSpeaker(const uint8_t* data, int length) override;
  void SetRemoteVideoSize(const void* record, int length) override;
  // VideoInterface: SendVideoFrame and StoreLocalFrame on the camera pipeline's threads (capture,
  // network camera, placeholder sender); the wall's requests on the GUI thread.
  void SendVideoFrame(const uint8_t* frame, int length, bool dummy) override;
  void StoreLocalFrame(const uint8_t* data, int length, int width, int height) override;
  void SendVideoSizeRequest(int x, int y) override;
  void SetAudioWndVisible(bool on) override;
  // The video wall's helpers.
  // Index of the tile at (x, y) in the composite picture, its member's number (11 characters) in
  // number; -1 when no tile lies there.
  int VideoTileAt(int x, int y, char* number);

  // Implemented in PresenterTools.cpp (GUI thread): FuncInterface, the participant panel's and the
  // tool bar's requests.
  void VideoVisible(bool visible) override;

  // Implemented in PresenterFloor.cpp: every request and grant of a video link, and the seat.
  // FuncInterface (GUI thread): the own request.
  void ConnectVideo(bool request) override;
  void ExpandAccess() override;
  // ListInterface (GUI thread): the host's orders.
  void SendVideoAccess(std::string number, bool connect) override;
  void SendMicCmd(std::string number, bool on) override;
  void SendVideoAccessEx(std::string number, bool flag) override;
  // AdapterInterface (the router thread; AssignAccessFeedback also on the protocol and GUI
  // threads, SetVideoAssign on whichever thread reports the seat).
  void MemberRaiseHands(std::string number, int kind) override;
  void AssignAccessFeedback(uint16_t routeId, bool granted, bool success) override;
  void UpdateConnectStatus(std::string target, std::string own, bool granted, bool success) override;
  void AssignVideoAccessNotify(std::string number) override;
  void SetVideoAssign(bool assigned) override;

  // Implemented in PresenterDeskOps.cpp: desktop sharing (the panel's and the bar's operations on
  // the GUI thread; the desk reports on the router and desk receive threads).
  // ListInterface (GUI thread).
  void SendDeskAssign(std::string number) override;
  // FuncInterface (GUI thread).
  bool DesktopActive(bool start) override;
  bool DesktopChecked(bool on) override;
  void SetDrawMode(int mode) override;
  bool SelectDrawTool() override;
  bool DrawClearAll() override;
  void RevokeDesktopAccess() override;
  // AdapterInterface (router thread).
  void AssignDeskAccessNotify(std::string holder) override;
  void OnDeskStopPoorNetwork(int state) override;
  void DeskQualityAdjust(int qp) override;
  void PushDeskData(int type, const uint8_t* data, int length) override;
  // DesktopInterface (the desktop presenter: GUI and sharing threads; reports on its receive thread).
  bool SendDeskData(int type, const uint8_t* data, int length) override;
  void UpdateDeskActive(bool active) override;
  void UpdatePenWidth(int width) override;
  void UpdatePenColor(int colorIndex) override;
  void UpdateEraserWidth(int width) override;

  // Implemented in PresenterSettingsOps.cpp: SettingsInterface (the drawing settings presenters,
  // GUI thread).
  void SetPenWidth(int width) override;
  void SetEraserWidth(int width) override;
  void SetPenColor(std::string colorName) override;
  void SetDrawMidClear(bool on) override;
  bool SetDesktopAudioCapture(bool on) override;

  // Implemented in PresenterAnnotation.cpp (GUI thread).
  // Erases every annotation stroke (asking first when the clear confirmation is on); false when the
  // user declined.
  bool DrawClearAllConfirmed();

  // The annotation windows and the drawing settings presenters.
  WhiteBoardWnd* GetWhiteBoardWnd() const { return m_pWhiteBoardWnd; }
  SharesWnd* GetSharesWnd() const { return m_pSharesWnd; }
  PropertysWnd* GetPropertysWnd() const { return m_pPropertysWnd; }
  SettingsWnd* GetSettingsWnd() const { return m_pSettingsWnd; }
  std::shared_ptr<SettingsPresenter> GetSettingsPresenter() const { return m_pSettingsPresenter; }
  std::shared_ptr<NewSettingsPresenter> GetNewSettingsPresenter() const { return m_pNewSettingsPresenter; }
  std::shared_ptr<SharesPresenter> GetSharesPresenter() const { return m_pSharesPresenter; }
  std::shared_ptr<PropertysPresenter> GetPropertysPresenter() const { return m_pPropertysPresenter; }
  DesktopWnd* GetDesktopWnd() const { return m_pDesktopWnd; }
  std::shared_ptr<DesktopPresenter> GetDesktopPresenter() const { return m_pDesktopPresenter; }
  // The video wall's pieces.
  int GetVideoCount() { return m_nVideoCount; }
  VideoWnd* GetVideoWnd() const { return m_pVideoWnd; }
  VideoPresenter* GetVideoPresenter() const { return m_pVideoPresenter; }
  SelectCameraWnd* GetSelectCameraWnd() const { return m_pSelectCameraWnd; }
  ScreenBgWnd* GetScreenBgWnd() const { return m_pScreenBgWnd; }
  FrameHandoff* GetFrameHandoff() const { return m_pFrameHandoff.get(); }

  // For tests: the meeting record a room entry would leave, and its host flag.
  void SetMeetingForTests(const ZovavirInfo& info);
  // For tests and the start-up: the current window set's pieces.
  LoginWnd* GetLoginWnd() const { return m_pLoginWnd; }
  ChooseWnd* GetChooseWnd() const { return m_pChooseWnd; }
  WaitWnd* GetWaitWnd() const { return m_pWaitWnd; }
  std::shared_ptr<LoginPresenter> GetLoginPresenter() const { return m_pLoginPresenter; }
  std::shared_ptr<TvpAdapter> GetTvpAdapter() const { return m_pTvpAdapter; }
  std::shared_ptr<MessageThread> GetMessageThread() const { return m_pMessageThread; }
  MainWnd* GetMainWnd() const { return m_pMainWnd; }
  MoreWnd* GetMoreWnd() const { return m_pMoreWnd; }
  std::shared_ptr<ListPresenter> GetListPresenter() const { return m_pListPresenter; }
  ToolsWnd* GetToolsWnd() const { return m_pToolsWnd; }
  std::shared_ptr<ToolsPresenter> GetToolsPresenter() const { return m_pToolsPresenter; }
  std::shared_ptr<MainPresenter> GetMainPresenter() const { return m_pMainPresenter; }
  bool IsWindowSetCreated() const { return m_bWindowSetCreated; }
  MessageZovavirCodeWnd* GetZovavirCodeWnd() const { return m_pZovavirCodeWnd; }
  ApplyInfoWnd* GetApplyInfoWnd() const { return m_pApplyInfoWnd; }

  // Implemented in PresenterVideo.cpp (pure; tested).
  // What a room's connection does to the desktop right, the camera and the video wall, by the
  // meeting's kind (a MeetingKind: audio, video, share) and the state at that moment.
  struct ConnectionPlan {
    enum Wall {
      Keep,      // the wall stays where it is
      MaxNow,    // full size at once
      OriNow,    // the small place at once
      MaxSlide,  // full size, with the layout signal (500 ms)
      OriSlide,  // the small place, with the layout signal (500 ms)
    };
    // The room kind decides the desk share's owner (DeskRight::OwnerFromConnection).
    bool deskOwnerIsHost = false;
    bool smallWallFirst = false;   // the full-screen flag is cleared before the placement
    bool openCamera = false;
    Wall wall = Keep;
    bool showSharePanel = false;
  };
  static ConnectionPlan PlanConnection(int mediaType, bool host, int layoutState, bool fullScreen,
                                       bool deskActive, bool lockBoard);

 protected:
  // Implemented in Presenter.cpp (GUI thread).
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  // Implemented in PresenterVideo.cpp (GUI thread).
  void set_ShowLastFalse();
  // Implemented in PresenterDeskOps.cpp (GUI thread).
  // The viewer follows the desk state once a remote share ended a second ago.
  void setDeskWndVisible();

 private:
  // Implemented in Presenter.cpp (GUI thread).
  void AfterLogInDialog(int result);
  void CreateMeetingSettings();
  void RedirectOutput();
  void FinishWindowSetStart();

  // Implemented in PresenterRoom.cpp (GUI thread).
  bool BringUpAndConnect(RoomKind kind);
  void WatchSignalling(const QString& where, bool connectFailed);
  void Join(const QString& code, bool createWindows, RoomKind kind);
  // The room choices of the signed-in user and the stored meeting settings.
  RoomChoices CurrentRoomChoices();
  // The user's own new meeting of this kind (video, audio, share), entered by its code.
  void EnterOwnRoom(const QString& code, RoomKind kind);

  // Implemented in PresenterSdkEvents.cpp (SDK threads: ConnectionUp on the protocol thread, which
  // reports the connection; ShowParticipantPanel on the GUI thread).
  void ShowExitNotice(const QString& title, const QString& text);
  // The signalling server never answered within the wait: no meeting was entered (GUI thread).
  void OnSignallingUnreachable();
  void ConnectionUp(uint16_t routeId, RoomKind kind);
  void ShowParticipantPanel();

  // Implemented in PresenterVideo.cpp. The meeting's video (GUI thread; VideoConnectionUp on the
  // SDK's protocol thread, which reports the connection).
  void CreateVideoWindows();
  void WireVideoWindows();
  void VideoConnectionUp(RoomKind kind);
  // The room's views: the audio-only view (kept by the video presenter), the video and desktop
  // on-off panel and the request notice (GUI thread; RoomViewsConnectionUp on the SDK's protocol thread,
  // IsAudioMeeting and IsShareMeeting on any).
  void CreateRoomViews();
  void WireRoomViews();
  void RoomViewsConnectionUp(RoomKind kind);
  bool IsAudioMeeting() const;
  bool IsShareMeeting() const;
  void RaiseRoomPanels();

  // Implemented in PresenterDeskOps.cpp. Desktop sharing: the remote-desktop viewer and the
  // desktop presenter.
  void CreateDeskWindows();
  void WireDeskWindows();
  // A share room's host starts (or stops) sharing by itself, as with the desktop button.
  void SpeedDesktopActiveByShareRoom(bool on);
  // A share room's host starts sharing once it holds its seat and the connection made it the
  // desktop owner, whichever comes last (GUI thread).
  void ShareRoomHostShares();
  // The share panel's mode button and its two labels for a share in H.264 (smooth) or tile mode.
  void ShowShareMode(bool h264);
  // Moves the video wall to its maximised or restored position after delay ms.
  void MoveWall(bool maximised, int delay);
  // Shows or hides the on-off panel's desktop button (queued when the caller is not the GUI thread).
  void SetDeskButtonEnable(bool enable);
  // A member joined while the local user shares: the cursor goes out once more, timers restart.
  void RepeatCursorForNewcomer();

  // Implemented in PresenterAnnotation.cpp (GUI thread). Annotation: the drawing surface, the
  // share panel, the pen properties strip and the four drawing settings presenters.
  void CreateAnnotationWindows();
  void WireAnnotationWindows();
  void InitAnnotationWindows();
  void DestroyAnnotationWindows();
  void ShowShareTools(bool on);
  void SelectDrawMode(int mode);
  void RaiseAnnotationWindows();

  // Implemented in PresenterTools.cpp (GUI thread; the SDK handlers post the hooks there). The
  // meeting tool bar and the two window presenters.
  void CreateToolWindows();
  void WireToolWindows();
  void DestroyToolWindows();
  // After the connection: the panel's host flag, the meeting code and the bar; false without a bar.
  bool ToolsConnectionUp(bool host, int mediaType);

  // Implemented in PresenterFloor.cpp (GUI thread; the SDK handlers post them there): what the bar
  // shows for the floor.
  void ToolsOwnAccess(bool granted);
  void ToolsOwnAccessTaken();
  // The microphone order for the own number: the bar's state after it, the capture to follow.
  bool ToolsMicOrder(bool on);
  void ToolsSeatChanged(bool assigned);

  // The hub's state. The members are destroyed in the reverse of this order: keep it.
  LoginWnd* m_pLoginWnd = nullptr;
  ChooseWnd* m_pChooseWnd = nullptr;
  UpdateTipWnd* m_pUpdateTipWnd = nullptr;
  NewSettingWnd2* m_pNewSettingWnd = nullptr;
  WaitWnd* m_pWaitWnd = nullptr;
  SettingsWnd* m_pSettingsWnd = nullptr;
  HtmlWnd* m_pHtmlWnd = nullptr;
  std::shared_ptr<LoginPresenter> m_pLoginPresenter;
  std::shared_ptr<ChoosePresenter> m_pChoosePresenter;
  std::shared_ptr<TvpAdapter> m_pTvpAdapter;
  std::shared_ptr<MessageThread> m_pMessageThread;
  MainWnd* m_pMainWnd = nullptr;
  MoreWnd* m_pMoreWnd = nullptr;
  std::shared_ptr<ListPresenter> m_pListPresenter;

  // The meeting's video.
  VideoPresenter* m_pVideoPresenter = nullptr;
  VideoWnd* m_pVideoWnd = nullptr;
  ScreenBgWnd* m_pScreenBgWnd = nullptr;
  SelectCameraWnd* m_pSelectCameraWnd = nullptr;
  std::unique_ptr<FrameHandoff> m_pFrameHandoff;
  std::atomic<int> m_nReportedVideoCount{-1};

  // The room's views.
  MessageZovavirCodeWnd* m_pZovavirCodeWnd = nullptr;
  ApplyInfoWnd* m_pApplyInfoWnd = nullptr;
  // A raise of the panels above the remote-desktop viewer is on its way.
  bool m_bPanelRaiseQueued = false;
  // Desktop sharing.
  DesktopWnd* m_pDesktopWnd = nullptr;
  std::shared_ptr<DesktopPresenter> m_pDesktopPresenter;
  // Annotation.
  WhiteBoardWnd* m_pWhiteBoardWnd = nullptr;
  SharesWnd* m_pSharesWnd = nullptr;
  PropertysWnd* m_pPropertysWnd = nullptr;
  std::shared_ptr<SettingsPresenter> m_pSettingsPresenter;
  std::shared_ptr<NewSettingsPresenter> m_pNewSettingsPresenter;
  std::shared_ptr<SharesPresenter> m_pSharesPresenter;
  std::shared_ptr<PropertysPresenter> m_pPropertysPresenter;

  // The seat, shared with the adapter, the video presenter and the wall (SeatState.h); the hub
  // reads and writes it through these two names.
  const corvane::hub::SeatStatePtr m_seat = std::make_shared<corvane::hub::SeatState>();
  std::atomic<bool>& m_bVideoAssigned = m_seat->granted;
  std::atomic<bool>& m_bVideoSeat = m_seat->held;
  std::atomic<bool> m_bCompere{false};
  std::atomic<bool> m_bDeskActive{false};
  // The desktop-share right, shared with the adapter and the desktop presenter (DeskRight.h):
  // who holds it, who owns the share, and the rules of who may send desk pictures.
  const corvane::hub::DeskRightPtr m_deskRight = std::make_shared<corvane::hub::DeskRight>();
  int m_nStartMode = 0;
  QString m_strZovavirCode;
  // Runs from the start of the room entry: the wait for a signalling server that does not answer
  // counts from there.
  QElapsedTimer m_entryClock;
  ServerInfo m_serverInfo;
  std::atomic<bool> m_bInRoom{false};
  QString m_strDisplayName;
  std::atomic<int> m_nVideoCount{0};
  bool m_bWindowSetCreated = false;
  bool m_bExiting = false;
  // The meeting tool bar and the two window presenters.
  ToolsWnd* m_pToolsWnd = nullptr;
  std::shared_ptr<MainPresenter> m_pMainPresenter;
  std::shared_ptr<ToolsPresenter> m_pToolsPresenter;
  std::unique_ptr<DeviceWatcher> m_pDeviceWatcher;
};
