// Ostrel: the call SDK's C interface.
//
// The host brings the SDK up in this order: TVP_SYS_Init, TVP_AUDIO_Init, TVP_VIDEO_Init,
// TVP_DESK_Init, TVP_SYS_Run, TVP_NETWORK_Init, TVP_EnterRoom; commands and media follow; the
// end is TVP_Close, which sends the leave message and ends the process with exit code 0.
//
// Every event reaches the host through the one message callback given to TVP_SYS_Init, on the
// SDK's router thread, one message at a time and in posting order. The SDK holds none of its
// locks while a host callback runs, so the host may block there and may call TVP_SEND_Msg
// from inside it. Payload pointers are valid only during the callback.
//
// Records are shared byte for byte by host and SDK; records holding pointers have the size
// of these declarations on this platform (for example sizeof(stCallNum) is 16 on x86_64),
// and TVP_SEND_Msg checks record lengths against these sizes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVP_EXPORT __attribute__((visibility("default")))
// Exported by the current build only; the older builds (OSTREL_OLDER_BUILD) keep them inside.
#if defined(OSTREL_OLDER_BUILD) && OSTREL_OLDER_BUILD != 0
#define TVP_EXPORT_CURRENT
#else
#define TVP_EXPORT_CURRENT TVP_EXPORT
#endif

// Results of TVP_SEND_Msg and TVP_NETWORK_Init besides 0 and -1.
#define TVP_ERR_NOT_LOGON 0x80000001
#define TVP_ERR_CALL_STATUS 0x80000002
#define TVP_ERR_NOT_COMMAND 0x80000003
#define TVP_ERR_CONNECT 0x80000005

typedef void (*TVP_MsgCallback)(int type, void* data, int len, void* user);
typedef void (*TVP_AudioCallback)(unsigned char* pcm, int len, int pipe_no, void* user);
typedef void (*TVP_VideoCallback)(void* i420, int len, int width, int height, int count,
                                  unsigned char is_line, void* user, void* zones);
typedef int (*TVP_VideoStateCallback)(int* state, void* user);
typedef void (*TVP_DeskCallback)(int type, void* data, int len, void* user);
typedef int (*TVP_ReservedCallback)(void* user);

typedef struct stNetWorkMdl {
  int32_t keepalive_time;  // seconds; stored and logged
  const char* server_ip;   // dotted IPv4 text, at most 15 characters used
  uint16_t server_port;    // host order
} stNetWorkMdl;

typedef struct stAudioMdl {
  TVP_AudioCallback audio_cb;
  void* audio_user;
  int32_t sample_rate;  // 48000
  int32_t channels;     // 2
} stAudioMdl;

typedef struct stVideoMdl {
  TVP_VideoCallback video_cb;
  void* video_user;
  TVP_VideoStateCallback video_state_cb;
  void* video_state_user;
  TVP_ReservedCallback reserved_cb;  // stored, never called
  void* reserved_user;
  int32_t width;   // camera frames sent by the host, at most 1920
  int32_t height;  // at most 1080
  int32_t csp;     // 1 = I420
} stVideoMdl;

typedef struct stDeskMdl {
  TVP_DeskCallback desk_cb;
  void* desk_user;
} stDeskMdl;

typedef struct stSoftClientLogOn {
  const char* tel_num;   // own number, 11 digits
  uint8_t tel_num_len;   // at most 11
  const char* password;  // room logon password (a host setting), at most 6 bytes
  uint8_t password_len;
  const char* name;  // display name (UTF-8); cut to 15 bytes at a character boundary
  uint8_t name_len;
  uint8_t reserved[16];
  int32_t client_type;  // 0 camera meetings, 6 audio and sharing meetings
  int32_t room_type;    // low byte kept; the host passes 1
  int32_t role_type;    // 1 host of the meeting, 2 participant
} stSoftClientLogOn;

