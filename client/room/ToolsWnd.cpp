#include "ToolsWnd.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "AudioSwitcher.h"
#include "CameraWnd.h"
#include "InviteWnd.h"
#include "Lensor.h"
#include "MainWnd.h"
#include "MoreWnd.h"
#include "NPushButtonExtend.h"
#include "NetCamera.h"
#include "ScreenScale.h"
#include "SelectCameraWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "corvane/audio_devices.h"

using corvane::ui::ScreenScale;

namespace {
const char* kMenu = ":/main/UI/UIImages/VideoMenu/";
const char* kMain = ":/main/UI/UIImages/main/";

QString MenuFile(const char* name) {
  return QString::fromLatin1(kMenu) + QString::fromLatin1(name);
}
QString MainFile(const char* name) {
  return QString::fromLatin1(kMain) + QString::fromLatin1(name);
}

// A slot reached by name on a companion that may not offer it: a missing slot is logged once per
// call and otherwise ignored.
template <typename... Args>
void Invoke(QObject* target, const char* slot, Args... args) {
  if (target == nullptr) return;
  if (!QMetaObject::invokeMethod(target, slot, Qt::AutoConnection, args...))
    std::printf("ToolsWnd.cpp: %s has no slot %s\n", target->metaObject()->className(), slot);
}
}  // namespace

// ---- Form -------------------------------------------------------------------------------------

void Ui_ToolsWnd::setupUi(QWidget* toolsWnd) {
  if (toolsWnd->objectName().isEmpty()) toolsWnd->setObjectName(QStringLiteral("ToolsWnd"));
  toolsWnd->resize(600, 90);
  frame = new QFrame(toolsWnd);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  auto caption = [this](const char* name) {
    auto* l = new QLabel(frame);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignCenter);
    return l;
  };
  label = caption("label");
  label_3 = caption("label_3");
  label_2 = caption("label_2");
  label_4 = caption("label_4");
  label_5 = caption("label_5");
  auto twoState = [](const QString& off, const QString& on) {
    QIcon icon;
    icon.addFile(off, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(on, QSize(), QIcon::Normal, QIcon::On);
    return icon;
  };
  auto button = [this](const char* name) {
    auto* b = new QPushButton(frame);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoExclusive(false);
    return b;
  };
  pushBotton_Participant = button("pushBotton_Participant");
  pushBotton_Participant->setIcon(twoState(MenuFile("icon_container.png"), MenuFile("icon_container.png")));
  pushBotton_Participant->setCheckable(true);
  pushButton_Mic = button("pushButton_Mic");
  pushButton_Mic->setIcon(twoState(MainFile("handup_off.png"), MainFile("handup_on.png")));
  pushButton_Mic->setCheckable(true);
  pushButton_Mic->setChecked(true);
  pushButton_desktop = button("pushButton_desktop");
  pushButton_desktop->setIcon(twoState(MenuFile("icon_share.png"), MenuFile("icon_share_select.png")));
  pushButton_desktop->setEnabled(true);
  pushButton_desktop->setCheckable(true);
  pushButton_desktop->setChecked(false);
  pushButton_close = button("pushButton_close");
  pushButton_close->setIcon(twoState(MenuFile("icon_exit_select.png"), MenuFile("icon_exit_select.png")));
  label_point = new QLabel(frame);
  label_point->setObjectName(QStringLiteral("label_point"));
  label_point->setPixmap(QPixmap(MainFile("dot_red_handup.png")));
  label_Number = caption("label_Number");
  pushBotton_Hide = button("pushBotton_Hide");
  pushBotton_Hide->setIcon(twoState(MenuFile("icon_back.png"), MenuFile("icon_expand.png")));
  pushBotton_Hide->setCheckable(true);
  pushBotton_Hide->setChecked(true);
  pushButton_invite = button("pushButton_invite");
  pushButton_invite->setIcon(QIcon(MenuFile("invite.png")));
  label_invite = caption("label_invite");
  retranslateUi(toolsWnd);
  QMetaObject::connectSlotsByName(toolsWnd);
}

void Ui_ToolsWnd::retranslateUi(QWidget* toolsWnd) {
  toolsWnd->setWindowTitle(QString());
  label->setText(QString::fromUtf8("参与人"));
  label_3->setText(QString::fromUtf8("申请发言"));
  label_2->setText(QString::fromUtf8("摄像头"));
  label_4->setText(QString::fromUtf8("投屏共享"));
  label_5->setText(QString::fromUtf8("结束"));
  label_invite->setText(QStringLiteral("TextLabel"));
}

// ---- Looks ------------------------------------------------------------------------------------

QString ToolsWnd::CameraLookIcon(CameraLook look) {
  switch (look) {
    case CameraLook::On:
    case CameraLook::Locked:
      return MenuFile("icon_vedio_on_select.png");
    case CameraLook::Off:
      return MenuFile("icon_vedio_off.png");
    case CameraLook::NoDevice:
      return MenuFile("icon_vedio_no.png");
  }
  return QString();
}

bool ToolsWnd::CameraLookEnabled(CameraLook look) {
  return look == CameraLook::On || look == CameraLook::Off;
}

QString ToolsWnd::MicLookIcon(MicLook look) {
  switch (look) {
    case MicLook::On:
      return MenuFile("icon_mic_on_select.png");
    case MicLook::Muted:
      return MenuFile("icon_mic_off.png");
    case MicLook::NoDevice:
      return MenuFile("icon_mic_no.png");
    case MicLook::RequestPossible:
      return MainFile("handup_on.png");
    case MicLook::RequestPending:
      return MainFile("handup_off.png");
  }
  return QString();
}

QString ToolsWnd::MicLookCaption(MicLook look) {
  switch (look) {
    case MicLook::RequestPossible:
      return QString::fromUtf8("申请发言");
    case MicLook::RequestPending:
      return QString::fromUtf8("取消发言申请");
    default:
      return QString();
  }
}

int ToolsWnd::MicLookMarker(MicLook look) {
  switch (look) {
    case MicLook::RequestPossible:
      return 1;
    case MicLook::RequestPending:
      return 2;
    default:
      return 0;
  }
}

QString ToolsWnd::DesktopStateCaption(int state) {
  switch (state) {
    case 1:
      return QString::fromUtf8("申请投屏");
    case 2:
      return QString::fromUtf8("取消投屏申请");
    case 3:
      return QString::fromUtf8("投屏共享");
    default:
      return QString();
  }
}

QString ToolsWnd::BadgeText(int n) {
  if (n <= 0) return QString();
  if (n >= 100) return QStringLiteral("99+");
  return QString::number(n);
}

