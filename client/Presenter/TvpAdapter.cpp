/*
 * Carries one meeting between the hub and the call SDK. Going out, the hub brings the SDK up,
 * starts the network, enters a room and then sends frames, desk messages and small fixed-size
 * command records. Coming in, static callbacks turn their user pointer back into the adapter,
 * check sizes and pass the data on as AdapterInterface calls. Received pictures and desk data are
 * dropped until the member list has named the own number, which sets m_bLocalOnline. The own route
 * id ties the rest together: the member list or the connection callback stores it, and access
 * feedback is matched against it.
 */
#include "TvpAdapter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "LoginPresenter.h"
#include "MeetingCodes.h"
#include "PresenterInterfaces.h"
#include "RoomEntry.h"
#include "corvane/tick.h"
#include "sonra.h"

// The build the command log names: the program's version, the same for every build of a commit.
#ifndef CORVANE_BUILD_ID
#define CORVANE_BUILD_ID "dev"
#endif

using namespace corvane::meeting;

namespace {

// Size of a member record without a picture: 11 bytes number, 16 name, 2 route id, 1 device type
// and 1 role make 31. OnMemberOnline reads these fields by fixed offsets, so size and offsets must
// change together.
constexpr int kShortRecord = 31;
// The short record followed by a 2-byte picture length and the picture slot: 31 + 2 + 2400 = 2433.
constexpr int kLongRecord = 2433;
constexpr int kAvatarSlot = 2400;

// The voice library takes its callbacks once per process and has no context pointer: the adapter
// that registered them is reached through this pointer.
std::atomic<TvpAdapter*> g_voiceAdapter{nullptr};
// True until the first voice request, which swaps it to false. Nothing sets it back, so it marks
// the first request of the process, not of each meeting.
std::atomic<bool> g_voiceReset{true};

// Send pacing and the per-second counters (one sending thread each, as the senders are built).
uint32_t g_videoEpoch = 0;
// Frames counted since g_videoEpoch; SendVideoFrame multiplies this by 33 ms to find when the
// current frame is due.
int g_videoFrames = 0;
// Counts calls and prints the total once at least 1000 ms have passed since the window began. The
// check runs only inside Count, so a sender that stops prints nothing until its next call, and
// that line then covers the whole gap.
struct RateLog {
  uint32_t second = 0;
  int count = 0;
  void Count(const char* what) {
    const uint32_t now = corvane::TickMs();
    if (second == 0) second = now;
    ++count;
    // The unsigned difference stays right when the tick counter wraps: a window begun at
    // 4294967000 and checked at 704 gives 1000, and the line is printed.
    if (static_cast<uint32_t>(now - second) >= 1000) {
      printf("TvpAdapter.cpp %s: %d in the last second\n", what, count);
      second = now;
      count = 0;
    }
  }
};
RateLog g_videoRate, g_deskRate;

const char* Outcome(bool ok) {
  return ok ? "successful" : "failed";
}

// Reads a fixed-width text field that need not be zero-terminated: it stops at the first zero byte
// or after max bytes, so a name filling its whole field is returned complete.
std::string Text(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0)
    ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

namespace {

// The hook lives in a function-local static, built on first use, so setting it does not depend on
// the initialization order of globals. An empty hook means the real SDK is called.
TvpAdapter::SendMsgHook& SendHook() {
  static TvpAdapter::SendMsgHook hook;
  return hook;
}

TvpAdapter::EnterRoomHook& EnterHook() {
  static TvpAdapter::EnterRoomHook hook;
  return hook;
}

TvpAdapter::BringUpHook& BringUpHookRef() {
  static TvpAdapter::BringUpHook hook;
  return hook;
}

// The command records built in this file go out through here, so a test hook sees them all. Code
// that calls TVP_SEND_Msg directly would bypass it.
int SendMsg(int type, void* record, int length) {
  if (TvpAdapter::SendMsgHook& hook = SendHook()) return hook(type, record, length);
  return TVP_SEND_Msg(type, record, length);
}

}  // namespace

// Both hooks are replaced together; passing an empty function for one returns that path to the
// SDK. The hooks are static and so apply to each adapter in the process.
void TvpAdapter::SetSdkHooksForTests(SendMsgHook send, EnterRoomHook enter) {
  SendHook() = std::move(send);
  EnterHook() = std::move(enter);
}

void TvpAdapter::SetBringUpHookForTests(BringUpHook hook) {
  BringUpHookRef() = std::move(hook);
}

TvpAdapter::TvpAdapter(AdapterInterface* pInterface) : m_pInterface(pInterface) {}

// Clears the global pointer only if it still names this adapter, so destroying an old adapter
// after a newer one has called InitVoice leaves the newer registration alone. The local copy is
// needed because a failed compare_exchange writes the current value into its first argument.
TvpAdapter::~TvpAdapter() {
  TvpAdapter* self = this;
  g_voiceAdapter.compare_exchange_strong(self, nullptr);
}

// Returns the per-meeting state to its starting values. The signalling and server-answered flags
// are left alone, as they speak for the time since the start, and so are the camera count, the own
// number and the log-on password.
void TvpAdapter::ResetState() {
  m_nVideoCount = 0;
  m_nVideoLayoutState = 0;
  m_seat->held = false;
  // 0xFFFF stands for "no route id yet". OnConnectionUp tests the feedback node against it, so
  // both ids must go back to this value, together with m_bFeedbackSeen, before another meeting's
  // first feedback can be remembered.
  m_usRouteID = 0xFFFF;
  m_usFeedbackNodeId = 0xFFFF;
  m_bFeedbackSeen = false;
  m_bVideoShowFlag = true;
  m_bMemberListReset = false;
  m_deskRight->SetButtonShares(true);
  m_bLocalOnline = false;
  m_bStartFlag = false;
}

// ---- Bring-up -------------------------------------------------------------------------------

bool TvpAdapter::InitSystem() {
  const bool ok = TVP_SYS_Init(2, &TvpAdapter::OnSdkMessage, this) == 0;
  printf("step1: tvp system init %s\n", Outcome(ok));
  return ok;
}

bool TvpAdapter::InitAudio() {
  stAudioMdl mdl;
  memset(&mdl, 0, sizeof(mdl));
  mdl.audio_cb = &TvpAdapter::PlayAudio;
  mdl.audio_user = this;
  mdl.sample_rate = 48000;
  mdl.channels = 2;
  const bool ok = TVP_AUDIO_Init(&mdl) == 0;
  printf("step2: tvp audio init %s\n", Outcome(ok));
  return ok;
}

// The state callback carries the room kind: the three variants differ only in the RoomKind they
// pass to OnConnectionUp, so the choice made here decides how the hub is told that media is up.
bool TvpAdapter::InitVideoWith(int width, int height, TVP_VideoStateCallback stateCallback) {
  stVideoMdl mdl;
  memset(&mdl, 0, sizeof(mdl));
  mdl.video_cb = &TvpAdapter::RecvVideo;
  mdl.video_user = this;
  mdl.video_state_cb = stateCallback;
  mdl.video_state_user = this;
  mdl.reserved_cb = &TvpAdapter::ReservedCallback;
  mdl.width = width;
  mdl.height = height;
  mdl.csp = 1;
  const bool ok = TVP_VIDEO_Init(&mdl) == 0;
  printf("step3: tvp video init %s\n", Outcome(ok));
  return ok;
}

bool TvpAdapter::InitVideo(int width, int height, bool videoRoom) {
  return InitVideoWith(width, height,
                       videoRoom ? &TvpAdapter::OnVideoState : &TvpAdapter::OnVideoStateNoVideo);
}

bool TvpAdapter::InitVideoForShareRoom(int width, int height) {
  return InitVideoWith(width, height, &TvpAdapter::OnVideoStateShareRoom);
}

bool TvpAdapter::InitDesk() {
  stDeskMdl mdl;
  memset(&mdl, 0, sizeof(mdl));
  mdl.desk_cb = &TvpAdapter::RecvDesktop;
  mdl.desk_user = this;
  const bool ok = TVP_DESK_Init(&mdl) == 0;
  printf("step4: desk init %s \n", Outcome(ok));
  return ok;
}

// BringUp does not run this step; the caller starts the network separately. The settings arrive by
// value, so forcing keepalive_time to 0 does not alter the caller's copy.
bool TvpAdapter::InitNetwork(stNetWorkMdl net, const char* parsingAddress, int length) {
  net.keepalive_time = 0;
  if (BringUpHook& hook = BringUpHookRef()) {
    // The hook stands in for the SDK and its server alike: a network it brings up has answered.
    const bool ok = hook();
    if (ok) m_bServerAnswered = true;
    return ok;
  }
  // A null address and a non-positive length both mean "no parsing address"; they are reduced to
  // one form, so the SDK does not get a pointer without a length or a length without a pointer.
  if (parsingAddress == nullptr || length <= 0) {
    parsingAddress = nullptr;
    length = 0;
  }
  const bool ok = TVP_NETWORK_Init(&net, parsingAddress, length) == 0;
  printf("step5: tvp network init %s\n", Outcome(ok));
  return ok;
}

bool TvpAdapter::RunSystem() {
  const bool ok = TVP_SYS_Run() == 0;
  printf("step6: tvp run %s\n", Outcome(ok));
  return ok;
}

bool TvpAdapter::BringUp(RoomKind kind) {
  // Every step runs and logs; the bring-up succeeds only when all of them did (a meeting without
  // audio, video or desk would otherwise start half-working and silently).
  if (BringUpHook& hook = BringUpHookRef()) return hook();
  // Each later step is written as Init() && ok, with the call on the left. Turned around, a failed
  // step would short-circuit the rest: after a failed InitAudio, ok && InitDesk() would not call
  // InitDesk at all.
  bool ok = InitSystem();
  ok = InitAudio() && ok;
  if (kind == RoomKind::Share)
    ok = InitVideoForShareRoom(kSendWidth, kSendHeight) && ok;
  else
    ok = InitVideo(kSendWidth, kSendHeight, kind == RoomKind::Video) && ok;
  ok = InitDesk() && ok;
  ok = RunSystem() && ok;
  return ok;
}

bool TvpAdapter::InitSdk() {
  return BringUp(RoomKind::Video);
}
bool TvpAdapter::InitSdkForAudioRoom() {
  return BringUp(RoomKind::Audio);
}
bool TvpAdapter::InitSdkForShareRoom() {
  return BringUp(RoomKind::Share);
}

bool TvpAdapter::InitVoice() {
  // Stored before the voice library is started, since its callbacks may run as soon as Sonra_Init
  // registers them.
  g_voiceAdapter = this;
  return Sonra_Init(&TvpAdapter::OnVoiceCaptured, &TvpAdapter::OnVoiceRequest);
}

// ---- Room entry and leaving -----------------------------------------------------------------

bool TvpAdapter::DoEnterRoom(const std::string& number, const std::string& name, const std::string& roomId,
                             bool isHost, const stRoomSettings& settings, int clientType) {
  m_strNumber = number;
  // Cut to 255 because password_len is a single byte; a length of 256 would be stored as 0.
  const std::string password = m_strLogonPassword.substr(0, 255);
  stSoftClientLogOn logon;
  memset(&logon, 0, sizeof(logon));
  logon.tel_num = m_strNumber.c_str();
  logon.tel_num_len = static_cast<uint8_t>(std::min<size_t>(m_strNumber.size(), 11));
  logon.password = password.c_str();
  logon.password_len = static_cast<uint8_t>(password.size());
  logon.name = name.c_str();
  logon.name_len = static_cast<uint8_t>(std::min<size_t>(name.size(), 255));
  logon.client_type = clientType;
  logon.room_type = 1;
  logon.role_type = isHost ? 1 : 2;

  QString avatar;
  if (m_pLoginPresenter) avatar = m_pLoginPresenter->GetExpansion1();
  QJsonObject head;
  head.insert("header", avatar);
  // JSON-escaped, so an avatar reference cannot break the member's head text.
  std::string headText = QJsonDocument(head).toJson(QJsonDocument::Compact).toStdString();
  // The text must fit the 2400-byte picture slot of a member record. An oversized one is replaced
  // whole, because cutting it would leave broken JSON.
  if (headText.size() > 2400) headText = "{\"header\":\"\"}";

  printf("Send is_auto_connect = %d\n", settings.is_auto_connect);
  // Keeps the last 11 characters of a longer room id: "12345678901234" becomes "45678901234".
  // Shorter ids pass unchanged.
  const std::string room = roomId.size() > 11 ? roomId.substr(roomId.size() - 11) : roomId;
  stMsgCreateCommunNode node;
  memset(&node, 0, sizeof(node));
  node.logon = &logon;
  node.room_id = room.c_str();
  node.room_id_len = static_cast<int32_t>(room.size());
  node.settings = settings;
  node.headpic_len = static_cast<uint16_t>(headText.size());
  node.headpic = headText.c_str();
  if (EnterRoomHook& hook = EnterHook()) return hook(node) == 0;
  return TVP_EnterRoom(node) == 0;
}

bool TvpAdapter::EnterRoom(const std::string& number, const std::string& name, const std::string& roomId,
                           bool isHost, stRoomSettings settings) {
  return DoEnterRoom(number, name, roomId, isHost, settings, 0);
}

// Differs from EnterRoom only in the client type sent in the log-on record, 6 instead of 0.
bool TvpAdapter::EnterAudioShareRoom(const std::string& number, const std::string& name,
                                     const std::string& roomId, bool isHost, stRoomSettings settings) {
  return DoEnterRoom(number, name, roomId, isHost, settings, 6);
}

void TvpAdapter::Close() {
  TVP_Close();
  printf("Exit TVP_ExitRoom Finished\n");
}

bool TvpAdapter::AudioDeInit() {
  return true;
}

// ---- Commands -------------------------------------------------------------------------------

void TvpAdapter::SendVideoFrame(const uint8_t* data, int length, bool dummy) {
  ++g_videoFrames;
  const uint32_t now = corvane::TickMs();
  // The first frame sets the starting point and resets the count to 0, so it goes out at once and
  // the next frame counts as number 1.
  if (g_videoEpoch == 0) {
    g_videoEpoch = now;
    g_videoFrames = 0;
  }
  const int32_t elapsed = static_cast<int32_t>(now - g_videoEpoch);
  // Frame 3 is due at 99 ms; arriving at 80 ms it sleeps 19 ms. A frame that is already late skips
  // the sleep, and so do the following ones until the count has caught up with the clock.
  if (elapsed > 0 && elapsed < 33 * g_videoFrames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(33 * g_videoFrames - elapsed));
  } else if (elapsed < 0) {
    // A negative signed difference means the clock has moved more than 2^31 ms, about 24.8 days,
    // past the epoch. Pacing starts afresh from now.
    g_videoFrames = 0;
    g_videoEpoch = now;
  }
  g_videoRate.Count("SendVideoFrame");
  TVP_SEND_AvData(0, const_cast<uint8_t*>(data), length, 0, dummy ? 1 : 0);
}

