// The client's gateway to the call SDK and its only caller of the voice library. The hub brings
// the SDK up through it, enters the room, sends media and commands; the SDK's callbacks land here
// and become calls of the hub's AdapterInterface.
//
// Threads: bring-up, room entry and most commands on the GUI thread; OnSdkMessage (HandleMessage)
// on the SDK's router thread, which also sends the host's own link request (OnMemberOnline); the
// OnVideoState variants on its protocol thread, where the hub also starts the voice and sends the
// own microphone command; RecvVideo on its video thread; RecvDesktop on its desk receive worker;
// PlayAudio on its audio thread; the voice callbacks on the voice library's threads. SendVideoFrame
// comes on the camera pipeline's threads and SendDeskData on the desktop presenter's sharing
// threads. Flags shared between these threads are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeskRight.h"
#include "SeatState.h"
#include "ostrel/tvp_api.h"

class AdapterInterface;
class LoginPresenter;
enum class RoomKind;

class TvpAdapter {
 public:
  explicit TvpAdapter(AdapterInterface* pInterface);
  ~TvpAdapter();
  TvpAdapter(const TvpAdapter&) = delete;
  TvpAdapter& operator=(const TvpAdapter&) = delete;

  void ResetState();

  // Tests: what the adapter hands the SDK as commands (TVP_SEND_Msg) and room entries
  // (TVP_EnterRoom) goes to these instead while they are set.
  using SendMsgHook = std::function<int(int type, const void* record, int length)>;
  using EnterRoomHook = std::function<int(const stMsgCreateCommunNode& node)>;
  static void SetSdkHooksForTests(SendMsgHook send, EnterRoomHook enter);
  // Tests: the bring-up variants and InitNetwork answer this instead of starting the SDK while it
  // is set, so that the hub's room entry runs without a call stack.
  using BringUpHook = std::function<bool()>;
  static void SetBringUpHookForTests(BringUpHook hook);

  // Bring-up variants for a video, an audio-only and a share room. True only when every step
  // succeeded (a failed step is logged and the later steps still run).
  bool InitSdk();
  bool InitSdkForAudioRoom();
  bool InitSdkForShareRoom();
  bool InitSystem();
  bool InitAudio();
  // The camera picture size the SDK's encoder is set up with.
  static constexpr int kSendWidth = 1280;
  static constexpr int kSendHeight = 720;
  bool InitVideo(int width, int height, bool videoRoom);
  bool InitVideoForShareRoom(int width, int height);
  bool InitDesk();
  bool InitNetwork(stNetWorkMdl net, const char* parsingAddress, int length);
  bool RunSystem();
  bool InitVoice();

  bool EnterRoom(const std::string& number, const std::string& name, const std::string& roomId, bool isHost,
                 stRoomSettings settings);
  bool EnterAudioShareRoom(const std::string& number, const std::string& name, const std::string& roomId,
                           bool isHost, stRoomSettings settings);
  void Close();
  bool AudioDeInit();

  // The SDK log-on password sent in the log-on record: the meeting's own log-on credential when the
  // server issued one with the entry, else the shared setting (6 characters, default "000000").
  void SetLogonPassword(const std::string& password) { m_strLogonPassword = password; }

  void SetLoginPresenter(std::shared_ptr<LoginPresenter> p) { m_pLoginPresenter = std::move(p); }
  std::shared_ptr<LoginPresenter> GetLoginPresenter() { return m_pLoginPresenter; }
  std::string GetOwnNumber() { return m_strNumber; }
  // The own number before any room entry (EnterRoom stores it too).
  void SetOwnNumber(const std::string& number) { m_strNumber = number; }
  AdapterInterface* GetInterface() { return m_pInterface; }
  void SetStartFlag(bool b) { m_bStartFlag = b; }
  bool GetStartFlag() { return m_bStartFlag; }

  // Commands.
  void SendVideoFrame(const uint8_t* data, int length, bool dummy);
  bool SendDeskData(int type, const uint8_t* data, int length);
  void SendHandUpCmd(std::string number, uint8_t command);
  void SendMicCmd(std::string number, bool on);
  void SendDeskCmd(std::string number, bool on);
  void SendVideoAccess(std::string number);
  void SendVideoAccessEx(std::string number, bool flag);
  void SendVideoRevoke(std::string number);
  void SendDeskAssign(std::string number);
  void SendRemoveUser(std::string number);
  bool SetAecMode(bool on);
  bool SetMicroCapture(bool on);
  bool SetSysCapture(bool on);
  bool SetOnlineCapSys(bool on);