QPixmap ToolsWnd::Icon(const QString& file, int side) const {
  return QPixmap(file).scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void ToolsWnd::SetCameraLook(CameraLook look) {
  m_cameraLook = look;
  if (!m_pVideoButton) return;
  m_pVideoButton->setIcon(QIcon(Icon(CameraLookIcon(look), S(30))));
  m_pVideoButton->setEnabled(CameraLookEnabled(look));
}

void ToolsWnd::SetMicLook(MicLook look) {
  m_micLook = look;
  ui.pushButton_Mic->setIcon(QIcon(Icon(MicLookIcon(look), S(30))));
  ui.pushButton_Mic->setIconSize(QSize(S(30), S(30)));
  const QString caption = MicLookCaption(look);
  if (!caption.isEmpty()) ui.label_3->setText(caption);
  const int marker = MicLookMarker(look);
  if (marker == 0) {
    m_pMicMarker->hide();
    m_pMicMarker->update();
  } else {
    SetMicRequestMarker(marker);
  }
}

void ToolsWnd::SetButtonIcon(QPushButton* button, const QString& file, int fixedWidth, int fixedHeight,
                             int iconWidth, int iconHeight) {
  const QPixmap picture =
      QPixmap(file).scaled(iconWidth, iconHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  button->setIcon(QIcon(picture));
  button->setText(QString());
  if (fixedWidth > 0 || fixedHeight > 0) button->setFixedSize(fixedWidth, fixedHeight);
  button->setIconSize(QSize(iconWidth, iconWidth));
}

// ---- Construction -----------------------------------------------------------------------------

ToolsWnd::ToolsWnd(QWidget* parent, QSize screen) : QPlainWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
  m_pHideAnimation = new QPropertyAnimation(this, "pos", this);
  m_pShowAnimation = new QPropertyAnimation(this, "pos", this);
  m_pHideTimer = new QTimer(this);
  m_pShareMoveTimer = new QTimer(this);

  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

  const ScreenScale scale = screen.isEmpty() ? ScreenScale::Primary(ScreenScale::kLarger)
                                             : ScreenScale(screen, ScreenScale::kLarger);
  m_nScreenWidth = scale.screenWidth();
  m_nScreenHeight = scale.screenHeight();
  m_fScaleX = m_fScaleY = m_fScale = scale.fx();

  resize(S(550), S(76));
  ui.frame->setGeometry(0, 0, S(550), S(76));
  ui.pushBotton_Hide->setGeometry(0, 0, S(20), S(76));
  ui.pushBotton_Hide->setIconSize(QSize(S(16), S(64)));
  ui.pushBotton_Participant->setGeometry(S(48), S(10.5), S(30), S(30));
  ui.pushBotton_Participant->setIcon(QIcon(Icon(MenuFile("icon_container.png"), S(30))));
  ui.pushBotton_Participant->setIconSize(QSize(S(30), S(30)));
  ui.label_point->setGeometry(S(68), S(5), S(16), S(16));
  ui.label_point->setPixmap(QPixmap(MainFile("dot_red_handup.png"))
                                .scaled(S(16), S(16), Qt::KeepAspectRatio, Qt::FastTransformation));
  ui.label_point->setScaledContents(true);
  ui.label_point->setAttribute(Qt::WA_TranslucentBackground);
  ui.label_Number->setGeometry(S(68), S(5), S(30), S(30));
  ui.pushButton_Mic->setGeometry(S(220), S(10.5), S(30), S(30));
  ui.pushButton_Mic->setIconSize(QSize(S(30), S(30)));
  auto marker = [this](int x) {
    auto* m = new QLabel(ui.frame);
    m->setGeometry(S(x), S(1), S(20), S(20));
    m->setPixmap(
        QPixmap(MenuFile("add.png")).scaled(S(20), S(20), Qt::KeepAspectRatio, Qt::FastTransformation));
    m->setScaledContents(true);
    m->setAttribute(Qt::WA_TranslucentBackground);
    m->hide();
    return m;
  };
  m_pMicMarker = marker(245);
  m_pMicMarker->setObjectName(QStringLiteral("label_mic_marker"));
  ui.pushButton_invite->setGeometry(S(306), S(10.5), S(30), S(30));
  ui.pushButton_invite->setIcon(QIcon(Icon(MenuFile("invite.png"), S(30))));
  ui.pushButton_invite->setIconSize(QSize(S(30), S(30)));
  ui.pushButton_desktop->setGeometry(S(392), S(10.5), S(30), S(30));
  ui.pushButton_desktop->setIcon(QIcon(Icon(MenuFile("icon_share.png"), S(30))));
  ui.pushButton_desktop->setIconSize(QSize(S(30), S(30)));
  m_pDesktopMarker = marker(422);
  m_pDesktopMarker->setObjectName(QStringLiteral("label_desktop_marker"));
  ui.pushButton_close->setGeometry(S(478), S(10.5), S(30), S(30));
  ui.pushButton_close->setIcon(QIcon(Icon(MenuFile("icon_exit_select.png"), S(30))));
  ui.pushButton_close->setIconSize(QSize(S(30), S(30)));
  const QString captionStyle = QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color: #1e476a;}")
                                   .arg(ScreenScale::Num(12 * m_fScale));
  const struct {
    QLabel* l;
    int x;
  } captions[] = {{ui.label, 20},         {ui.label_2, 106}, {ui.label_3, 192},
                  {ui.label_invite, 278}, {ui.label_4, 364}, {ui.label_5, 450}};
  for (const auto& c : captions) {
    c.l->setGeometry(S(c.x), S(40.5), S(86), S(25));
    c.l->setStyleSheet(captionStyle);
  }
  ui.label_invite->setText(QString::fromUtf8("邀请"));

  // The camera button and its switch arrow.
  m_pVideoButton = new NPushButtonExtend(ui.frame);
  m_pVideoButton->setCheckable(true);
  m_pVideoButton->setObjectName(QStringLiteral("pushButton_video"));
  m_pVideoButton->setGeometry(S(134), S(10.5), S(30), S(30));
  m_pVideoButton->setToolTip(QString::fromUtf8("选择摄像头"));
  m_pVideoButton->setWindowOpacity(0.99);
  m_pCameraSwitchButton = new NPushButtonExtend(ui.frame);
  m_pCameraSwitchButton->setCheckable(true);
  m_pCameraSwitchButton->setObjectName(QStringLiteral("pushButton_camera_switch"));
  m_pCameraSwitchButton->setGeometry(S(174), S(10.5), S(18), S(30));
  m_pCameraSwitchButton->setToolTip(QString::fromUtf8("选择摄像头"));
  m_pCameraSwitchButton->setStyleSheet(
      QString("QPushButton{border: %1px solid #1E476A;}").arg(ScreenScale::Num(1 * m_fScale)));
  m_pCameraSwitchButton->setWindowOpacity(0.99);
  SetButtonIcon(m_pCameraSwitchButton, MenuFile("triangle_up.png"), 0, 0, S(10), S(6));
  EnableMediaButtons(false);
  const auto cameras = CameraInfo::availableCameras();
  nCameraCountOld = static_cast<int>(cameras.size());
  for (const auto& c : cameras) {
    m_listCameraDevice << QString::fromUtf8(c.deviceName().c_str());
    m_listCameraName << QString::fromUtf8(c.displayName().c_str());
  }
  if (!cameras.empty()) SetVideoChecked(true);
  m_pVideoButton->setCheckable(true);
  m_pVideoButton->setAutoExclusive(false);
  m_pVideoButton->setIconSize(QSize(S(30), S(30)));
  m_pVideoButton->SetScale(m_fScale, m_fScale);
  m_pVideoButton->SetClearOnShow(true);
  setMouseTracking(true);

  // The sound endpoints, counted once now; switches run on the tool bar's own worker.
  AudioSwitcher::Hooks hooks;
  hooks.deinit = [this]() {
    if (auto adapter = m_pTvpAdapter) adapter->AudioDeInit();
  };
  hooks.reinit = [this]() { return ReinitAudio(); };
  m_pSwitcher = std::make_unique<AudioSwitcher>(std::move(hooks));
  IcountOld = GetAudioInCount();
  OcountOld = GetAudioOutCount();

  ui.label_Number->setStyleSheet(
      QString("QLabel{ min-width: %1px; min-height: %1px;max-width: %1px; max-height:  %1px;border-radius: "
              "%2px;  "
              "border:1px solid red;background:red;color: rgba(255, 255, 255, 1);font-size:%3px;}")
          .arg(S(16))
          .arg(S(8))
          .arg(S(10)));

  if (QScreen* primary = QGuiApplication::primaryScreen())
    connect(primary, &QScreen::geometryChanged, this, &ToolsWnd::onCloseWinbyResizeClicked);
  connect(ui.pushBotton_Hide, &QPushButton::clicked, this, &ToolsWnd::onHideClicked);
  connect(ui.pushButton_close, &QPushButton::clicked, this, &ToolsWnd::onCloseWinClicked);
  connect(ui.pushBotton_Participant, &QPushButton::clicked, this, &ToolsWnd::onParticipantClicked);
  connect(ui.pushButton_Mic, &QPushButton::clicked, this, &ToolsWnd::onMicClicked);
  connect(ui.pushButton_desktop, &QPushButton::clicked, this, &ToolsWnd::onDesktopClicked);
  connect(ui.pushButton_invite, &QPushButton::clicked, this, &ToolsWnd::onInviteClicked);
  connect(m_pVideoButton, &NPushButtonExtend::signalRequestMenu, this, &ToolsWnd::onVideoLeftClicked);
  connect(m_pVideoButton, &NPushButtonExtend::signalMenuClicked, this, &ToolsWnd::onVideoPressClicked);
  connect(m_pCameraSwitchButton, &NPushButtonExtend::signalRequestMenu, this,
          &ToolsWnd::onSelectVideoClicked);
  connect(m_pHideTimer, &QTimer::timeout, this, &ToolsWnd::onHideWnd);
  connect(this, &ToolsWnd::TimerStart, this, &ToolsWnd::onTimerStart);
  connect(m_pShareMoveTimer, &QTimer::timeout, this, &ToolsWnd::onShareWndMove);
  connect(this, &ToolsWnd::TimerShareWndMoveStart, this, &ToolsWnd::onTimerShareWndMoveStart);
  connect(m_pShowAnimation, &QPropertyAnimation::finished, this, &ToolsWnd::onShowAnimaFilish);

  move(m_nScreenWidth / 2 - width() / 2, m_nScreenHeight - height());
  ui.pushBotton_Participant->setChecked(false);
  SetVideoChecked(true);
  ui.pushButton_Mic->setChecked(true);
  ui.pushButton_desktop->setChecked(false);

  setWindowOpacity(0.99);
  setStyleSheet(QString("QWidget{ background-color:#ffffff;  border-radius:%1px}").arg(0));
  ui.pushBotton_Hide->setStyleSheet(QStringLiteral("QPushButton{background:rgba(242,242,245,1);}"));

  for (QObject* o : std::initializer_list<QObject*>{ui.frame, ui.pushButton_Mic, ui.pushButton_close,
                                                    ui.pushButton_desktop, ui.pushBotton_Participant,
                                                    ui.pushBotton_Hide, m_pVideoButton})
    o->installEventFilter(this);
  ui.label_point->hide();
  ui.label_Number->hide();
  m_nDesktopState = 0;

  m_pInviteWnd = new InviteWnd(this);
  m_pInviteWnd->setWindowFlags(m_pInviteWnd->windowFlags() | Qt::Window);
  m_pInviteWnd->hide();
  connect(m_pInviteWnd, &InviteWnd::sendMail, this, &ToolsWnd::onSendMail);
  m_pNetCamera = std::make_unique<NetCamera>();
  if (LocalCameraCount() + NetCameraCount() <= 1) m_pCameraSwitchButton->hide();
  m_bCameraPending = false;
}

ToolsWnd::~ToolsWnd() {
  // The worker ends first: a switch in progress still reaches the adapter it holds.
  m_pSwitcher.reset();
}

void ToolsWnd::SetMainWnd(MainWnd* wnd) {
  m_pMainWnd = wnd;
  if (wnd) wnd->hide();
}

void ToolsWnd::SetCameraWnd(CameraWnd* wnd) {
  m_pCameraWnd = wnd;
}

CameraWnd* ToolsWnd::GetCameraWnd() const {
  return m_pCameraWnd;
}

void ToolsWnd::SetMoreWnd(MoreWnd* wnd) {
  m_pMoreWnd = wnd;
}

void ToolsWnd::SetVideoPresenter(VideoPresenter* presenter) {
  m_pVideoPresenter = presenter;
}

void ToolsWnd::SetApplyInfoWnd(QWidget* wnd) {
  m_pApplyInfoWnd = wnd;
  if (!wnd) return;
  // Connected by name: the notice's class is not known here.
  connect(wnd, SIGNAL(deskAssginAccess(QString, bool, int)), this,
          SLOT(onDeskAssginAccess(QString, bool, int)));
  connect(wnd, SIGNAL(Closed()), this, SLOT(onApplyInfoClosed()));
}

void ToolsWnd::SetCloseEnabled(bool enabled) {
  ui.pushButton_close->setEnabled(enabled);
}

bool ToolsWnd::IsParticipantChecked() const {
  return ui.pushBotton_Participant->isChecked();
}

bool ToolsWnd::IsAdmin() const {
  return m_pMainWnd && m_pMainWnd->IsAdmin();
}

// ---- Simple buttons ---------------------------------------------------------------------------

void ToolsWnd::onParticipantClicked() {
  if (!ui.pushBotton_Participant->isChecked()) {
    if (m_pMainWnd) {
      m_pMainWnd->HideMoreWnd();
      m_pMainWnd->hide();
    }
    return;
  }
  if (Visible(m_pSelectCameraWnd)) m_pSelectCameraWnd->hide();
  onMoveMainWnd();
  if (m_pMainWnd) {
    m_pMainWnd->show();
    m_pMainWnd->raise();
  }
}

void ToolsWnd::onCloseWinClicked() {
  emit closeWindow();
}

void ToolsWnd::onCloseWinbyResizeClicked() {
  emit closeWindowbyResize();
}

void ToolsWnd::onInviteClicked() {
  m_pInviteWnd->move((m_nScreenWidth - m_pInviteWnd->width()) / 2,
                     (m_nScreenHeight - m_pInviteWnd->height()) / 2);
  m_pInviteWnd->SetZovavirCode(m_titleSource ? m_titleSource() : QString());
  m_pInviteWnd->show();
  m_pInviteWnd->raise();
}

void ToolsWnd::onSetZovavirCode(QString code) {
  m_pInviteWnd->SetZovavirInfo(code);
}

void ToolsWnd::onSendMail(bool sending) {
  VideoPresenter* p = m_pVideoPresenter;
  if (!p) return;
  if (sending) {
    p->SetLocalShow(false);
    p->SetFullScreenFlag(false);
    p->Timers()->Stop(VideoTimerSource::MaxPosition);
    p->SetFullScreenFlag(false);
    p->SetVideoWindowOpaque(false);
  } else {
    p->SetFullScreenFlag(true);
    p->Timers()->Stop(VideoTimerSource::OriPosition);
    p->SetFullScreenFlag(true);
    p->SetVideoWindowOpaque(true);
    p->SetLocalShow(true);
  }
}

void ToolsWnd::SetRequestCount(int n) {
  const QString text = BadgeText(n);
  if (text.isEmpty()) {
    ui.label_Number->hide();
    return;
  }
  ui.label_Number->setText(text);
  ui.label_Number->show();
  ui.label_Number->raise();
}

void ToolsWnd::ShowApplyNotice(QString a, QString b, QPixmap picture, int kind) {
  if (!m_pApplyInfoWnd) return;
  Invoke(m_pApplyInfoWnd, "onInitWnd", Q_ARG(QString, a), Q_ARG(QString, b), Q_ARG(QPixmap, picture),
         Q_ARG(int, kind));
  m_pApplyInfoWnd->move(x(), y() - m_pApplyInfoWnd->height());
  RepositionPanels();
}

void ToolsWnd::UpdateApplyNotice(QString number, int kind, bool flag) {
  if (!m_pApplyInfoWnd) return;
  Invoke(m_pApplyInfoWnd, "onUpdateShow", Q_ARG(QString, number), Q_ARG(int, kind), Q_ARG(bool, flag));
  RepositionPanels();
}

void ToolsWnd::onDeskAssginAccess(QString number, bool, int kind) {
  if (m_pMainWnd) emit m_pMainWnd->assginAccess(number, true, kind);
}

void ToolsWnd::onApplyInfoClosed() {
  RepositionPanels();
}

void ToolsWnd::RepositionPanels() {
  onMoveMainWnd();
  onMoveSelectCameraWnd();
  onShareWndMove();
}

void ToolsWnd::onTimerShareWndMoveStart() {
  m_pShareMoveTimer->start(500);
}

// ---- Camera -----------------------------------------------------------------------------------

int ToolsWnd::LocalCameraCount() const {
  return static_cast<int>(CameraInfo::availableCameras().size());
}

int ToolsWnd::NetCameraCount() const {
  // Read afresh: the list may have changed in the network camera settings since the bar was made.
  return NetCamera().GetCameraCount();
}

void ToolsWnd::ClearCameraStartFlag() {
  if (m_pVideoPresenter) m_pVideoPresenter->ClearStartFlag();
}

void ToolsWnd::SetVideoChecked(bool b) {
  m_pVideoButton->setChecked(b);
  m_bVideoOn = b;
}

void ToolsWnd::SetVideoNoDevice() {
  SetCameraLook(CameraLook::NoDevice);
}

void ToolsWnd::RefreshCameraButton() {
  if (LocalCameraCount() + NetCameraCount() == 0)
    SetCameraLook(CameraLook::NoDevice);
  else
    SetCameraLook(m_bVideoOn ? CameraLook::On : CameraLook::Off);
}

void ToolsWnd::LockVideoButton() {
  SetCameraLook(CameraLook::Locked);
  m_pVideoButton->setChecked(false);
  m_bVideoOn = false;
}

void ToolsWnd::ResetVideoButton() {
  if (LocalCameraCount() + NetCameraCount() > 0) {
    SetCameraLook(CameraLook::Off);
    SetVideoChecked(false);
  } else {
    SetCameraLook(CameraLook::NoDevice);
  }
}

void ToolsWnd::SetCameraEnabled(bool b) {
  if (!b) {
    SetCameraLook(CameraLook::Locked);
    m_pCameraSwitchButton->hide();
    return;
  }
  SetCameraLook(m_bVideoOn ? CameraLook::On : CameraLook::Off);
}

void ToolsWnd::EnableMediaButtons(bool b) {
  SetDesktopEnabled(b);
  SetCameraEnabled(b);
}

void ToolsWnd::SetCameraSwitchVisible(bool b) {
  if (!b) {
    m_pCameraSwitchButton->hide();
    return;
  }
  if (LocalCameraCount() + NetCameraCount() > 1) m_pCameraSwitchButton->show();
}

void ToolsWnd::Set_Video_Enabled() {
  SetCameraLook(m_bVideoOn ? CameraLook::On : CameraLook::Off);
}

void ToolsWnd::Set_Video_Enabled_false() {
  SetCameraLook(LocalCameraCount() + NetCameraCount() > 0 ? CameraLook::Off : CameraLook::Locked);
  m_bVideoOn = false;
}

void ToolsWnd::SetSelectCameraWnd(SelectCameraWnd* wnd) {
  m_pSelectCameraWnd = wnd;
  if (!wnd) return;
  connect(wnd, &SelectCameraWnd::cameraClicked, this, &ToolsWnd::onCameraClick);
  RefreshCameraList(false);
}

void ToolsWnd::onVideoLeftClicked() {
  if (m_nMediaType == 0) return;
  VideoPresenter* p = m_pVideoPresenter;
  if (m_bVideoOn) {
    SetCameraLook(CameraLook::NoDevice);
    if (p) {
      if (m_nCameraKind == 1)
        p->NetCameraStop();
      else
        p->LensorStop();
    }
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled_false);
    m_pVideoButton->setChecked(false);
    m_bVideoOn = false;
    return;
  }
  if (p) p->StopDummyBMPSync();
  SetCameraLook(CameraLook::NoDevice);
  ClearCameraStartFlag();
  if (m_bCameraPending) {
    if (m_nCameraKind == 1)
      ReopenNetCamera();
    else
      ReopenLocalCamera();
    SetVideoChecked(true);
  } else if (m_nCameraKind == 1) {
    SetVideoChecked(ReopenNetCamera());
  } else {
    SetVideoChecked(p ? p->LensorStart() : false);
  }
  if (LocalCameraCount() + NetCameraCount() == 0) {
    if (p) p->LensorStop();
  } else {
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled);
  }
}