// A message counts as sent only if the SDK reports its full length; any other result returns false
// and leaves it to the caller to act.
bool TvpAdapter::SendDeskData(int type, const uint8_t* data, int length) {
  g_deskRate.Count("SendDeskData");
  const int sent = TVP_SEND_DeskData(type, data, length);
  if (sent != length) {
    // The SDK's desk queue is full (after an outage), or an H.264 frame's chain waits for a key
    // frame: the message is not sent.
    static std::atomic<uint32_t> refused{0};
    // Shared by the sharing threads, hence atomic. The first refusal and then each hundredth (1,
    // 100, 200) are logged, which keeps a long outage from flooding the log.
    const uint32_t n = ++refused;
    if (n == 1 || n % 100 == 0)
      printf(
          "TvpAdapter.cpp SendDeskData: desk message of type %d (%d bytes) refused (%d); %u refused so far\n",
          type, length, sent, n);
    return false;
  }
  return true;
}

// Builds one member record for the hand, microphone and desk requests, which differ only in the
// command byte. A longer number is cut to the field and a shorter one is followed by zero bytes.
void TvpAdapter::SendMemberCmd(const std::string& number, uint8_t command) {
  uint8_t rec[member_record::kSize];
  memset(rec, 0, sizeof(rec));
  memcpy(rec + member_record::kNumber, number.data(),
         std::min<size_t>(number.size(), member_record::kNumberLength));
  rec[member_record::kCommand] = command;
  SendMsg(emMsgType_MemberRaiseHands, rec, sizeof(rec));
}

