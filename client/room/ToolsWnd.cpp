// The tool bar's form, the looks of its buttons, its construction and its simple buttons
// (participants, invitation, end, request badge and notice). The camera, devices, desktop,
// microphone and placement parts live in ToolsWndCamera.cpp, ToolsWndDevices.cpp,
// ToolsWndDesktop.cpp, ToolsWndSpeech.cpp and ToolsWndPlacement.cpp.
// GUI thread.
#include "ToolsWnd.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "AudioSwitcher.h"
#include "CameraWnd.h"
#include "GuiThread.h"
#include "InviteWnd.h"
#include "Lensor.h"
#include "MainWnd.h"
#include "MoreWnd.h"
#include "NPushButtonExtend.h"
#include "NetCamera.h"
#include "SelectCameraWnd.h"
#include "ToolsWndPrivate.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;
using toolswnd_detail::Invoke;
using toolswnd_detail::MenuFile;

namespace {
// The leading ":/" makes this a Qt resource path, so pictures come from resources built into the
// program, not from the disk. The name is read as Latin-1, so keep it plain ASCII.
QString MainFile(const char* name) {
  return QStringLiteral(":/main/UI/UIImages/main/") + QString::fromLatin1(name);
}
}  // namespace

// ---- Form -------------------------------------------------------------------------------------