void ToolsWnd::onVideoPressClicked(int index, QString, bool) {
  m_pVideoButton->setEnabled(false);
  if (index == 0) {
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled_false);
    emit Camera();
    return;
  }
  QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled);
  VideoPresenter* p = m_pVideoPresenter;
  if (!p) return;
  p->StopDummyBMPSync();
  ClearCameraStartFlag();
  const int k = index - 1;
  const bool ok = p->InitCamera(m_listCameraDevice.value(k), k);
  if (ok) {
    m_pVideoButton->setIcon(QIcon(Icon(CameraLookIcon(CameraLook::On), S(30))));
    m_cameraLook = CameraLook::On;
  }
  SetVideoChecked(ok);
}

void ToolsWnd::onSelectVideoClicked() {
  std::printf("ToolsWnd.cpp camera list asked (media type %d)\n", m_nMediaType);
  if (m_nMediaType == 0 || !m_pSelectCameraWnd) return;
  if (m_pSelectCameraWnd->isVisible()) {
    m_pSelectCameraWnd->hide();
    return;
  }
  if (Visible(m_pMainWnd)) {
    m_pMainWnd->HideMoreWnd();
    m_pMainWnd->hide();
    ui.pushBotton_Participant->setChecked(false);
  }
  m_pSelectCameraWnd->show();
  m_pSelectCameraWnd->raise();
  int top = y() - m_pSelectCameraWnd->height() - S(2);
  if (ui.pushButton_desktop->isChecked() && ui.pushButton_desktop->isEnabled() && Visible(m_pSharesWnd)) {
    top = y() - Height(m_pSharesWnd) - m_pSelectCameraWnd->height() - S(4);
    if (Visible(m_pPropertysWnd)) top -= Height(m_pPropertysWnd);
  }
  m_pSelectCameraWnd->move(x(), top);
}