void TvpAdapter::SendHandUpCmd(std::string number, uint8_t command) {
  printf("%s %s Send Handup Cmd:%d\n", __FILE__, CORVANE_BUILD_ID, command);
  SendMemberCmd(number, command);
}

void TvpAdapter::SendMicCmd(std::string number, bool on) {
  printf("%s %s Send Mic Cmd:%d\n", __FILE__, CORVANE_BUILD_ID, on ? 1 : 0);
  SendMemberCmd(number, on ? kMicOn : kMicOff);
}

void TvpAdapter::SendDeskCmd(std::string number, bool on) {
  printf("%s %s Send Desk Cmd:%d\n", __FILE__, CORVANE_BUILD_ID, on ? 1 : 0);
  SendMemberCmd(number, on ? kDeskRequested : kDeskRequestWithdrawn);
}

void TvpAdapter::SendAuthorize(const std::string& number, uint8_t authType) {
  uint8_t rec[authorize_record::kSize];
  memset(rec, 0, sizeof(rec));
  memcpy(rec + authorize_record::kNumber, number.data(), std::min<size_t>(number.size(), kNumberLength));
  rec[authorize_record::kRight] = authType;
  const int32_t status = 1;
  // Copied byte by byte because the offset in the record need not be aligned for a 4-byte integer.
  memcpy(rec + authorize_record::kStatus, &status, 4);
  SendMsg(emMsgType_MemberAuthorize, rec, sizeof(rec));
}