void Ui_ToolsWnd::setupUi(QWidget* toolsWnd) {
  // A name given by the caller is kept; only an unnamed widget gets this one.
  if (toolsWnd->objectName().isEmpty()) toolsWnd->setObjectName(QStringLiteral("ToolsWnd"));
  // Provisional size; the constructor replaces it with the scaled one once the screen is known.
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
  // Builds an icon that follows a button's checked state by itself. Passing the same file twice,
  // as for the participants button, keeps the picture unchanged when the button is toggled.
  auto twoState = [](const QString& off, const QString& on) {
    QIcon icon;
    icon.addFile(off, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(on, QSize(), QIcon::Normal, QIcon::On);
    return icon;
  };
  // Several of these buttons are checkable and share the frame as parent. Auto-exclusive behaviour
  // must stay off, or checking one of them would uncheck another.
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
  // Comes after all labels are created, because it writes to each caption without a null check.
  retranslateUi(toolsWnd);
  // Qt links only slots named on_<object>_<signal>. ToolsWnd declares no slots of that form, so
  // its constructor makes the connections explicitly; renaming an object here does not break them.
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
  // Locked shares the picture of On; the two differ only in CameraLookEnabled, which greys out a
  // locked button. The return after the switch gives an empty path for a value outside the
  // enumeration.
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
  // Off stays enabled so that the user can switch the camera on again. NoDevice and Locked refuse
  // clicks.
  return look == CameraLook::On || look == CameraLook::Off;
}

// The first three looks show a microphone, the two request looks a raised hand, because the same
// button serves for asking to speak. A look added to the enumeration needs a case here and, if it
// has a caption or marker, in the two functions below.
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

// On, Muted and NoDevice give an empty text, which SetMicLook takes as "do not touch the caption",
// not as "clear it".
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

// Keeps the text short enough for the small round badge: 7 gives "7", 99 gives "99", 100 and above
// give "99+". Zero and negative counts give an empty text, which SetRequestCount turns into a
// hidden badge.
QString ToolsWnd::BadgeText(int n) {
  if (n <= 0) return QString();
  if (n >= 100) return QStringLiteral("99+");
  return QString::number(n);
}

// Stretches the picture to a square of side pixels without keeping its proportions, so sources
// should be square. A file that can't be loaded yields a null pixmap and the button simply shows
// no picture.
QPixmap ToolsWnd::Icon(const QString& file, int side) const {
  return QPixmap(file).scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void ToolsWnd::SetCameraLook(CameraLook look) {
  // Stored before the button check, so GetCameraLook reports the look even while there is no
  // button to paint.
  m_cameraLook = look;
  if (!m_pVideoButton) return;
  m_pVideoButton->setIcon(QIcon(Icon(CameraLookIcon(look), m_scale.X(30))));
  m_pVideoButton->setEnabled(CameraLookEnabled(look));
}

// Applies icon, caption and marker together so that the three can't disagree. Change the look
// through here rather than by setting the icon alone, or m_micLook no longer matches what is on
// screen.
void ToolsWnd::SetMicLook(MicLook look) {
  m_micLook = look;
  ui.pushButton_Mic->setIcon(QIcon(Icon(MicLookIcon(look), m_scale.X(30))));
  ui.pushButton_Mic->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  const QString caption = MicLookCaption(look);
  // An empty caption means the look has none of its own; label_3 then keeps the text it last had.
  if (!caption.isEmpty()) ui.label_3->setText(caption);
  const int marker = MicLookMarker(look);
  if (marker == 0) {
    m_pMicMarker->hide();
    m_pMicMarker->update();
  } else {
    SetMicRequestMarker(marker);
  }
}

void ToolsWnd::ShowMarker(QLabel* marker, bool pending) {
  marker->setPixmap(QPixmap(MenuFile(pending ? "sec.png" : "add.png"))
                        .scaled(m_scale.X(20), m_scale.X(20), Qt::KeepAspectRatio, Qt::FastTransformation));
  marker->show();
  marker->update();
}

// Scales the picture to iconWidth by iconHeight and removes the button's text. The fixed size is
// applied as a pair as soon as one of its values is positive, so give both or neither: 18 and 0
// would fix the height at 0. With 0 and 0 the button keeps its geometry.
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
  // The animations and timers have the bar as parent, so Qt deletes them with it and no destructor
  // code is needed. Both animations drive the bar's own "pos" property.
  m_pHideAnimation = new QPropertyAnimation(this, "pos", this);
  m_pShowAnimation = new QPropertyAnimation(this, "pos", this);
  m_pHideTimer = new QTimer(this);
  m_pShareMoveTimer = new QTimer(this);

  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  // Adds staying on top to the flags given to the base class. Qt hides a visible window when its
  // flags change, so this belongs in construction, before the bar is first shown.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

  // Must precede every use of m_scale below. QSize::isEmpty is also true when just one side is
  // zero or negative, so such a size falls back to the primary screen too.
  m_scale = screen.isEmpty() ? ScreenScale::Primary(ScreenScale::kLarger)
                             : ScreenScale(screen, ScreenScale::kLarger);
  m_nScreenWidth = m_scale.screenWidth();
  m_nScreenHeight = m_scale.screenHeight();

  // From here on, positions and sizes are in design units on a bar of 550 by 76, turned into
  // pixels by m_scale. Change the design number, not the scaled result.
  resize(m_scale.X(550), m_scale.X(76));
  ui.frame->setGeometry(0, 0, m_scale.X(550), m_scale.X(76));
  ui.pushBotton_Hide->setGeometry(0, 0, m_scale.X(20), m_scale.X(76));
  ui.pushBotton_Hide->setIconSize(QSize(m_scale.X(16), m_scale.X(64)));
  ui.pushBotton_Participant->setGeometry(m_scale.X(48), m_scale.X(10.5), m_scale.X(30), m_scale.X(30));
  ui.pushBotton_Participant->setIcon(QIcon(Icon(MenuFile("icon_container.png"), m_scale.X(30))));
  ui.pushBotton_Participant->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  // The dot starts at 68 while the participants button ends at 78, so it overlaps the button's
  // upper right corner. The number badge below starts at the same point.
  ui.label_point->setGeometry(m_scale.X(68), m_scale.X(5), m_scale.X(16), m_scale.X(16));
  ui.label_point->setPixmap(
      QPixmap(MainFile("dot_red_handup.png"))
          .scaled(m_scale.X(16), m_scale.X(16), Qt::KeepAspectRatio, Qt::FastTransformation));
  ui.label_point->setScaledContents(true);
  ui.label_point->setAttribute(Qt::WA_TranslucentBackground);
  ui.label_Number->setGeometry(m_scale.X(68), m_scale.X(5), m_scale.X(30), m_scale.X(30));
  ui.pushButton_Mic->setGeometry(m_scale.X(220), m_scale.X(10.5), m_scale.X(30), m_scale.X(30));
  ui.pushButton_Mic->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  // Makes a hidden request marker at design position x. It starts with the "add" picture;
  // ShowMarker swaps the picture and shows it.
  auto marker = [this](int x) {
    auto* m = new QLabel(ui.frame);
    m->setGeometry(m_scale.X(x), m_scale.X(1), m_scale.X(20), m_scale.X(20));
    m->setPixmap(QPixmap(MenuFile("add.png"))
                     .scaled(m_scale.X(20), m_scale.X(20), Qt::KeepAspectRatio, Qt::FastTransformation));
    m->setScaledContents(true);
    m->setAttribute(Qt::WA_TranslucentBackground);
    m->hide();
    return m;
  };
  // The microphone button spans 220 to 250, so a marker at 245 overlaps its right edge. The
  // desktop marker at 422 begins exactly where its button ends (392 + 30).
  m_pMicMarker = marker(245);
  m_pMicMarker->setObjectName(QStringLiteral("label_mic_marker"));
  ui.pushButton_invite->setGeometry(m_scale.X(306), m_scale.X(10.5), m_scale.X(30), m_scale.X(30));
  ui.pushButton_invite->setIcon(QIcon(Icon(MenuFile("invite.png"), m_scale.X(30))));
  ui.pushButton_invite->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  ui.pushButton_desktop->setGeometry(m_scale.X(392), m_scale.X(10.5), m_scale.X(30), m_scale.X(30));
  ui.pushButton_desktop->setIcon(QIcon(Icon(MenuFile("icon_share.png"), m_scale.X(30))));
  ui.pushButton_desktop->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  m_pDesktopMarker = marker(422);
  m_pDesktopMarker->setObjectName(QStringLiteral("label_desktop_marker"));
  ui.pushButton_close->setGeometry(m_scale.X(478), m_scale.X(10.5), m_scale.X(30), m_scale.X(30));
  ui.pushButton_close->setIcon(QIcon(Icon(MenuFile("icon_exit_select.png"), m_scale.X(30))));
  ui.pushButton_close->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  const QString captionStyle = Css("QLabel").Font(m_scale.FontX(12)).Color("#1e476a");
  // Six columns of 86 units side by side: 20, 106, 192 and so on up to 450, ending at 536 of 550.
  // Each button is centred on its caption: the microphone button's middle is 220 + 15 = 235, and
  // its caption's is 192 + 43 = 235. Move a button and its caption together.
  const struct {
    QLabel* l;
    int x;
  } captions[] = {{ui.label, 20},         {ui.label_2, 106}, {ui.label_3, 192},
                  {ui.label_invite, 278}, {ui.label_4, 364}, {ui.label_5, 450}};
  for (const auto& c : captions) {
    c.l->setGeometry(m_scale.X(c.x), m_scale.X(40.5), m_scale.X(86), m_scale.X(25));
    c.l->setStyleSheet(captionStyle);
  }
  // Replaces the text set by retranslateUi, so it has to come after setupUi. Calling retranslateUi
  // later would undo it.
  ui.label_invite->setText(QString::fromUtf8("邀请"));

  // The camera button and its switch arrow.
  m_pVideoButton = new NPushButtonExtend(ui.frame);
  m_pVideoButton->setCheckable(true);
  m_pVideoButton->setObjectName(QStringLiteral("pushButton_video"));
  m_pVideoButton->setGeometry(m_scale.X(134), m_scale.X(10.5), m_scale.X(30), m_scale.X(30));
  m_pVideoButton->setToolTip(QString::fromUtf8("选择摄像头"));
  m_pVideoButton->setWindowOpacity(0.99);
  m_pCameraSwitchButton = new NPushButtonExtend(ui.frame);
  m_pCameraSwitchButton->setCheckable(true);
  m_pCameraSwitchButton->setObjectName(QStringLiteral("pushButton_camera_switch"));
  // The arrow fills the gap between the camera button, which ends at 164, and the microphone
  // column, which starts at 192 (174 + 18).
  m_pCameraSwitchButton->setGeometry(m_scale.X(174), m_scale.X(10.5), m_scale.X(18), m_scale.X(30));
  m_pCameraSwitchButton->setToolTip(QString::fromUtf8("选择摄像头"));
  m_pCameraSwitchButton->setStyleSheet(
      QString("QPushButton{border: %1px solid #1E476A;}").arg(ScreenScale::Num(m_scale.Xf(1))));
  m_pCameraSwitchButton->setWindowOpacity(0.99);
  SetButtonIcon(m_pCameraSwitchButton, MenuFile("triangle_up.png"), 0, 0, m_scale.X(10), m_scale.X(6));
  EnableMediaButtons(false);
  // The count is the baseline for noticing later changes. The two lists are filled in step, so one
  // index gives both the device and the display name of a camera; keep them the same length and
  // order.
  const auto cameras = CameraInfo::availableCameras();
  nCameraCountOld = static_cast<int>(cameras.size());
  for (const auto& c : cameras) {
    m_listCameraDevice << QString::fromUtf8(c.deviceName().c_str());
    m_listCameraName << QString::fromUtf8(c.displayName().c_str());
  }
  if (!cameras.empty()) SetVideoChecked(true);
  m_pVideoButton->setCheckable(true);
  m_pVideoButton->setAutoExclusive(false);
  m_pVideoButton->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  // The horizontal factor is passed for both axes, in line with m_scale using one factor for width
  // and height.
  m_pVideoButton->SetScale(m_scale.fx(), m_scale.fx());
  m_pVideoButton->SetClearOnShow(true);
  setMouseTracking(true);

  // The sound endpoints, counted once now; switches run on the tool bar's own worker.
  AudioSwitcher::Hooks hooks;
  // Both hooks capture the bar itself and run on the switcher's worker, so the switcher must not
  // outlive the bar; the destructor ends it first.
  hooks.deinit = [this]() {
    // The local copy of the shared pointer keeps the adapter alive until AudioDeInit returns, even
    // if the bar is given another adapter meanwhile. Without an adapter the hook does nothing.
    if (auto adapter = m_pTvpAdapter) adapter->AudioDeInit();
  };
  hooks.reinit = [this]() { return ReinitAudio(); };
  m_pSwitcher = std::make_unique<AudioSwitcher>(std::move(hooks));
  // Baselines for later device checks. SetAudioCounter can't have been called during construction,
  // so a test's counter has no part in these values; a test that needs other baselines must write
  // them itself.
  IcountOld = GetAudioInCount();
  OcountOld = GetAudioOutCount();

  // Equal minimum and maximum sizes pin the badge at 16 units, whatever the 30 set as its
  // geometry. The radius is half of that, 8, which makes it a circle. The first arg call fills all
  // the %1 places at once.
  ui.label_Number->setStyleSheet(
      QString("QLabel{ min-width: %1px; min-height: %1px;max-width: %1px; max-height:  %1px;border-radius: "
              "%2px;  "
              "border:1px solid red;background:red;color: rgba(255, 255, 255, 1);font-size:%3px;}")
          .arg(m_scale.X(16))
          .arg(m_scale.X(8))
          .arg(m_scale.X(10)));

  // The layout uses the screen size taken at construction, so a change of resolution is reported
  // through closeWindowbyResize instead of being laid out anew. Only the screen that is primary at
  // this moment is watched.
  if (QScreen* primary = QGuiApplication::primaryScreen())
    connect(primary, &QScreen::geometryChanged, this, &ToolsWnd::onCloseWinbyResizeClicked);
  connect(ui.pushBotton_Hide, &QPushButton::clicked, this, &ToolsWnd::onHideClicked);
  connect(ui.pushButton_close, &QPushButton::clicked, this, &ToolsWnd::onCloseWinClicked);
  connect(ui.pushBotton_Participant, &QPushButton::clicked, this, &ToolsWnd::onParticipantClicked);
  connect(ui.pushButton_Mic, &QPushButton::clicked, this, &ToolsWnd::onMicClicked);
  connect(ui.pushButton_desktop, &QPushButton::clicked, this, &ToolsWnd::onDesktopClicked);
  connect(ui.pushButton_invite, &QPushButton::clicked, this, &ToolsWnd::onInviteClicked);
  // The camera button has two paths: a request for its menu and a choice made in that menu. The
  // arrow button has only the first.
  connect(m_pVideoButton, &NPushButtonExtend::signalRequestMenu, this, &ToolsWnd::onVideoLeftClicked);
  connect(m_pVideoButton, &NPushButtonExtend::signalMenuClicked, this, &ToolsWnd::onVideoPressClicked);
  connect(m_pCameraSwitchButton, &NPushButtonExtend::signalRequestMenu, this,
          &ToolsWnd::onSelectVideoClicked);
  connect(m_pHideTimer, &QTimer::timeout, this, &ToolsWnd::onHideWnd);
  connect(this, &ToolsWnd::TimerStart, this, &ToolsWnd::onTimerStart);
  connect(m_pShareMoveTimer, &QTimer::timeout, this, &ToolsWnd::onShareWndMove);
  connect(this, &ToolsWnd::TimerShareWndMoveStart, this, &ToolsWnd::onTimerShareWndMoveStart);
  connect(m_pShowAnimation, &QPropertyAnimation::finished, this, &ToolsWnd::onShowAnimaFilish);

  // Bottom centre, computed from the final size, so it must follow the resize above. A bar of 550
  // by 76 on a 1920 by 1080 screen lands at 960 - 275 = 685 and 1080 - 76 = 1004.
  move(m_nScreenWidth / 2 - width() / 2, m_nScreenHeight - height());
  // QPushButton::setChecked does not emit clicked, so these starting states don't run the click
  // handlers connected above.
  ui.pushBotton_Participant->setChecked(false);
  SetVideoChecked(true);
  ui.pushButton_Mic->setChecked(true);
  ui.pushButton_desktop->setChecked(false);

  setWindowOpacity(0.99);
  // A style sheet on the bar also applies to its children. Captions, badge and pin keep their own
  // looks because a child's own sheet takes precedence.
  setStyleSheet(QString("QWidget{ background-color:#ffffff;  border-radius:%1px}").arg(0));
  ui.pushBotton_Hide->setStyleSheet(QStringLiteral("QPushButton{background:rgba(242,242,245,1);}"));

  // Events of these widgets pass through the bar's eventFilter before reaching them. A new child
  // that should take part in that handling must be added to this list.
  for (QObject* o : std::initializer_list<QObject*>{ui.frame, ui.pushButton_Mic, ui.pushButton_close,
                                                    ui.pushButton_desktop, ui.pushBotton_Participant,
                                                    ui.pushBotton_Hide, m_pVideoButton})
    o->installEventFilter(this);
  ui.label_point->hide();
  ui.label_Number->hide();
  m_nDesktopState = 0;

  m_pInviteWnd = new InviteWnd(this);
  // The invitation is a child of the bar, so it is deleted with it, but Qt::Window makes it a
  // separate top-level window instead of a part drawn inside the strip.
  m_pInviteWnd->setWindowFlags(m_pInviteWnd->windowFlags() | Qt::Window);
  m_pInviteWnd->hide();
  connect(m_pInviteWnd, &InviteWnd::sendMail, this, &ToolsWnd::onSendMail);
  m_pNetCamera = std::make_unique<NetCamera>();
  // The arrow is for choosing between cameras, so it needs at least two. One local and one network
  // camera make 2 and keep it; a single camera of either kind hides it.
  if (LocalCameraCount() + NetCameraCount() <= 1) m_pCameraSwitchButton->hide();
  m_bCameraPending = false;
}

ToolsWnd::~ToolsWnd() {
  // The worker ends first: a switch in progress still reaches the adapter it holds.
  m_pSwitcher.reset();
}

void ToolsWnd::SetMainWnd(MainWnd* wnd) {
  m_pMainWnd = wnd;
  // The participant panel starts hidden, matching the participants button, which the constructor
  // leaves unchecked.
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

// Call it once for each notice: connecting the same widget again would run both slots twice per
// signal. Null only drops the reference.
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
  // Without a main window the user counts as not being an administrator.
  return m_pMainWnd && m_pMainWnd->IsAdmin();
}

// ---- Simple buttons ---------------------------------------------------------------------------

void ToolsWnd::onParticipantClicked() {
  // The button has already toggled when clicked arrives, so unchecked here means the user has just
  // closed the panel. The "more" window goes before the panel it is reached through.
  if (!ui.pushBotton_Participant->isChecked()) {
    if (m_pMainWnd) {
      m_pMainWnd->HideMoreWnd();
      m_pMainWnd->hide();
    }
    return;
  }
  // The camera popup gives way to the participant panel. The panel is then placed before it is
  // shown, so it doesn't appear at an old position first.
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
  // Centred anew at each click, as the invitation's size may have changed since the last one.
  // Without a title source it gets an empty title.
  m_pInviteWnd->move((m_nScreenWidth - m_pInviteWnd->width()) / 2,
                     (m_nScreenHeight - m_pInviteWnd->height()) / 2);
  m_pInviteWnd->SetZovavirCode(m_titleSource ? m_titleSource() : QString());
  m_pInviteWnd->show();
  m_pInviteWnd->raise();
}

void ToolsWnd::onSetZovavirCode(QString code) {
  CORVANE_GUI_ONLY();
  m_pInviteWnd->SetZovavirInfo(code);
}

// Takes the video out of full screen and makes its window non-opaque while mail is being sent, and
// restores both afterwards. Local video is hidden first and shown again last, after the window is
// opaque. Each direction stops its own position timer.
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
  CORVANE_GUI_ONLY();
  const QString text = BadgeText(n);
  if (text.isEmpty()) {
    ui.label_Number->hide();
    return;
  }
  ui.label_Number->setText(text);
  ui.label_Number->show();
  // The badge overlaps the participants button, so it is raised to stay in front of it.
  ui.label_Number->raise();
}