void ToolsWnd::onCameraClick(int index, bool network) {
  VideoPresenter* p = m_pVideoPresenter;
  if (network) {
    // The popup counts its rows from the first local camera; network cameras are numbered from
    // their own first entry.
    index = std::max(0, index - m_nLocalRows);
    if (m_bVideoOn) {
      if (p) {
        p->StopDummyBMPSync();
        p->SetSelectNetIndex(index);
        ClearCameraStartFlag();
        if (p->InitCameraSelect(m_listCameraDevice, index)) m_bCameraPending = false;
      }
    } else {
      m_bCameraPending = true;
      if (p) p->SetSelectNetIndex(index);
      ClearCameraStartFlag();
    }
    m_nCameraKind = 1;
    return;
  }
  if (m_bVideoOn) {
    if (p) {
      // A network stream that ran gives way to the local camera.
      if (m_nCameraKind == 1) p->NetCameraStop();
      p->StopDummyBMPSync();
      ClearCameraStartFlag();
      if (p->InitCamera(m_listCameraDevice.value(index), index)) m_bCameraPending = false;
    }
  } else {
    m_bCameraPending = true;
    m_nPendingLocalIndex = index;
    ClearCameraStartFlag();
  }
  m_nCameraKind = 0;
}

void ToolsWnd::ReopenLocalCamera() {
  VideoPresenter* p = m_pVideoPresenter;
  if (!p) return;
  p->StopDummyBMPSync();
  const int index = m_nPendingLocalIndex >= 0 ? m_nPendingLocalIndex : std::max(0, p->GetSelectIndex());
  if (p->InitCamera(m_listCameraDevice.value(index), index)) m_bCameraPending = false;
}