typedef struct stRoomSettings {
  uint8_t is_auto_connect;
  uint8_t is_live;
  uint8_t is_record;
  int32_t max_video_w;
  int32_t max_video_h;
  uint8_t is_lock_whiteborad;
  int8_t room_type;  // only the lowest bit is used
  uint8_t vip;
  int32_t live_push_url_cnt;  // 0..8
  char live_push_url[8][256];
} stRoomSettings;

typedef struct stMsgCreateCommunNode {
  stSoftClientLogOn* logon;
  const char* room_id;  // meeting code right-aligned to 11 characters with leading "0"
  int32_t room_id_len;  // at most 12
#if defined(OSTREL_OLDER_BUILD) && OSTREL_OLDER_BUILD == 201908
  const char* _rtmp_push_url;  // may be null; at most 512 characters are kept
  const char* _rtmp_get_url;   // may be null; at most 512 characters are kept
#elif !defined(OSTREL_OLDER_BUILD) || OSTREL_OLDER_BUILD == 0
  stRoomSettings settings;
  uint16_t headpic_len;  // at most 2400
  const void* headpic;
#endif
} stMsgCreateCommunNode;

// Reference to a member or room number used by the call messages in both directions.
typedef struct stCallNum {
  const char* num;
  uint8_t len;
} stCallNum;

// Record of emMsgType_RegisterEmailAndPhone.
typedef struct stRegisterEmailAndPhone {
  char text[12];
  uint8_t len;
  const char* data;
} stRegisterEmailAndPhone;

typedef enum emTvpStatus {
  TvpStatus_Idle = 0,
  TvpStatus_Calling = 1,
  TvpStatus_Called = 2,
  TvpStatus_Connectting = 3,
} emTvpStatus;

#ifndef CORVANE_EN_TVP_X264_TYPE_DEFINED  // shared with the transport's declaration
#define CORVANE_EN_TVP_X264_TYPE_DEFINED
enum enTVP_X264_TYPE { E_X264 = 0, E_BPG = 1, E_UNKOWN = 2 };
#endif
typedef enum enTVP_X264_TYPE enTVP_X264_TYPE;

typedef enum emMsgType {
  emMsgType_ApplyTelNum = 0,
  emMsgType_ApplyTelNumForSoftClient = 1,
  emMsgType_ApplyResult = 2,
  emMsgType_NumHasBeenChanged = 3,
  emMsgType_LogonSuccess = 4,
  emMsgType_LogonFail = 5,
  emMsgType_NetDisconnect = 6,
  emMsgType_StartupCal = 7,
  emMsgType_GiveUpCall = 8,
  emMsgType_HangUp = 9,
  emMsgType_CalledIsInvalid = 10,
  emMsgType_CalledNotOnline = 11,
  emMsgType_CalledBusy = 12,
  emMsgType_CallTimeOut = 13,
  emMsgType_RejectAnswer = 14,
  emMsgType_CalledAnswer = 15,
  emMsgType_PeerDisconnect = 16,
  emMsgType_NoRightToCall = 17,
  emMsgType_CallRequestArrived = 18,
  emMsgType_BeAskedToReCall = 19,
  emMsgType_VerNo = 20,
  emMsgType_SwitchNet = 21,
  emMsgType_OnCalling = 22,
  emMsgType_ModifyPassWord = 23,
  emMsgType_ModifyPassWordResult = 24,
  emMsgType_SearchPassWord = 25,
  emMsgType_SearchPassWordResult = 26,
  emMsgType_VerifyCode = 27,
  emMsgType_VerifyCodeResult = 28,
  emMsgType_ForceLineOff = 29,
  emMsgType_RegisterEmailAndPhone = 30,
  emMsgType_RegisterEmailAndPhoneResult = 31,
  emMsgType_IsUseWifi = 32,
  emMsgType_IsVideoOn = 33,
  emMsgType_TryFastLogOn = 34,
  emMsgType_PeerVideoStatus = 35,
  emMsgType_SysNotLogin = 36,
  emMsgType_StatusError = 37,
  emMsgType_MemberOnLine = 38,
  emMsgType_MemberOffline = 39,
  emMsgType_MemberAuthorize = 40,
  emMsgType_MemberDeauthorize = 41,
  emMsgType_MemberRaiseHands = 42,
  emMsgType_MemberRoomStatus = 43,
  emMsgType_Live_PrivateMsg = 44,
  emMsgType_Live_LeaveLive = 45,
  emMsgType_ReLogin = 46,
  emMsgType_Result = 47,
  emMsgType_TeacherLeave = 48,
  emMsgType_OnLineUserCnt = 49,
  emMsgType_DeskQualityAdjust = 50,
  emMsgType_DeskEncCtrl = 51,
  emMsgType_DeskEncQp = 52,
  emMsgType_MicEnergy = 53,
  emMsgType_DataTransError = 54,
  emMsgType_NetIsBad = 55,
  emMsgType_RecoverDataTrans = 56,
  emMsgType_RunLog = 57,
  emMsgType_SyncInfoFromServer = 58,
  emMsgType_PrivateRoom = 59,
  emMsgType_SendSpeed = 60,
  emMsgType_ReName = 61,
  emMsgType_RecvVideoTimeout = 62,
  emMsgType_ChangYuvSize = 63,
  emMsgType_SetLineStatus = 64,
  emMsgType_SwtichVideoPos = 65,
  emMsgType_ReloginSyncInfoEnd = 66,
  emMsgType_SetVideoSize = 67,
  emMsgType_CurSpeakerIdInfo = 68,
  emMsgType_KickOffUser = 69,
} emMsgType;

