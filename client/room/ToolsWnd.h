// The meeting tool bar: a white strip at the bottom centre of the screen with, from left to right,
// the pin, the participants button with its request badge, the camera button with its camera-switch
// arrow, the microphone button (the speech-request button while the user has no speaking right),
// the invitation button, the desktop-share button and the end button, each with a caption.
//
// It keeps its companion windows (share panel, pen properties, participant panel, camera popup,
// request notice) stacked directly above itself, slides down out of the way when the mouse leaves
// it unless pinned, can be dragged by its background, and follows the devices of the machine:
// cameras and sound endpoints coming and going reach onDeviceChange (through DeviceWatcher), which
// brings the camera controls up to date and reports changed counts by the three check signals.
//
// GUI thread only. Other threads reach it by queued invocations of its slots. The audio switches
// run on one worker thread of the tool bar's own (AudioSwitcher), never on the GUI thread.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "QPlainWidget.h"
#include "ScreenScale.h"

class AudioSwitcher;
class CameraWnd;
class InviteWnd;
class MainWnd;
class MoreWnd;
class NPushButtonExtend;
class NetCamera;
class QFrame;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class SelectCameraWnd;
class TvpAdapter;
class VideoPresenter;

struct Ui_ToolsWnd {
  QFrame* frame = nullptr;
  QLabel* label = nullptr;
  QLabel* label_3 = nullptr;
  QLabel* label_2 = nullptr;
  QLabel* label_4 = nullptr;
  QLabel* label_5 = nullptr;
  QPushButton* pushBotton_Participant = nullptr;
  QPushButton* pushButton_Mic = nullptr;
  QPushButton* pushButton_desktop = nullptr;
  QPushButton* pushButton_close = nullptr;
  QLabel* label_point = nullptr;
  QLabel* label_Number = nullptr;
  QPushButton* pushBotton_Hide = nullptr;
  QPushButton* pushButton_invite = nullptr;
  QLabel* label_invite = nullptr;
  void setupUi(QWidget* toolsWnd);
  void retranslateUi(QWidget* toolsWnd);
};

class ToolsWnd : public QPlainWidget {
  Q_OBJECT
 public:
  // ---- ToolsWnd.cpp: looks, construction, companions, simple buttons ----

  // The looks of the camera button and of the microphone button (icons under
  // ":/main/UI/UIImages/").
  enum class CameraLook { On, Off, NoDevice, Locked };
  enum class MicLook { On, Muted, NoDevice, RequestPossible, RequestPending };
  static QString CameraLookIcon(CameraLook look);
  static bool CameraLookEnabled(CameraLook look);
  static QString MicLookIcon(MicLook look);
  // The caption the look sets, or an empty text when it leaves the caption alone.
  static QString MicLookCaption(MicLook look);
  // The marker kind the look shows (0: hidden, 1: request possible, 2: request pending).
  static int MicLookMarker(MicLook look);
  // The desktop button's caption for a state 0..3, or empty when the state sets none.
  static QString DesktopStateCaption(int state);
  // The request badge's text for n waiting requests (empty: hidden).
  static QString BadgeText(int n);

  // `screen`: the screen size the bar lays itself out for (empty: the primary screen).
  explicit ToolsWnd(QWidget* parent = nullptr, QSize screen = QSize());
  ~ToolsWnd() override;

  // Companions and services. The share panel, the pen properties panel, the video and desktop
  // toggle panel and the request notice are reached as widgets and through their slots by name
  // ("InitStatus", "SlideOut", "SlideIn", "onInitWnd", "onUpdateShow"), so the bar works with any
  // of them missing.
  void SetSharesWnd(QWidget* wnd) { m_pSharesWnd = wnd; }
  void SetMainWnd(MainWnd* wnd);
  void SetCameraWnd(CameraWnd* wnd);
  CameraWnd* GetCameraWnd() const;
  void SetPropertysWnd(QWidget* wnd) { m_pPropertysWnd = wnd; }
  void SetMessageZovavirCodeWnd(QWidget* wnd) { m_pZovavirCodeWnd = wnd; }
  void SetMoreWnd(MoreWnd* wnd);
  void SetApplyInfoWnd(QWidget* wnd);
  void SetTvpAdapter(std::shared_ptr<TvpAdapter> adapter) { m_pTvpAdapter = std::move(adapter); }
  void SetVideoPresenter(VideoPresenter* presenter);
  // Where the invitation's meeting title comes from.
  void SetZovavirTitleSource(std::function<QString()> source) { m_titleSource = std::move(source); }
  // What the room is for: a corvane::meeting::MeetingKind.
  void SetMediaType(int type) { m_nMediaType = type; }
  int GetMediaType() const { return m_nMediaType; }
  void SetHideDelay(int ms) { m_nHideDelay = ms; }
  void SetCloseEnabled(bool enabled);
  void SetDesktopSwitching(bool switching) { m_bDesktopSwitching = switching; }
  void SetRequestCount(int n);
  // `kind`: a corvane::meeting::RequestNotice.
  void ShowApplyNotice(QString a, QString b, QPixmap picture, int kind);
  void UpdateApplyNotice(QString number, int kind, bool flag);
  Ui_ToolsWnd GetUi() const { return ui; }
  bool IsParticipantChecked() const;