bool ToolsWnd::ReopenNetCamera() {
  VideoPresenter* p = m_pVideoPresenter;
  if (!p) return false;
  p->StopDummyBMPSync();
  const bool ok = p->InitCameraSelect(m_listCameraDevice, p->GetSelectNetIndex());
  if (ok) m_bCameraPending = false;
  return ok;
}

void ToolsWnd::RefreshCameraList(bool keepSelection) {
  const auto cameras = CameraInfo::availableCameras();
  const int L = static_cast<int>(cameras.size());
  NetCamera net;
  const int N = net.GetCameraCount();
  if (!m_pSelectCameraWnd) return;
  const QString current = keepSelection && L + N > 0 ? m_pSelectCameraWnd->GetCurrentName() : QString();
  m_pSelectCameraWnd->ClearCameraItems();
  if (L + N == 0) return;
  m_listCameraDevice.clear();
  m_listCameraName.clear();
  int position = 0;
  bool found = false;
  m_nLocalRows = L;
  for (const auto& c : cameras) {
    const QString device = QString::fromUtf8(c.deviceName().c_str());
    const QString name = QString::fromUtf8(c.displayName().c_str());
    m_listCameraDevice << device;
    m_listCameraName << name;
    const bool selected = keepSelection && !found && name == current;
    found |= selected;
    m_pSelectCameraWnd->AddCameraItem(device, name, position, false, selected);
    ++position;
  }
  for (int i = 0; i < N; ++i) {
    const bool selected = keepSelection && !found && QString::number(i) == current;
    found |= selected;
    m_pSelectCameraWnd->AddCameraItem(net.GetName(i), QString::number(i), position, true, selected);
    ++position;
  }
  if (!found) m_pSelectCameraWnd->SetItemChecked(0, true);
}