void TvpAdapter::SendVideoAccess(std::string number) {
  printf("Send connect Commmand %s %s Send Video Access Cmd:%s\n", __FILE__, CORVANE_BUILD_ID,
         number.c_str());
  SendAuthorize(number, kRightVideo);
}

void TvpAdapter::SendVideoAccessEx(std::string number, bool /*flag*/) {
  SendVideoAccess(std::move(number));
}

// Sends the bare number instead of an authorize record, in the form HandleMessage reads for a
// deauthorize message. A short number is filled up on the right with the character '0', not with
// zero bytes.
void TvpAdapter::SendVideoRevoke(std::string number) {
  printf("Send disconnect Commmand %s %s Send Video Access Cmd:%s\n", __FILE__, CORVANE_BUILD_ID,
         number.c_str());
  char rec[kNumberLength];
  memset(rec, '0', sizeof(rec));
  memcpy(rec, number.data(), std::min<size_t>(number.size(), kNumberLength));
  SendMsg(emMsgType_MemberDeauthorize, rec, sizeof(rec));
}

void TvpAdapter::SendDeskAssign(std::string number) {
  printf("Send Desk Commmand %s %s Send Desk Assign Cmd:%s\n", __FILE__, CORVANE_BUILD_ID, number.c_str());
  SendAuthorize(number, kRightDesk);
}