// Full name of a message type ("emMsgType_ApplyTelNum"), or null above 69.
TVP_EXPORT_CURRENT const char* TVP_MsgTypeName(int type);

TVP_EXPORT int TVP_SYS_Init(int targetService, TVP_MsgCallback cb, void* user);
TVP_EXPORT int TVP_AUDIO_Init(const stAudioMdl* mdl);
TVP_EXPORT int TVP_VIDEO_Init(const stVideoMdl* mdl);
TVP_EXPORT int TVP_DESK_Init(const stDeskMdl* mdl);
TVP_EXPORT int TVP_SYS_Run(void);
TVP_EXPORT int TVP_NETWORK_Init(const stNetWorkMdl* net, const void* url, int url_len);
TVP_EXPORT void TVP_SetServerIp(const char* ip, int ip_len, uint16_t port, const void* url, int url_len);
TVP_EXPORT int TVP_EnterRoom(stMsgCreateCommunNode node);
TVP_EXPORT int TVP_LogOn_For_SoftClient(stSoftClientLogOn* logon, stRoomSettings settings, int reserved,
                                        uint16_t headpic_len, const void* headpic);
TVP_EXPORT int TVP_LogOn(void);
TVP_EXPORT void TVP_ExitRoom(void);
TVP_EXPORT int TVP_SEND_Msg(int type, void* record, int len);
TVP_EXPORT int TVP_SEND_AvData(int datatype, void* data, int len, int reserved, int flag);
// Queues one desk message; returns len when it was taken, -1 when it was refused (the waiting
// pictures are at their bound, or an H.264 frame (30) whose chain lost a frame before it: such
// frames are refused until the next key frame (31) is taken, which the sender should make at
// once; a refused tile (21, 22) leaves its area stale until the sender's next full update).
TVP_EXPORT int TVP_SEND_DeskData(int type, const void* data, int len);
TVP_EXPORT int TVP_RequestAudioData(int is_reset);
TVP_EXPORT_CURRENT int TVP_UpdateCameraPreViewFrame(const void* i420, int len);
TVP_EXPORT int TVP_ChangTransWay(void);
TVP_EXPORT void TVP_SetSaveDirForApple(const char* dir);
TVP_EXPORT void TVP_SYS_Stop(void);
TVP_EXPORT int TVP_Exit(void);
TVP_EXPORT_CURRENT int TVP_Close(void);

#ifdef __cplusplus
}
#endif