void ToolsWnd::ShowApplyNotice(QString a, QString b, QPixmap picture, int kind) {
  CORVANE_GUI_ONLY();
  if (!m_pApplyInfoWnd) return;
  // The notice is reached by slot name, so the argument types here must match its onInitWnd
  // exactly; the compiler can't check them.
  Invoke(m_pApplyInfoWnd, "onInitWnd", Q_ARG(QString, a), Q_ARG(QString, b), Q_ARG(QPixmap, picture),
         Q_ARG(int, kind));
  // Puts the notice's lower edge on the bar's upper edge: with the bar at y 1004 and a notice 100
  // high, it goes to 904. The other panels are then arranged around it.
  m_pApplyInfoWnd->move(x(), y() - m_pApplyInfoWnd->height());
  RepositionPanels();
}

void ToolsWnd::UpdateApplyNotice(QString number, int kind, bool flag) {
  CORVANE_GUI_ONLY();
  if (!m_pApplyInfoWnd) return;
  Invoke(m_pApplyInfoWnd, "onUpdateShow", Q_ARG(QString, number), Q_ARG(int, kind), Q_ARG(bool, flag));
  RepositionPanels();
}

void ToolsWnd::onDeskAssginAccess(QString number, bool, int kind) {
  CORVANE_GUI_ONLY();
  // Raises the main window's own signal, so whoever listens there handles an answer from the
  // notice like one from the participant panel.
  if (m_pMainWnd) emit m_pMainWnd->assginAccess(number, true, kind);
}

void ToolsWnd::onApplyInfoClosed() {
  // The closed notice leaves its place above the bar, so the remaining panels are arranged again.
  RepositionPanels();
}

void ToolsWnd::RepositionPanels() {
  onMoveMainWnd();
  onMoveSelectCameraWnd();
  onShareWndMove();
}

void ToolsWnd::onTimerShareWndMoveStart() {
  // QTimer repeats by default, so onShareWndMove runs about every 500 ms until the timer is
  // stopped. Calling this while it runs restarts the current interval.
  m_pShareMoveTimer->start(500);
}