void TvpAdapter::SendRemoveUser(std::string number) {
  // Eleven digits plus one byte that stays zero, so the number is terminated even at full length.
  char rec[12];
  memset(rec, 0, sizeof(rec));
  memcpy(rec, number.data(), std::min<size_t>(number.size(), 11));
  SendMsg(emMsgType_KickOffUser, rec, sizeof(rec));
}

bool TvpAdapter::SetAecMode(bool on) {
  return Sonra_SetAecMode(on);
}
bool TvpAdapter::SetMicroCapture(bool on) {
  return Sonra_SetMicroCapture(on);
}
bool TvpAdapter::SetSysCapture(bool on) {
  return Sonra_SetSysCapture(on);
}
bool TvpAdapter::SetOnlineCapSys(bool on) {
  return Sonra_SetOnlineCapSys(on);
}

// ---- Callbacks ------------------------------------------------------------------------------

void TvpAdapter::OnSdkMessage(int type, void* data, int length, void* user) {
  auto* self = static_cast<TvpAdapter*>(user);
  if (self == nullptr) return;
  // A null payload is given length 0, so the length checks in HandleMessage also keep it from
  // reading through a null pointer.
  self->HandleMessage(type, static_cast<const uint8_t*>(data), data == nullptr ? 0 : length);
}

// Without a login presenter the meeting counts as a video meeting, and OnConnectionUp then leaves
// the camera running.
int TvpAdapter::MediaType() {
  if (!m_pLoginPresenter) return kVideoMeeting;
  return m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType;
}

// Turns each SDK message into hub calls. Payload lengths come from outside, so a case that reads
// fields first checks that they are present, and a payload too short for its case is ignored or
// read with a default. Message types not listed are ignored.
void TvpAdapter::HandleMessage(int type, const uint8_t* data, int length) {
  printf("%s Callback Msg Type is %d\n", __FILE__, type);
  if (length < 0) length = 0;
  AdapterInterface* hub = m_pInterface;
  switch (type) {
    case emMsgType_LogonSuccess:
      m_bSignallingUp = true;
      m_bServerAnswered = true;
      break;
    case emMsgType_RunLog: {
      // Step 8: the signalling connection is established.
      int32_t step = -1;
      // A payload too short for the step leaves it at -1, which does not match step 8.
      if (length >= 4) memcpy(&step, data, 4);
      if (step == 8) m_bSignallingUp = true;
      break;
    }
    case emMsgType_LogonFail:
      m_bServerAnswered = true;
      hub->OnLogonFail();
      break;
    case emMsgType_NetDisconnect:
    case emMsgType_PeerDisconnect:
      hub->OnConnectionLost();
      break;
    case emMsgType_CallTimeOut:
      m_bServerAnswered = true;
      // The hub gets true for a timeout here and false for an answered call below, so true does
      // not mean the entry succeeded.
      hub->OnEnterRoomResult(true);
      break;
    case emMsgType_CalledAnswer:
      m_bServerAnswered = true;
      hub->OnEnterRoomResult(false);
      break;
    case emMsgType_ForceLineOff:
      hub->OnLoggedInElsewhere();
      break;
    case emMsgType_MemberOnLine:
      OnMemberOnline(data, length);
      break;
    case emMsgType_MemberOffline: {
      if (length < kNumberLength) break;
      int32_t flag = 0;
      // The host flag is read only from a full record. A payload holding just the number still
      // removes the member, reported as not the host.
      if (length >= offline_record::kSize) memcpy(&flag, data + offline_record::kHostFlag, 4);
      hub->MemberLeave(std::string(reinterpret_cast<const char*>(data + offline_record::kNumber), kNumberLength),
                       flag == 1);
      break;
    }
    case emMsgType_MemberAuthorize: {
      if (length <= authorize_record::kRight) break;
      const std::string number(reinterpret_cast<const char*>(data + authorize_record::kNumber), kNumberLength);
      if (data[authorize_record::kRight] == kRightDesk)
        hub->AssignDeskAccessNotify(number);
      else if (data[authorize_record::kRight] == kRightVideo)
        hub->AssignVideoAccessNotify(number);
      break;
    }
    case emMsgType_MemberDeauthorize: {
      if (length < kNumberLength) break;
      const std::string number(reinterpret_cast<const char*>(data), kNumberLength);
      // Only the member who lost the right gives up the own seat; the connection status is updated
      // for whichever member the message names.
      if (number == m_strNumber) hub->SetVideoAssign(false);
      hub->UpdateConnectStatus(number, m_strNumber, false, true);
      break;
    }
    case emMsgType_MemberRaiseHands: {
      if (length < member_record::kSize) break;
      // Byte 0 of the first record counts the records; the first is reported even for a count of 0,
      // and no record beyond the payload is read.
      const int n = std::max<int>(1, data[member_record::kCount]);
      for (int i = 0; i < n && (i + 1) * member_record::kSize <= length; ++i) {
        const uint8_t* rec = data + i * member_record::kSize;
        hub->MemberRaiseHands(std::string(reinterpret_cast<const char*>(rec + member_record::kNumber),
                                          member_record::kNumberLength),
                              rec[member_record::kCommand]);
      }
      break;
    }
    case emMsgType_ReLogin:
      // The flag goes up before the list is cleared, so code that sees the list emptied can
      // already tell that it was reset. The poor-network case below keeps the same order.
      m_bMemberListReset = true;
      hub->ClearMember();
      hub->SetVideoAssign(true);
      break;
    case emMsgType_Result:
      AssginAccessFeedback(data, length);
      break;
    case emMsgType_DeskQualityAdjust:
      if (length >= 1) hub->DeskQualityAdjust(data[0]);
      break;
    case emMsgType_DeskEncCtrl: {
      if (length < 4) break;
      int32_t v = 0;
      memcpy(&v, data, 4);
      hub->OnDeskStopPoorNetwork(v);
      break;
    }
    case emMsgType_DataTransError:
      hub->OnDataError();
      break;
    case emMsgType_NetIsBad:
      hub->OnNetworkPoor();
      m_bMemberListReset = true;
      hub->ClearMember();
      hub->SetVideoAssign(true);
      break;
    case emMsgType_SyncInfoFromServer: {
      const int n = length > 0 ? data[0] : 0;
      // Only compares the length with the record count: 2 members need 31 * 2 + 1 = 63 bytes. A
      // mismatch is logged and the members are not read here.
      if (length != kShortRecord * n + 1)
        printf("********Sync Member Count:%d DataLen %d not matched*************\n", n, length);
      break;
    }
    case emMsgType_SetVideoSize:
      hub->SetRemoteVideoSize(data, length);
      break;
    case emMsgType_CurSpeakerIdInfo:
      hub->UpdateCurSpeaker(data, length);
      break;
    case emMsgType_KickOffUser:
      hub->OnKickedOut(reinterpret_cast<const char*>(data), length);
      break;
    default:
      break;
  }
}