  // ---- ToolsWndDevices.cpp: sound endpoints ----

  // The counter and the switch runner default to the machine's sound server and the call
  // adapter; tests give their own.
  int GetAudioInCount();
  int GetAudioOutCount();
  void StartMicSwitch(int index, QString name);
  void StartSpeakerSwitch(int index, QString name);
  bool ReinitAudio();
  void SetAudioCounter(std::function<int(bool capture)> counter) { m_audioCounter = std::move(counter); }
  AudioSwitcher* Switcher() const { return m_pSwitcher.get(); }

  // Last known device counts; the tool presenter writes them after its checks.
  int IcountOld = 0;
  int OcountOld = 0;
  int nCameraCountOld = 0;

  // ---- ToolsWndCamera.cpp: camera button and camera list ----

  void SetSelectCameraWnd(SelectCameraWnd* wnd);
  void SetVideoChecked(bool b);
  bool IsVideoChecked() const { return m_bVideoOn; }
  NPushButtonExtend* GetVideoButton() const { return m_pVideoButton; }
  NPushButtonExtend* GetCameraSwitchButton() const { return m_pCameraSwitchButton; }
  void SetVideoNoDevice();
  void RefreshCameraButton();
  void LockVideoButton();
  void ResetVideoButton();
  void SetCameraEnabled(bool b);
  void SetCameraSwitchVisible(bool b);
  void EnableMediaButtons(bool b);
  void RefreshCameraList(bool keepSelection);
  // The own video link is there: camera and microphone buttons from the devices present.
  void ApplyConnectedDevices(bool videoMeeting);
  bool IsCurrentCameraGone();
  void OnCameraLost();
  CameraLook GetCameraLook() const { return m_cameraLook; }
  int GetCameraKind() const { return m_nCameraKind; }
  bool IsCameraPending() const { return m_bCameraPending; }
  const QStringList& CameraDevices() const { return m_listCameraDevice; }
  const QStringList& CameraNames() const { return m_listCameraName; }

  // ---- ToolsWndDesktop.cpp: desktop button ----

  void SetDesktopEnabled(bool b);
  bool IsDesktopEnabled() const;
  void SetDesktopChecked(bool b);
  bool IsDesktopChecked() const;
  void SetDesktopIcon(QIcon icon);
  void SetDesktopCheckedAndClick(bool b);
  void SetDesktopState(int state);
  void SetDesktopApplyState(int state);
  int GetDesktopState() const { return m_nDesktopState; }
  void UpdateSharesWnd();

  // ---- ToolsWndSpeech.cpp: microphone and speech-request button ----

  void UpdateMicStatus(bool on);
  // The participant panel's hand-up button changed: a raised hand shows the pending request.
  void SetHandupState(bool raised);
  bool IsMicChecked() const;
  void SetMicEnabled(bool b);
  void SetMicChecked(bool b);
  void SetMicCaption(QString text);
  void SetMicIconSize(QSize size);
  void SetMicIcon(QIcon icon);
  void SetMicRequestMarker(int kind);
  MicLook GetMicLook() const { return m_micLook; }
  QLabel* MicMarker() const { return m_pMicMarker; }
  QLabel* DesktopMarker() const { return m_pDesktopMarker; }

  // ---- ToolsWndPlacement.cpp: placement ----

  // Exposed for tests: the bar's position for a drag to `wanted` (top-left).
  QPoint DragTarget(QPoint wanted) const;

 signals:
  void closeWindow();
  void closeWindowbyResize();
  void Participant();
  void Camera();
  void Mic();
  void Desktop(bool checked);
  void CheckCamera();
  void CheckAudioIn();
  void CheckAudioOut();
  void TimerStart();
  void TimerShareWndMoveStart();