void ToolsWnd::ApplyConnectedDevices(bool videoMeeting) {
  if (LocalCameraCount() + NetCameraCount() == 0) {
    SetVideoChecked(false);
    SetCameraLook(CameraLook::NoDevice);
  } else {
    SetVideoChecked(videoMeeting);
    SetCameraLook(videoMeeting ? CameraLook::On : CameraLook::Off);
  }
  m_pMicMarker->hide();
  ui.label_3->setText(QString::fromUtf8("麦克风"));
  if (GetAudioInCount() > 0) {
    SetMicLook(MicLook::On);
    ui.pushButton_Mic->setChecked(true);
    ui.pushButton_Mic->setEnabled(true);
  } else {
    SetMicLook(MicLook::NoDevice);
    ui.pushButton_Mic->setChecked(false);
    ui.pushButton_Mic->setEnabled(false);
  }
}

bool ToolsWnd::IsCurrentCameraGone() {
  const auto cameras = CameraInfo::availableCameras();
  if (cameras.empty()) return true;
  const int index = m_pVideoPresenter ? m_pVideoPresenter->GetSelectIndex() : -1;
  if (index < 0 || index >= m_listCameraName.size()) return true;
  QStringList present;
  for (const auto& c : cameras)
    present << QString::fromUtf8(c.displayName().c_str());
  return !present.contains(m_listCameraName.at(index));
}

void ToolsWnd::OnCameraLost() {
  if (m_nMediaType == 0) return;
  VideoPresenter* p = m_pVideoPresenter;
  if (m_bVideoOn && !(p && p->IsCameraOpen())) {
    SetCameraLook(CameraLook::NoDevice);
    if (p) p->LensorStop();
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled_false);
    if (NetCameraCount() == 0) {
      SetCameraLook(CameraLook::NoDevice);
      m_pVideoButton->setChecked(false);
      m_bVideoOn = false;
    } else {
      if (p) p->SetSelectNetIndex(0);
      ClearCameraStartFlag();
      m_nCameraKind = 1;
    }
  }
  if (LocalCameraCount() + NetCameraCount() > 0)
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled);
  else
    SetCameraLook(CameraLook::NoDevice);
}

// ---- Device changes and sound endpoints ----------------------------------------------------

int ToolsWnd::GetAudioInCount() {
  return m_audioCounter ? m_audioCounter(true) : corvane::CountAudioEndpoints(true);
}

int ToolsWnd::GetAudioOutCount() {
  return m_audioCounter ? m_audioCounter(false) : corvane::CountAudioEndpoints(false);
}

void ToolsWnd::StartMicSwitch(int index, QString) {
  m_nMicSwitchIndex = index;
  m_pSwitcher->Start(true, index);
}

void ToolsWnd::StartSpeakerSwitch(int index, QString) {
  m_nSpeakerSwitchIndex = index;
  m_pSwitcher->Start(false, index);
}

bool ToolsWnd::ReinitAudio() {
  // Runs on the switch worker; the adapter is held for the call.
  std::shared_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  if (!adapter) return false;
  adapter->InitAudio();
  return adapter->InitVoice();
}

void ToolsWnd::onDeviceChange() {
  m_listCameraDevice.clear();
  const int L = LocalCameraCount();
  const int N = NetCameraCount();
  const int C = nCameraCountOld;
  if (L != C) {
    if (L < C && !(m_pVideoPresenter && m_pVideoPresenter->IsCameraOpen())) {
      if (C == 1 && m_bVideoOn) {
        OnCameraLost();
        RefreshCameraList(false);
      } else if (C > 1 && IsCurrentCameraGone()) {
        onVideoPressClicked(0, QString(), false);
        RefreshCameraList(false);
      } else if (C > 1) {
        RefreshCameraList(true);
      }
    }
    if (L < C) RefreshCameraList(true);
    emit CheckCamera();
    if (L + N > 1) {
      if (m_pCameraSwitchButton->isHidden() && m_nMediaType == 1) m_pCameraSwitchButton->show();
    } else if (!m_pCameraSwitchButton->isHidden()) {
      m_pCameraSwitchButton->hide();
    }
    if (L > C) RefreshCameraList(true);
    nCameraCountOld = L;
    if (m_pTvpAdapter) m_pTvpAdapter->SetCameraCount(L + N);
  }
  const int n = GetAudioInCount();
  if (n != IcountOld) {
    emit CheckAudioIn();
    IcountOld = n;
    UpdateMicStatus(n > 0);
  }
  const int m = GetAudioOutCount();
  if (m != OcountOld) {
    emit CheckAudioOut();
    OcountOld = m;
  }
  std::printf("ToolsWnd.cpp device change: cameras %d+%d microphones %d speakers %d\n", L, N, n, m);
  m_bNoCaptureDevice = n == 0;
  SetMicEnabled(n > 0);
}

// ---- Desktop button ---------------------------------------------------------------------------

void ToolsWnd::SetDesktopEnabled(bool b) {
  ui.pushButton_desktop->setEnabled(b);
}

bool ToolsWnd::IsDesktopEnabled() const {
  return ui.pushButton_desktop->isEnabled();
}

void ToolsWnd::SetDesktopChecked(bool b) {
  ui.pushButton_desktop->setChecked(b);
  ui.pushButton_desktop->setIcon(
      QIcon(Icon(MenuFile(b ? "icon_share_select.png" : "icon_share.png"), S(30))));
}

bool ToolsWnd::IsDesktopChecked() const {
  return ui.pushButton_desktop->isChecked();
}

void ToolsWnd::SetDesktopIcon(QIcon icon) {
  ui.pushButton_desktop->setIcon(icon);
}

void ToolsWnd::SetDesktopCheckedAndClick(bool b) {
  SetDesktopChecked(b);
  onDesktopClicked();
}

void ToolsWnd::SetDesktopState(int state) {
  m_nDesktopState = state;
  m_pDesktopMarker->hide();
  m_pDesktopMarker->update();
  if (state == 3 || state == 1) ui.label_4->setText(DesktopStateCaption(state));
}

void ToolsWnd::SetDesktopApplyState(int state) {
  m_nDesktopState = state;
  if (state != 1 && state != 2) return;
  m_pDesktopMarker->setPixmap(QPixmap(MenuFile(state == 2 ? "sec.png" : "add.png"))
                                  .scaled(S(20), S(20), Qt::KeepAspectRatio, Qt::FastTransformation));
  m_pDesktopMarker->show();
  m_pDesktopMarker->update();
  ui.label_4->setText(DesktopStateCaption(state));
}