// Reads a count byte followed by that many records of equal size, adds each member to the hub and,
// on meeting the own number, stores the own route id and marks the local side online, which opens
// the way for received video and desk data.
void TvpAdapter::OnMemberOnline(const uint8_t* data, int length) {
  if (data == nullptr || length < 1) return;
  const int n = data[0];
  // Tells the two layouts apart by size alone. A short payload has 1 + 31n bytes, at most 32n for
  // one or more members (n = 3: 94 against 96), while a long one has 1 + 2433n and lies far above.
  const bool longLayout = length > 32 * n;
  const int recordSize = longLayout ? kLongRecord : kShortRecord;
  // The payload must hold every record it counts; a short one is dropped whole.
  if (n == 0 || length < 1 + n * recordSize) {
    printf("TvpAdapter.cpp OnMemberOnline: %d members do not fit %d bytes, dropped\n", n, length);
    return;
  }
  const std::string own = m_pLoginPresenter ? m_pLoginPresenter->GetNumber().toStdString() : m_strNumber;
  for (int i = 0; i < n; ++i) {
    const uint8_t* rec = data + 1 + i * recordSize;
    const std::string number(reinterpret_cast<const char*>(rec), 11);
    const std::string name = Text(rec + 11, 16);
    // The route id has its high byte first, so bytes 1 and 2 give 258. The picture length below,
    // and the node id in AssginAccessFeedback, have the low byte first, where the same bytes give
    // 513.
    const uint16_t routeId = static_cast<uint16_t>((rec[27] << 8) | rec[28]);
    const uint8_t deviceType = rec[29];
    const uint8_t role = rec[30];
    if (number == own) {
      m_usRouteID = routeId;
      if (m_pLoginPresenter) m_pLoginPresenter->SetRouteId(routeId);
    }
    std::string photo;
    bool havePhoto = false;
    int avatarLength = 0;
    if (longLayout) {
      avatarLength = rec[31] | (rec[32] << 8);
      // A length beyond the slot would read into the next record or past the payload, so it is
      // treated as no picture.
      if (avatarLength > kAvatarSlot) avatarLength = 0;
      photo.assign(reinterpret_cast<const char*>(rec + 33), static_cast<size_t>(avatarLength));
      photo = photo.c_str();  // up to the first zero byte
      const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(photo));
      // The sender wraps the picture reference as {"header": ...}, as DoEnterRoom does. Text that
      // is not a JSON object is passed on as it came.
      if (doc.isObject()) photo = doc.object().value("header").toString().toStdString();
      havePhoto = true;
    }
    printf("A New Member Arrive uRouteID is %d\n", routeId);
    printf("A New Member Arrive Number is %s\n", number.c_str());
    printf("A New Member Arrive emDeviceType is %d\n", deviceType);
    // A member with route id 0 is not added to the hub.
    if (routeId == 0) continue;
    std::vector<unsigned char> photoBuf(photo.begin(), photo.end());
    // Terminates the text for the hub, which gets a pointer and no length. The buffer belongs to
    // this pass of the loop, so the pointer is valid only during the AddMember call.
    photoBuf.push_back(0);
    m_pInterface->AddMember(!(havePhoto && avatarLength != 0), havePhoto ? photoBuf.data() : nullptr, number,
                            name, routeId, role == 1, deviceType == 0);
    if (number == own) {
      m_bLocalOnline = true;
      // When the own side is the host and automatic connection is off, the host asks for its own
      // video link here, after AddMember has put it on the list.
      if (m_pInterface->IsCompere() && !m_pInterface->GetTeacherAutoConnect()) SendVideoAccess(own);
    }
  }
}