 public slots:
  // ToolsWnd.cpp
  void onCloseWinClicked();
  void onCloseWinbyResizeClicked();
  void onParticipantClicked();
  void onTimerStart() {}
  void onTimerShareWndMoveStart();
  void onDeskAssginAccess(QString number, bool access, int kind);
  void onInviteClicked();
  void onSetZovavirCode(QString code);
  void onSendMail(bool sending);
  void onApplyInfoClosed();
  // ToolsWndCamera.cpp
  void onVideoLeftClicked();
  void onSelectVideoClicked();
  void onVideoPressClicked(int index, QString text, bool checked);
  void Set_Video_Enabled();
  void Set_Video_Enabled_false();
  void onCameraClick(int index, bool network);
  // ToolsWndDevices.cpp: a camera or a sound endpoint came or went (DeviceWatcher, debounced).
  void onDeviceChange();
  // ToolsWndDesktop.cpp
  void onDesktopClicked();
  // ToolsWndSpeech.cpp
  void onMicClicked();
  void SetMicButtonEnabled();
  void DisplayApplySpeech(bool possible);
  // ToolsWndPlacement.cpp
  void onHideClicked();
  void onHideWnd();
  void onShareWndMove();
  void onShowAnimaFilish();
  void onMoveMainWnd();
  void onMoveSelectCameraWnd();

 protected:
  // ToolsWndPlacement.cpp
  bool eventFilter(QObject* obj, QEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // ToolsWnd.cpp
  void SetCameraLook(CameraLook look);
  void SetMicLook(MicLook look);
  // Shows a request marker: "+" while a request can be made, "-" while one is pending.
  void ShowMarker(QLabel* marker, bool pending);
  void SetButtonIcon(QPushButton* button, const QString& file, int fixedWidth, int fixedHeight, int iconWidth,
                     int iconHeight);
  QPixmap Icon(const QString& file, int side) const;
  void RepositionPanels();
  bool IsAdmin() const;
  // ToolsWndCamera.cpp
  int LocalCameraCount() const;
  int NetCameraCount() const;
  bool ReopenNetCamera();
  void ReopenLocalCamera();
  void ClearCameraStartFlag();
  // Used everywhere.
  bool Visible(QWidget* w) const { return w && w->isVisible(); }
  int Height(QWidget* w) const { return w ? w->height() : 0; }

  QPointer<QWidget> m_pSharesWnd;
  QPointer<MainWnd> m_pMainWnd;
  QPointer<CameraWnd> m_pCameraWnd;
  QPointer<QWidget> m_pPropertysWnd;
  QPointer<QWidget> m_pZovavirCodeWnd;
  QPointer<VideoPresenter> m_pVideoPresenter;
  QPropertyAnimation* m_pHideAnimation = nullptr;
  QPropertyAnimation* m_pShowAnimation = nullptr;
  QPointer<QWidget> m_pApplyInfoWnd;
  corvane::ui::ScreenScale m_scale;  // kLarger: one factor for both axes
  int m_nScreenWidth = 1920;
  int m_nScreenHeight = 1080;
  Ui_ToolsWnd ui;
  bool m_bDesktopSwitching = false;
  QStringList m_listCameraDevice;
  QStringList m_listCameraName;
  int m_nDesktopState = 0;
  QPointer<MoreWnd> m_pMoreWnd;
  InviteWnd* m_pInviteWnd = nullptr;
  QPointer<SelectCameraWnd> m_pSelectCameraWnd;
  std::unique_ptr<NetCamera> m_pNetCamera;
  bool m_bCameraPending = false;
  int m_nCameraKind = -1;
  int m_nMicSwitchIndex = -1;
  int m_nSpeakerSwitchIndex = -1;
  std::shared_ptr<TvpAdapter> m_pTvpAdapter;
  bool m_bVideoOn = true;
  NPushButtonExtend* m_pVideoButton = nullptr;
  NPushButtonExtend* m_pCameraSwitchButton = nullptr;
  QTimer* m_pHideTimer = nullptr;
  QTimer* m_pShareMoveTimer = nullptr;
  int m_nHideDelay = 15000;
  int m_nMediaType = 0;
  QLabel* m_pMicMarker = nullptr;
  QLabel* m_pDesktopMarker = nullptr;

  int m_nPendingLocalIndex = -1;  // the local camera chosen while the camera was off
  int m_nLocalRows = 0;           // local rows at the top of the camera popup
  CameraLook m_cameraLook = CameraLook::Locked;
  MicLook m_micLook = MicLook::RequestPossible;
  bool m_bNoCaptureDevice = false;  // the last device change found no capture device
  QPoint m_dragOffset;
  std::function<QString()> m_titleSource;
  std::function<int(bool)> m_audioCounter;
  std::unique_ptr<AudioSwitcher> m_pSwitcher;
};