void ToolsWnd::onDesktopClicked() {
  if (m_pSharesWnd)
    if (auto* sound = m_pSharesWnd->findChild<QPushButton*>(QStringLiteral("pushButton_audio_capture_on")))
      QMetaObject::invokeMethod(sound, "setChecked", Q_ARG(bool, false));
  std::shared_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  const std::string number = adapter ? adapter->GetOwnNumber() : std::string();
  if (m_nDesktopState == 1) {
    if (adapter) adapter->SendDeskCmd(number, true);
    SetDesktopApplyState(2);
    return;
  }
  if (m_nDesktopState == 2) {
    if (adapter) adapter->SendDeskCmd(number, false);
    SetDesktopApplyState(1);
    return;
  }
  const bool checked = ui.pushButton_desktop->isChecked();
  ui.pushButton_desktop->setIcon(
      QIcon(Icon(MenuFile(checked ? "icon_share_select.png" : "icon_share.png"), S(30))));
  if (adapter && adapter->IsDeskAssigned()) {
    if (checked) {
      if (m_pPropertysWnd) m_pPropertysWnd->setWindowOpacity(0.99);
      if (m_pSharesWnd) {
        m_pSharesWnd->setWindowOpacity(0.99);
        m_pSharesWnd->show();
        m_pSharesWnd->move(x(), y() - m_pSharesWnd->height() - S(5));
        Invoke(m_pSharesWnd, "InitStatus", Q_ARG(bool, IsAdmin()));
      }
    } else {
      for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data()})
        if (w) {
          w->hide();
          w->setWindowOpacity(0);
        }
    }
    if (Visible(m_pMainWnd)) onMoveMainWnd();
    if (Visible(m_pSelectCameraWnd)) onMoveSelectCameraWnd();
    emit Desktop(checked);
    return;
  }
  // Without the desktop right the button asks the room for it (or gives it back). A running
  // capture is stopped by the desktop presenter when it learns the new holder.
  if (!adapter) return;
  if (checked)
    adapter->SendDeskAssign((QString(11, '0') + QString::fromStdString(number)).right(11).toStdString());
  else
    adapter->SendDeskAssign("00000000000");
}

void ToolsWnd::UpdateSharesWnd() {
  const bool checked = ui.pushButton_desktop->isChecked();
  if (checked) {
    if (m_pSharesWnd) {
      Invoke(m_pSharesWnd, "InitStatus", Q_ARG(bool, IsAdmin()));
      m_pSharesWnd->show();
      m_pSharesWnd->setWindowOpacity(0.99);
    }
    if (m_pPropertysWnd) m_pPropertysWnd->setWindowOpacity(0.99);
  } else {
    for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data()})
      if (w) {
        if (w == m_pSharesWnd.data()) w->hide();
        w->setWindowOpacity(0);
      }
  }
  if (ui.pushBotton_Participant->isChecked() && m_pMainWnd) {
    const int top = checked ? y() - Height(m_pSharesWnd) - m_pMainWnd->height() - S(4)
                            : y() - m_pMainWnd->height() - S(2);
    m_pMainWnd->move(x(), top);
  }
  emit Desktop(checked);
}

// ---- Microphone and speech request --------------------------------------------------------

void ToolsWnd::UpdateMicStatus(bool on) {
  std::shared_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  if (adapter && adapter->IsAssigned()) {
    m_pMicMarker->hide();
    m_pMicMarker->update();
    ui.label_3->setText(QString::fromUtf8("麦克风"));
    if (GetAudioInCount() > 0) {
      ui.pushButton_Mic->setEnabled(true);
      SetMicLook(on ? MicLook::On : MicLook::Muted);
      if (m_pMainWnd) m_pMainWnd->SetMicCapture(on);
    } else {
      SetMicLook(MicLook::NoDevice);
    }
    ui.pushButton_Mic->setChecked(on);
    return;
  }
  SetMicLook(ui.pushButton_Mic->isChecked() ? MicLook::RequestPossible : MicLook::RequestPending);
}

void ToolsWnd::onMicClicked() {
  const bool checked = ui.pushButton_Mic->isChecked();
  // The button does what it shows: the microphone while it shows a microphone, else the request.
  const bool microphone =
      m_micLook == MicLook::On || m_micLook == MicLook::Muted || m_micLook == MicLook::NoDevice;
  std::printf("ToolsWnd.cpp microphone button %d (microphone %d)\n", checked ? 1 : 0, microphone ? 1 : 0);
  if (microphone) {
    SetMicLook(GetAudioInCount() > 0 ? (checked ? MicLook::On : MicLook::Muted) : MicLook::NoDevice);
    emit Mic();
    return;
  }
  const bool admin = IsAdmin();
  if (checked)
    SetMicLook(MicLook::RequestPossible);
  else if (!admin)
    SetMicLook(MicLook::RequestPending);
  if (m_pMainWnd) m_pMainWnd->SetHandupChecked(!checked);
  ui.pushButton_Mic->setEnabled(false);
  if (m_pMainWnd) QMetaObject::invokeMethod(m_pMainWnd, "SetHandupDisEnabled");
  if (m_pMainWnd) m_pMainWnd->EmitHandupActive(!checked);
  QTimer::singleShot(2000, this, &ToolsWnd::SetMicButtonEnabled);
  if (admin && m_pMainWnd) {
    QPointer<MainWnd> panel = m_pMainWnd;
    QTimer::singleShot(2000, this, [panel]() {
      if (panel) QMetaObject::invokeMethod(panel, "SetHandupEnabled");
    });
  }
}

void ToolsWnd::DisplayApplySpeech(bool possible) {
  SetMicLook(possible ? MicLook::RequestPossible : MicLook::RequestPending);
}

void ToolsWnd::SetHandupState(bool raised) {
  ui.pushButton_Mic->setChecked(!raised);
  SetMicLook(raised ? MicLook::RequestPending : MicLook::RequestPossible);
}

void ToolsWnd::SetMicRequestMarker(int kind) {
  if (kind != 1 && kind != 2) return;
  m_pMicMarker->setPixmap(QPixmap(MenuFile(kind == 1 ? "add.png" : "sec.png"))
                              .scaled(S(20), S(20), Qt::KeepAspectRatio, Qt::FastTransformation));
  m_pMicMarker->show();
  m_pMicMarker->update();
}

void ToolsWnd::SetMicButtonEnabled() {
  // The click lock ends; a button whose last capture device went meanwhile stays disabled.
  SetMicEnabled(!m_bNoCaptureDevice);
}

void ToolsWnd::SetMicEnabled(bool b) {
  ui.pushButton_Mic->setEnabled(b);
}

void ToolsWnd::SetMicChecked(bool b) {
  ui.pushButton_Mic->setChecked(b);
}

bool ToolsWnd::IsMicChecked() const {
  return ui.pushButton_Mic->isChecked();
}

void ToolsWnd::SetMicCaption(QString text) {
  ui.label_3->setText(text);
}

void ToolsWnd::SetMicIconSize(QSize size) {
  ui.pushButton_Mic->setIconSize(size);
}

void ToolsWnd::SetMicIcon(QIcon icon) {
  ui.pushButton_Mic->setIcon(icon);
}