// Handles the answer to a video access command: operation 1 grants and 2 withdraws. The hub hears
// of the feedback for each nonzero node, but the dummy camera and the seat change only when the
// node is the own route id.
void TvpAdapter::AssginAccessFeedback(const uint8_t* data, int length) {
  if (data == nullptr || length < 6) return;
  const uint8_t operation = data[0];
  const uint16_t nodeId = static_cast<uint16_t>(data[2] | (data[3] << 8));
  const uint8_t ack = data[4];
  if (nodeId == 0) return;
  const uint16_t own = m_usRouteID;
  const char* fmt = "********m_usRouteID:%d st_results.nodeId：%d st_results.operation：%d*************%s\n";
  printf(fmt, own, nodeId, operation, "");
  // The exchange picks exactly one first feedback, whose node is remembered. If it comes before
  // the own route id is known, it cannot match here; OnConnectionUp compares the remembered node
  // once the id arrives.
  const bool first = !m_bFeedbackSeen.exchange(true);
  if (first) m_usFeedbackNodeId = nodeId;
  if (nodeId == own) {
    if (operation == 1) {
      printf(fmt, own, nodeId, operation, first ? "[0]" : "[2]");
      // With no real camera the dummy one supplies the pictures for the granted seat, and it is
      // started before the seat is marked as taken.
      if (m_nCameraCount == 0) {
        if (!first) printf("go into m_pInterface->StartDummyCamera()[0]\n");
        m_pInterface->StartDummyCamera();
      }
      m_pInterface->SetVideoAssign(true);
    } else if (operation == 2) {
      printf(fmt, own, nodeId, operation, first ? "[1]" : "[3]");
      if (m_nCameraCount == 0) {
        printf(first ? "go TvpAdapter.cpp AssginAccessFeedback()\n"
                     : "go TvpAdapter.cpp AssginAccessFeedback()[1]\n");
        m_pInterface->StopDummyCamera();
      }
      m_pInterface->SetVideoAssign(false);
    }
  }
  // An acknowledgement counts as positive both as the byte 0 and as the character '0'.
  m_pInterface->AssignAccessFeedback(nodeId, operation == 1, ack == 0 || ack == '0');
}

// Runs when the media connection is up. It first applies a grant remembered for this route id,
// then adjusts the camera to the room, stores the route id and only then tells the hub, so the id
// is in place when the hub's handler asks for it.
void TvpAdapter::OnConnectionUp(RoomKind kind, uint16_t routeId) {
  if (m_usFeedbackNodeId != 0xFFFF && m_usFeedbackNodeId == routeId) {
    if (kind == RoomKind::Video) printf("SetAssign to True in ConnectEstablish\n");
    if (m_nCameraCount == 0) m_pInterface->StartDummyCamera();
    m_pInterface->SetVideoAssign(true);
  }
  if (kind == RoomKind::Video) {
    m_pInterface->AssignAccessFeedback(routeId, true, true);
  } else if (kind == RoomKind::Audio) {
    // Stops the camera only if the meeting's own media type is audio as well; the room kind by
    // itself is not enough.
    if (MediaType() == kAudioMeeting) m_pInterface->StopCamera();
  } else if (MediaType() == kShareMeeting) {
    m_pInterface->StopCamera();
    m_pInterface->SetFullScreenFlag(false);
  }
  m_usRouteID = routeId;
  if (kind == RoomKind::Video)
    m_pInterface->ConnectEstablish(routeId);
  else if (kind == RoomKind::Audio)
    m_pInterface->ConnectEstablish_NoVideo(routeId);
  else
    m_pInterface->ConnectEstablish_ShareRoom(routeId);
}

// The state record: the route id in the first int, the state in the second; 64 is the media
// connection coming up.
int TvpAdapter::OnVideoState(int* state, void* user) {
  if (state != nullptr && user != nullptr && state[1] == 64)
    static_cast<TvpAdapter*>(user)->OnConnectionUp(RoomKind::Video, static_cast<uint16_t>(state[0]));
  return 20;
}

int TvpAdapter::OnVideoStateNoVideo(int* state, void* user) {
  if (state != nullptr && user != nullptr && state[1] == 64)
    static_cast<TvpAdapter*>(user)->OnConnectionUp(RoomKind::Audio, static_cast<uint16_t>(state[0]));
  return 20;
}