  // Accessors shared with the presenters and the meeting windows.
  // The seat, in the SeatState the hub shares (ShareSeat, before the SDK is brought up).
  void ShareSeat(corvane::hub::SeatStatePtr seat) { m_seat = std::move(seat); }
  void SetAssigned(bool b) { m_seat->held = b; }
  bool IsAssigned() { return m_seat->held; }
  void SetCameraCount(int n) { m_nCameraCount = n; }
  int GetCameraCount() { return m_nCameraCount; }
  void SetVideoShowFlag(bool b) { m_bVideoShowFlag = b; }
  int GetVideoCount() { return m_nVideoCount; }
  void SetVideoLayoutState(int n) { m_nVideoLayoutState = n; }
  int GetVideoLayoutState() { return m_nVideoLayoutState; }
  void SetMemberListReset(bool b) { m_bMemberListReset = b; }
  bool IsMemberListReset() { return m_bMemberListReset; }
  // The desktop-share right, in the DeskRight the hub shares (ShareDeskRight, with the seat); the
  // tool bar's desktop button asks IsDeskAssigned whether it shares or asks the room for the right.
  void ShareDeskRight(corvane::hub::DeskRightPtr right) { m_deskRight = std::move(right); }
  void SetDeskAssigned(bool b) { m_deskRight->SetButtonShares(b); }
  bool IsDeskAssigned() { return m_deskRight->ButtonShares(); }
  uint16_t GetRouteId() { return m_usRouteID; }
  bool IsLocalOnline() { return m_bLocalOnline; }
  // The signalling connection to the meeting server has come up at least once since the start
  // (the SDK's run-log step of an established connection, or a log-on answer).
  bool IsSignallingUp() { return m_bSignallingUp; }
  // The meeting server has answered the log-on (either way) since the start: a connection the
  // server's machine takes but nothing behind it answers is up, yet never answered.
  bool HasServerAnswered() { return m_bServerAnswered; }

  // SDK and voice callbacks (public so the tests can drive them as the SDK does).
  static void OnSdkMessage(int type, void* data, int length, void* user);
  static void PlayAudio(unsigned char* data, int length, int channel, void* user);
  static void RecvVideo(void* data, int length, int width, int height, int count, unsigned char isLine,
                        void* user, void* layout);
  static int OnVideoState(int* state, void* user);
  static int OnVideoStateNoVideo(int* state, void* user);
  static int OnVideoStateShareRoom(int* state, void* user);
  static int ReservedCallback(void* user);
  static void RecvDesktop(int type, void* data, int length, void* user);
  static void OnVoiceCaptured(const char* data, int32_t length);
  static void OnVoiceRequest();

  // The message dispatch itself, on the router thread.
  void HandleMessage(int type, const uint8_t* data, int length);

 private:
  // kind: Video, Audio or Share.
  bool BringUp(RoomKind kind);
  bool InitVideoWith(int width, int height, TVP_VideoStateCallback stateCallback);
  bool DoEnterRoom(const std::string& number, const std::string& name, const std::string& roomId, bool isHost,
                   const stRoomSettings& settings, int clientType);
  void OnMemberOnline(const uint8_t* data, int length);
  void AssginAccessFeedback(const uint8_t* data, int length);
  void OnConnectionUp(RoomKind kind, uint16_t routeId);
  void RecvVideoData(const uint8_t* data, int width, int height, int count, const void* layout);
  void RecvDesktopData(int type, const uint8_t* data, int length);
  void SendMemberCmd(const std::string& number, uint8_t command);
  void SendAuthorize(const std::string& number, uint8_t authType);
  int MediaType();

  AdapterInterface* m_pInterface;
  std::mutex m_csDesk;
  std::shared_ptr<LoginPresenter> m_pLoginPresenter;
  std::atomic<int> m_nVideoCount{0};
  std::atomic<int> m_nVideoLayoutState{0};
  corvane::hub::SeatStatePtr m_seat = std::make_shared<corvane::hub::SeatState>();
  corvane::hub::DeskRightPtr m_deskRight = std::make_shared<corvane::hub::DeskRight>();
  std::atomic<int> m_nCameraCount{0};
  std::string m_strNumber;
  std::atomic<uint16_t> m_usRouteID{0xFFFF};
  std::atomic<uint16_t> m_usFeedbackNodeId{0xFFFF};
  std::atomic<bool> m_bFeedbackSeen{false};
  std::atomic<bool> m_bVideoShowFlag{true};
  std::atomic<bool> m_bMemberListReset{false};
  std::atomic<bool> m_bLocalOnline{false};
  std::atomic<bool> m_bStartFlag{false};
  std::atomic<bool> m_bSignallingUp{false};
  std::atomic<bool> m_bServerAnswered{false};
  std::string m_strLogonPassword = "000000";
  // Owned by the video thread only.
  std::vector<uint8_t> m_frameCopy;
  const void* m_pLastFrame = nullptr;
  int m_lastWidth = 0, m_lastHeight = 0, m_lastCount = 0, m_lastLength = 0;
  const void* m_pLastLayout = nullptr;
};