// ---- Auto-hide, dragging and placement ----------------------------------------------------

void ToolsWnd::onHideClicked() {
  if (!ui.pushBotton_Hide->isChecked()) onHideWnd();
}

void ToolsWnd::onHideWnd() {
  m_pHideAnimation->stop();
  m_pHideAnimation->setDuration(500);
  m_pHideAnimation->setStartValue(pos());
  m_pHideAnimation->setEndValue(QPoint(x(), m_nScreenHeight - S(8)));
  m_pHideAnimation->start();
  for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data(), static_cast<QWidget*>(m_pMainWnd.data())})
    if (w) w->setWindowOpacity(0);
  if (m_pApplyInfoWnd) m_pApplyInfoWnd->hide();
  if (m_pMoreWnd) m_pMoreWnd->hide();
  Invoke(m_pZovavirCodeWnd, "SlideOut");
}

void ToolsWnd::leaveEvent(QEvent* event) {
  if (!ui.pushBotton_Hide->isChecked() && !ui.pushBotton_Participant->isChecked() &&
      !Visible(m_pSelectCameraWnd))
    onHideWnd();
  QPlainWidget::leaveEvent(event);
}

void ToolsWnd::enterEvent(QEvent* event) {
  if (ui.pushBotton_Hide->isChecked()) return;
  m_pHideAnimation->stop();
  m_pShowAnimation->stop();
  m_pShowAnimation->setDuration(500);
  m_pShowAnimation->setStartValue(pos());
  m_pShowAnimation->setEndValue(QPoint(x(), m_nScreenHeight - height()));
  m_pShowAnimation->start();
  Invoke(m_pZovavirCodeWnd, "SlideIn");
  QPlainWidget::enterEvent(event);
}

void ToolsWnd::onShowAnimaFilish() {
  for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data(), static_cast<QWidget*>(m_pMainWnd.data())})
    if (w) w->setWindowOpacity(0.99);
  onShareWndMove();
}

QPoint ToolsWnd::DragTarget(QPoint p) const {
  const QRect frame = frameGeometry();
  const int W = width(), H = height();
  if (p.x() < 0) return QPoint(0, frame.top());
  if (p.x() > m_nScreenWidth - W) return QPoint(m_nScreenWidth - W, frame.top());
  if (p.y() < 0) return QPoint(frame.left(), 0);
  if (p.y() > m_nScreenHeight - H - S(5)) return QPoint(frame.left(), m_nScreenHeight - H - S(5));
  return p;
}

bool ToolsWnd::eventFilter(QObject* obj, QEvent* event) {
  if (obj != ui.frame) return QPlainWidget::eventFilter(obj, event);
  if (event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() == Qt::LeftButton) m_dragOffset = e->globalPos() - frameGeometry().topLeft();
  } else if (event->type() == QEvent::MouseMove) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->buttons() & Qt::LeftButton) {
      move(DragTarget(e->globalPos() - m_dragOffset));
      const int X = x(), T = y(), W = width();
      const int hS = Height(m_pSharesWnd), hP = Height(m_pPropertysWnd);
      const int hA = Visible(m_pApplyInfoWnd) ? Height(m_pApplyInfoWnd) : 0;
      const bool desk = ui.pushButton_desktop->isChecked();
      const bool stacked =
          desk && ((ui.pushButton_desktop->isEnabled() && Visible(m_pSharesWnd)) || m_bDesktopSwitching);
      const int extraP = Visible(m_pPropertysWnd) ? hP : 0;
      if (m_pApplyInfoWnd) m_pApplyInfoWnd->move(X, T - Height(m_pApplyInfoWnd));
      if (m_pSharesWnd) m_pSharesWnd->move(X, T - hS - S(4) - hA);
      if (m_pMainWnd) {
        const int hM = m_pMainWnd->height();
        m_pMainWnd->move(X, (stacked ? T - hS - hM - S(4) : T - hM - S(2)) - extraP - hA);
      }
      if (m_pSelectCameraWnd) {
        const int hC = m_pSelectCameraWnd->height();
        m_pSelectCameraWnd->move(X, (stacked ? T - hS - hC - S(4) : T - hC - S(2)) - extraP - hA);
      }
      if (m_pPropertysWnd) m_pPropertysWnd->move(X + W - m_pPropertysWnd->width(), T - hS - hP - S(4) - hA);
    }
  }
  return false;
}

void ToolsWnd::onShareWndMove() {
  const int X = x(), T = y(), W = width();
  const int hS = Height(m_pSharesWnd), hP = Height(m_pPropertysWnd);
  const int hA = Visible(m_pApplyInfoWnd) ? Height(m_pApplyInfoWnd) : 0;
  if (m_pSharesWnd) m_pSharesWnd->move(X, T - hS - S(4) - hA);
  if (m_pMainWnd) {
    const int hM = m_pMainWnd->height();
    const bool stacked = ui.pushButton_desktop->isChecked() && Visible(m_pSharesWnd) &&
                         (ui.pushButton_desktop->isEnabled() || m_bDesktopSwitching);
    int top = stacked ? T - hS - hM - S(4) : T - hM - S(2);
    if (Visible(m_pPropertysWnd)) top -= hP;
    m_pMainWnd->move(X, top - hA);
  }
  if (m_pPropertysWnd) m_pPropertysWnd->move(X + W - m_pPropertysWnd->width(), T - hS - hP - S(4) - hA);
}

void ToolsWnd::onMoveMainWnd() {
  if (!m_pMainWnd) return;
  const int X = x(), T = y(), hM = m_pMainWnd->height();
  int top;
  if (ui.pushButton_desktop->isChecked()) {
    top = T - hM - S(4);
    if (ui.pushButton_desktop->isEnabled() && Visible(m_pSharesWnd)) top -= Height(m_pSharesWnd);
    if (Visible(m_pPropertysWnd)) top -= Height(m_pPropertysWnd);
  } else {
    top = T - hM - S(2);
  }
  if (Visible(m_pApplyInfoWnd)) top -= Height(m_pApplyInfoWnd);
  m_pMainWnd->move(X, top);
}

void ToolsWnd::onMoveSelectCameraWnd() {
  if (!m_pSelectCameraWnd) return;
  const int X = x(), T = y(), hC = m_pSelectCameraWnd->height();
  int top;
  if (ui.pushButton_desktop->isChecked()) {
    top = T - Height(m_pSharesWnd) - hC - S(4);
    if (Visible(m_pPropertysWnd)) top -= Height(m_pPropertysWnd);
  } else {
    top = T - hC - S(2);
  }
  if (Visible(m_pApplyInfoWnd)) top -= Height(m_pApplyInfoWnd);
  m_pSelectCameraWnd->move(X, top);
}