int TvpAdapter::OnVideoStateShareRoom(int* state, void* user) {
  if (state != nullptr && user != nullptr && state[1] == 64)
    static_cast<TvpAdapter*>(user)->OnConnectionUp(RoomKind::Share, static_cast<uint16_t>(state[0]));
  return 20;
}

int TvpAdapter::ReservedCallback(void*) {
  return 20;
}

void TvpAdapter::PlayAudio(unsigned char* data, int length, int channel, void*) {
  // Only channels 0 to 3 are played; checking for negatives first keeps the cast to an unsigned
  // 16-bit value from turning -1 into 65535.
  if (data == nullptr || length <= 0 || channel < 0 || channel > 3) return;
  Sonra_Play(static_cast<uint16_t>(channel), reinterpret_cast<const char*>(data), length);
}

// Checks the picture, waits while the video wall is held, then passes it on. The waiting happens
// on the SDK's video thread, so no newer picture is handled until the button is released.
void TvpAdapter::RecvVideo(void* data, int length, int width, int height, int count, unsigned char /*isLine*/,
                           void* user, void* layout) {
  auto* self = static_cast<TvpAdapter*>(user);
  if (self == nullptr || data == nullptr || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return;
  // The picture must hold the whole I420 frame it claims.
  if (static_cast<int64_t>(length) < static_cast<int64_t>(width) * height * 3 / 2) return;
  if (!self->m_bStartFlag) {
    printf("go into RecvVideo as m_bStartFlag = false\n");
    return;
  }
  // While the left button is held on the video wall the last picture is shown again. The SDK's
  // buffer of an earlier call is gone by now, so the adapter's own copy is what is repeated.
  while (self->m_pInterface->GetLeftPressFlag()) {
    printf("RecvVideo GetLeftPressFlag = true \n");
    // m_pLastFrame only records that a picture has come through and is not read from. The copy is
    // tested too, because RecvVideoData returns without copying while the local side is offline.
    if (self->m_pLastFrame != nullptr && !self->m_frameCopy.empty())
      self->m_pInterface->OnVideoFrame(self->m_frameCopy.data(), self->m_lastWidth, self->m_lastHeight,
                                       nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  self->RecvVideoData(static_cast<const uint8_t*>(data), width, height, count, layout);
  self->m_pLastFrame = data;
}

void TvpAdapter::RecvVideoData(const uint8_t* data, int width, int height, int count, const void* layout) {
  if (count > 1) count = 1;
  if (!m_bLocalOnline) {
    printf("go into RecvVideoData as m_bLocalOnline = false\n");
    return;
  }
  if (!m_bStartFlag) printf("go into RecvVideoData as m_bStartFlag = false\n");
  m_nVideoCount = count;
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  // The buffer grows but does not shrink, so it can be larger than the current picture; the stored
  // width and height, not its size, tell how much of it is valid.
  if (m_frameCopy.size() < size) m_frameCopy.resize(size);
  memcpy(m_frameCopy.data(), data, size);
  m_lastWidth = width;
  m_lastHeight = height;
  // Checked after the copy, so a picture that arrives while the window is being resized is not
  // shown but is still kept for repeating.
  if (m_pInterface->GetSizeChangWinFlag()) {
    printf("go into RecvVideoData as GetSizeChangWinFlag = true\n");
    return;
  }
  m_pInterface->OnVideoFrame(m_frameCopy.data(), width, height, layout);
  m_pInterface->UpdateVideoCount(m_nVideoCount, false);
}

void TvpAdapter::RecvDesktop(int type, void* data, int length, void* user) {
  auto* self = static_cast<TvpAdapter*>(user);
  if (self == nullptr || data == nullptr || length <= 0) return;
  self->RecvDesktopData(type, static_cast<const uint8_t*>(data), length);
}

void TvpAdapter::RecvDesktopData(int type, const uint8_t* data, int length) {
  if (!m_bLocalOnline) {
    printf("go into RecvDesktopData as m_bLocalOnline = false\n");
    return;
  }
  if (!m_bStartFlag) printf("go into RecvDesktopData as m_bStartFlag = false\n");
  // Lets one desk message at a time into the hub. The lock is held during the call, so a hub
  // handler must not come back into this method on the same thread.
  std::lock_guard<std::mutex> lock(m_csDesk);
  m_pInterface->PushDeskData(type, data, length);
}

void TvpAdapter::OnVoiceCaptured(const char* data, int32_t length) {
  if (data == nullptr || length <= 0) return;
  // Voice goes through the same SDK call as camera frames, told apart by the first argument: 1
  // here, 0 in SendVideoFrame.
  TVP_SEND_AvData(1, const_cast<char*>(data), length, 0, 0);
}

void TvpAdapter::OnVoiceRequest() {
  // The exchange reads and clears the flag in one step, so exactly one request passes 1 even if
  // two threads ask at once; the others pass 0.
  TVP_RequestAudioData(g_voiceReset.exchange(false) ? 1 : 0);
}
