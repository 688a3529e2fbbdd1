/*
 * Lays out a participant row from scaled coordinates and switches its widgets between two views
 * picked by m_bCompere: the host's, with working buttons, and a member's, with pictures that only
 * inform. Clicks and filtered mouse presses end in signals and change no link state here. The
 * answer comes back through RespondAccess or RespondDeskAccess, and only a successful
 * RespondAccess moves m_bConnect. The update methods read m_bCompere and m_bSelf at the moment of
 * the call, so both have to be set before the first update. A single-shot timer clears the status
 * line after a link operation.
 */
#include "ListItemWnd.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "MeetingCodes.h"
#include "PlainText.h"
#include "ScreenScale.h"

using corvane::meeting::kNoticeDeskRequested;
using corvane::meeting::kNoticeDeskWithdrawn;
using corvane::meeting::kNoticeHandLowered;
using corvane::meeting::kNoticeHandRaised;
using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// The floor button's colours: blue to offer, dark to allow, red to take back.
const char* kBlue = "#1A72E4";
const char* kDark = "#08141E";
const char* kRed = "#FF3C3C";
const char* kBoxButton = "QPushButton {border-radius:0px;border:1px solid rgb(8,20,30);}";

// Fits the picture into a square of `size` without distorting it, so the result may be smaller in
// one direction: a 32 by 16 picture asked for at 24 comes back as 24 by 12.
QPixmap Picture(const char* path, int size) {
  return QPixmap(QString::fromLatin1(path)).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The hand-up pointer's three points, computed once per process with the scale of the first row
// that paints.
QPolygon TrianglePoints(float s) {
  static const QPolygon points = [s] {
    QPolygon p;
    // At scale 1 the points are (0,15), (10,0) and (20,15), which fill the 20 by 15 label that the
    // constructor sets up for the pointer. The casts cut fractions off: at 1.25 the height is 18,
    // not 18.75.
    p << QPoint(0, static_cast<int>(15 * s)) << QPoint(static_cast<int>(10 * s), 0)
      << QPoint(static_cast<int>(20 * s), static_cast<int>(15 * s));
    return p;
  }();
  return points;
}

}  // namespace

// Creates the widgets with names, check states and placeholder texts only; sizes, styles and
// pictures follow in the constructor. Several buttons start as children of the row and move to the
// button strip when its layout takes them in.
void Ui_ListItemWnd::setupUi(QWidget* row) {
  if (row->objectName().isEmpty()) row->setObjectName(QStringLiteral("ListItemWnd"));
  frame = new QFrame(row);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  label_name = new QLabel(frame);
  label_name->setObjectName(QStringLiteral("label_name"));
  label_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  pushButton_video_access = new QPushButton(row);
  pushButton_video_access->setObjectName(QStringLiteral("pushButton_video_access"));
  pushButton_video_access->setCheckable(true);
  label_status = new QLabel(frame);
  label_status->setObjectName(QStringLiteral("label_status"));
  label_header = new QLabel(frame);
  label_header->setObjectName(QStringLiteral("label_header"));
  label_header->setScaledContents(true);
  pushButton_mic = new QPushButton(row);
  pushButton_mic->setObjectName(QStringLiteral("pushButton_mic"));
  pushButton_mic->setCheckable(true);
  // Starts checked, which stands for a live microphone, so the first click reports false.
  pushButton_mic->setChecked(true);
  label_point = new QLabel(frame);
  label_point->setObjectName(QStringLiteral("label_point"));
  label_point->setScaledContents(true);
  label_splash_gif = new QLabel(frame);
  label_splash_gif->setObjectName(QStringLiteral("label_splash_gif"));
  pushButton_desktop_access = new QPushButton(row);
  pushButton_desktop_access->setObjectName(QStringLiteral("pushButton_desktop_access"));
  pushButton_tip = new QToolButton(row);
  pushButton_tip->setObjectName(QStringLiteral("pushButton_tip"));
  pushButton_tip->setCheckable(true);
  pushButton_expand = new QPushButton(frame);
  pushButton_expand->setObjectName(QStringLiteral("pushButton_expand"));
  pushButton_speaker = new QLabel(row);
  pushButton_speaker->setObjectName(QStringLiteral("pushButton_speaker"));
  label_desk = new QLabel(row);
  label_desk->setObjectName(QStringLiteral("label_desk"));
  pushButton_more = new QPushButton(row);
  pushButton_more->setObjectName(QStringLiteral("pushButton_more"));
  label_trangle = new QLabel(row);
  label_trangle->setObjectName(QStringLiteral("label_trangle"));
  label_tip = new QLabel(row);
  label_tip->setObjectName(QStringLiteral("label_tip"));
  label_tip->setAlignment(Qt::AlignCenter);
  retranslateUi(row);
}

// These texts are mostly placeholders: the constructor puts the member's name over the first one,
// replaces the two label texts with pictures and empties the more button.
void Ui_ListItemWnd::retranslateUi(QWidget* row) {
  row->setWindowTitle(QStringLiteral("ListItemWnd"));
  label_name->setText(QStringLiteral("XXX"));
  pushButton_video_access->setText(QString::fromUtf8("允许发言"));
  pushButton_speaker->setText(QStringLiteral("TextLabel"));
  label_desk->setText(QStringLiteral("TextLabel"));
  pushButton_more->setText(QStringLiteral("PushButton"));
}

ListItemWnd::ListItemWnd(QString strNumber, QString strName, QPixmap, QWidget* parent)
    : QWidget(parent), m_strNumber(std::move(strNumber)), m_strName(std::move(strName)) {
  m_pDisconnectTimer = new QTimer(this);
  m_pDisconnectTimer->setSingleShot(true);
  ui.setupUi(this);
  // The scale has to be set before the first geometry, font or floor style below, since all of
  // them are computed from it.
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  // The row's labels: the face at 16 (scaled), regular weight, on the row's background.
  const auto rowLabel = [this](const char* colour) {
    return Css("QLabel").Font(m_scale.FontX(16)).Add("font-weight:400;background:transparent;").Color(colour);
  };

  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  resize(m_scale.X(4088), m_scale.X(90));
  setStyleSheet(QStringLiteral("QWidget{ background-color:#FFFFFF;}"));

  ui.frame->setGeometry(0, 0, m_scale.X(4088), m_scale.X(60));
  ui.label_name->setGeometry(m_scale.X(47), m_scale.X(14), m_scale.X(170), m_scale.X(32));
  corvane::SetPlainText(ui.label_name, m_strName);
  ui.label_name->setStyleSheet(rowLabel("rgba(13,29,42,1)"));
  ui.label_status->setGeometry(m_scale.X(132), m_scale.X(10), m_scale.X(80), m_scale.X(30));
  ui.label_status->setStyleSheet(rowLabel("rgba(30, 71, 106,1)"));
  ui.label_status->hide();
  ui.label_header->setGeometry(m_scale.X(10), m_scale.X(15), m_scale.X(30), m_scale.X(30));
  ui.label_header->setPixmap(Picture(":/main/UI/UIImages/main/head_portrait.png", m_scale.X(30)));
  ui.label_point->setGeometry(m_scale.X(26), m_scale.X(10), m_scale.X(9), m_scale.X(9));
  ui.label_point->setPixmap(Picture(":/main/UI/UIImages/main/dot_red.png", m_scale.X(9)));
  ui.label_point->setStyleSheet(rowLabel("rgba(72, 72, 72,1)"));
  ui.label_point->hide();
  ui.label_splash_gif->setGeometry(m_scale.X(172), m_scale.X(8), m_scale.X(16), m_scale.X(17));
  // QLabel does not take ownership of a movie, so the label is also made its parent; that deletes
  // the movie together with the label.
  ui.label_splash_gif->setMovie(new QMovie(ui.label_splash_gif));
  ui.label_splash_gif->hide();

  ui.pushButton_video_access->setFixedSize(m_scale.X(90), m_scale.X(40));
  SetFloorStyle(kBlue);
  // With one picture for On and one for Off, the icon follows the button's checked state by itself
  // until SetMicIcon puts a single picture in its place.
  QIcon micIcon;
  micIcon.addFile(":/main/UI/UIImages/main/main_icon_mic_on.png", QSize(), QIcon::Normal, QIcon::On);
  micIcon.addFile(":/main/UI/UIImages/main/main_icon_mic_off.png", QSize(), QIcon::Normal, QIcon::Off);
  ui.pushButton_mic->setIcon(micIcon);
  ui.pushButton_mic->setIconSize(QSize(32, 32));
  ui.pushButton_mic->setFixedSize(m_scale.X(56), m_scale.X(40));
  ui.pushButton_mic->setStyleSheet(kBoxButton);
  ui.pushButton_desktop_access->setIcon(QIcon(Picture(":/main/UI/UIImages/main/desk_no.png", m_scale.X(24))));
  ui.pushButton_desktop_access->setIconSize(QSize(m_scale.X(24), m_scale.X(24)));
  ui.pushButton_desktop_access->setFixedSize(m_scale.X(56), m_scale.X(40));
  ui.pushButton_desktop_access->setStyleSheet(kBoxButton);
  ui.pushButton_desktop_access->hide();
  ui.pushButton_tip->setIcon(QIcon(":/main/UI/UIImages/VideoMenu/speaker.png"));
  ui.pushButton_tip->setIconSize(QSize(m_scale.X(20), m_scale.X(16)));
  ui.pushButton_tip->setStyleSheet(QStringLiteral("QToolButton{background:#FFFFFF}"));
  ui.pushButton_expand->setGeometry(350, 10, 32, 32);
  ui.pushButton_expand->setIcon(QIcon(":/main/UI/UIImages/VideoMenu/add.png"));
  ui.pushButton_expand->setEnabled(false);
  ui.pushButton_expand->hide();
  ui.pushButton_speaker->setPixmap(Picture(":/main/UI/UIImages/VideoMenu/speaker-gray.png", m_scale.X(24)));
  ui.pushButton_speaker->setFixedSize(m_scale.X(24), m_scale.X(24));
  ui.pushButton_speaker->hide();
  ui.label_desk->setPixmap(Picture(":/main/UI/UIImages/main/desk2_on.png", m_scale.X(24)));
  ui.label_desk->setFixedSize(m_scale.X(32), m_scale.X(32));
  ui.label_desk->hide();
  ui.pushButton_more->setText(QString());
  ui.pushButton_more->setFixedSize(m_scale.X(56), m_scale.X(40));
  ui.pushButton_more->setStyleSheet(
      "QPushButton {border-radius:0px;border:1px solid rgb(8,20,30);background-image: "
      "url(:/main/UI/UIImages/VideoMenu/"
      "icon_more.png);background-position:center;background-repeat:no-repeat;}");
  ui.pushButton_more->hide();
  // Before scaling, the pointer covers y 55 to 70 and the band starts at y 70, so the two touch.
  // The point is at x 316, close to the middle of the desktop button, which spans 291 to 347 when
  // the floor and more buttons are both shown to its right.
  ui.label_trangle->setGeometry(m_scale.X(306), m_scale.X(55), m_scale.X(20), m_scale.X(15));
  ui.label_trangle->setStyleSheet(QStringLiteral("background:transparent"));
  ui.label_trangle->hide();
  ui.label_tip->setGeometry(0, m_scale.X(70), m_scale.X(518), m_scale.X(40));
  corvane::SetPlainText(ui.label_tip, m_strName + QString::fromUtf8(" 申请共享屏幕"));
  ui.label_tip->setStyleSheet(Css("QLabel").Background("#1E476A").Font(18).Color("#FFFFFF"));

  // The button strip: packed at its right end.
  auto* strip = new QWidget(this);
  // The strip is 299 wide before scaling. In the host's view of a linked member the microphone,
  // desktop, floor and more buttons take 56 + 56 + 90 + 56 plus three gaps of 8, which is 282.
  strip->setGeometry(m_scale.X(210), m_scale.X(6), m_scale.X(299), m_scale.X(48));
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(m_scale.X(8));
  // The stretch takes the spare room on the left. Hidden widgets take no space in a box layout, so
  // the visible ones close up to the right edge whenever a state change hides one.
  layout->addStretch();
  layout->addWidget(ui.pushButton_tip);
  layout->addWidget(ui.pushButton_mic);
  layout->addWidget(ui.pushButton_desktop_access);
  layout->addWidget(ui.pushButton_video_access);
  layout->addWidget(ui.pushButton_more);
  layout->addWidget(ui.label_desk);
  layout->addWidget(ui.pushButton_speaker);

  // The desktop button is handled through the filter only and has no clicked connection; the
  // pointer label is filtered so that its triangle can be painted from here.
  ui.pushButton_desktop_access->installEventFilter(this);
  ui.pushButton_expand->installEventFilter(this);
  ui.label_trangle->installEventFilter(this);
  installEventFilter(this);

  // The lambda is needed because a default argument does not count in a slot pointer: clicked()
  // delivers one value, and the call through the lambda lets nAccessMode fall back to 0.
  connect(ui.pushButton_video_access, &QPushButton::clicked, this,
          [this](bool checked) { onAccessClicked(checked); });
  connect(ui.pushButton_mic, &QPushButton::clicked, this, &ListItemWnd::onMicClicked);
  connect(ui.pushButton_more, &QPushButton::clicked, this, &ListItemWnd::onMoreClicked);
  connect(m_pDisconnectTimer, &QTimer::timeout, this, &ListItemWnd::onDisconnectTimer);

  SetHandupTipVisible(false);
  SetMicVisible(false);
}

ListItemWnd::~ListItemWnd() = default;

QPixmap ListItemWnd::HeadPixmap() const {
  return ui.label_header->pixmap(Qt::ReturnByValue);
}

void ListItemWnd::SetFloorStyle(const char* colour) {
  ui.pushButton_video_access->setStyleSheet(FloorButtonStyle(QString::fromLatin1(colour), m_scale));
}

QString ListItemWnd::FloorButtonStyle(const QString& colour, const ScreenScale& scale) {
  return Css("QPushButton")
      .Color(colour)
      .Font(scale.FontX(16))
      .Add("border:" + ScreenScale::Num(scale.Xf(1)) + "px solid grey;border-color:" + colour + ";")
      .Add("border-radius:" + ScreenScale::Num(scale.Xf(0)) + "px;");
}

// The movie is tested because movie() returns null once the label has been given a text or a
// picture instead.
void ListItemWnd::StopSplash() {
  if (QMovie* movie = ui.label_splash_gif->movie()) movie->stop();
  ui.label_splash_gif->hide();
}

void ListItemWnd::SetMicVisible(bool visible) {
  ui.pushButton_mic->setVisible(visible);
}
void ListItemWnd::SetMicEnabled(bool enabled) {
  ui.pushButton_mic->setEnabled(enabled);
}
void ListItemWnd::SetHandupTipVisible(bool visible) {
  ui.pushButton_tip->setVisible(visible);
}

// Dresses the badge as well as showing it. SetHandupTipVisible(true) alone would show it in
// whatever look it has, which before the first call here is the plain white button from the
// constructor.
void ListItemWnd::ShowHandupTip() {
  ui.pushButton_tip->show();
  ui.pushButton_tip->setFixedSize(m_scale.X(82), m_scale.X(26));
  ui.pushButton_tip->setStyleSheet(
      Css("QToolButton")
          .Background("#1E476A")
          .Add("border-radius:" + ScreenScale::Num(m_scale.Xf(0)) + "px solid #1E7CF0;")
          .Font(m_scale.FontX(12))
          .Color("#FFFFFF"));
  ui.pushButton_tip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ui.pushButton_tip->setIcon(QIcon(":/main/UI/UIImages/VideoMenu/speaker_white.png"));
  ui.pushButton_tip->setText(QString::fromUtf8("申请发言"));
}

// The signal carries a pointer, so the picture is kept in a member and not in a local. The next
// signal that hands out a picture overwrites it; a receiver that wants to keep the picture has to
// copy it.
void ListItemWnd::EmitApplyInfo(bool up) {
  m_headCopy = HeadPixmap();
  emit showApplyInfo(m_strNumber, m_strName, &m_headCopy, up ? kNoticeHandRaised : kNoticeHandLowered);
}

// In the host's view a raised hand is announced by signal and brings up an enabled floor button;
// lowering it hides the badge but leaves the floor button's visibility alone. In a member's view
// nothing is announced, the badge follows `up`, and the floor button is hidden either way.
void ListItemWnd::UpdateHandup(bool up) {
  if (m_bCompere) EmitApplyInfo(up);
  if (up) {
    ShowHandupTip();
    if (m_bCompere) {
      ui.pushButton_video_access->show();
      ui.pushButton_video_access->setEnabled(true);
    } else {
      ui.pushButton_video_access->hide();
      ui.pushButton_video_access->setChecked(true);
      ui.pushButton_video_access->setEnabled(false);
    }
  } else if (m_bCompere) {
    ui.pushButton_video_access->setEnabled(true);
    HideHandupTip();
  } else {
    ui.pushButton_video_access->hide();
    ui.pushButton_tip->hide();
  }
}

// In the host's view this changes the picture on the microphone button; the checked state is not
// touched, so picture and state are set apart from each other. In a member's view it sets the
// speaker picture instead and shows it only for another member who holds a link.
void ListItemWnd::SetMicIcon(bool on) {
  if (m_bCompere) {
    const QPixmap picture(QString::fromLatin1(on ? ":/main/UI/UIImages/main/main_icon_mic_on.png"
                                                 : ":/main/UI/UIImages/main/main_icon_mic_off.png"));
    ui.pushButton_mic->setIcon(
        QIcon(picture.scaled(m_scale.X(24), m_scale.X(24), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  } else {
    SetSpeakerIcon(on);
    ui.pushButton_speaker->setVisible(m_bConnect && !m_bSelf);
  }
}

void ListItemWnd::SetSpeakerIcon(bool on) {
  ui.pushButton_speaker->setPixmap(Picture(
      on ? ":/main/UI/UIImages/VideoMenu/speaker.png" : ":/main/UI/UIImages/VideoMenu/speaker-gray.png",
      m_scale.X(24)));
}

// SetMicIcon has already picked the widget for the view; what is left is to keep the speaker
// picture hidden in the host's view, where the microphone button says the same.
void ListItemWnd::UpdateMic(bool on) {
  SetMicIcon(on);
  if (m_bSelf) {
    if (m_bConnect && !m_bCompere)
      SetSpeakerIcon(on);
    else
      ui.pushButton_speaker->hide();
  } else if (!m_bCompere) {
    SetSpeakerIcon(on);
  } else {
    ui.pushButton_speaker->hide();
  }
}

// Applies the outcome of a link operation: `assign` tells whether a link was being given or taken
// back, `success` whether it worked. The button is labelled with the next possible action, so a
// successful grant and a failed removal both end with the red "设为旁听", while the other two end with
// the dark "允许发言".
void ListItemWnd::RespondAccess(bool assign, bool success) {
  ui.label_status->hide();
  StopSplash();
  HideHandupTip();
  QPushButton* floor = ui.pushButton_video_access;
  if (assign && success) {
    floor->setText(QString::fromUtf8("设为旁听"));
    SetFloorStyle(kRed);
    if (m_bCompere) {
      ui.pushButton_mic->show();
      floor->setIconSize(QSize(m_scale.X(32), m_scale.X(32)));
      ui.pushButton_desktop_access->show();
      ui.pushButton_speaker->hide();
      // setChecked() does not emit clicked(), so bringing the button in line with the answer sends
      // no new request.
      floor->setChecked(true);
      floor->show();
      if (!m_bSelf) ui.pushButton_more->show();
      SetMicIcon(true);
    } else {
      // A member's row never offers taking a floor away: only the host may (the room refuses it
      // from anybody else), the member's own row included.
      floor->setChecked(true);
      floor->hide();
      if (m_bSelf) {
        ui.pushButton_mic->setEnabled(true);
        SetMicIcon(true);
      } else {
        ui.pushButton_mic->setEnabled(false);
      }
      // Has to come after SetMicIcon, which hides the speaker picture on the member's own row and,
      // as m_bConnect is still false on a first grant, on the other rows too.
      ui.pushButton_speaker->show();
      ui.pushButton_more->hide();
    }
    m_bConnect = true;
  } else if (!assign && success) {
    floor->setText(QString::fromUtf8("允许发言"));
    SetFloorStyle(kDark);
    ui.pushButton_mic->hide();
    ui.label_trangle->hide();
    if (m_bCompere) {
      ui.label_status->setText(QString());
      ui.label_status->show();
      floor->setChecked(false);
      floor->show();
      if (!m_bSelf) ui.pushButton_more->show();
      ui.pushButton_desktop_access->hide();
    } else {
      floor->hide();
      ui.pushButton_more->hide();
      floor->setEnabled(false);
      ui.pushButton_desktop_access->hide();
    }
    // Starting a running timer restarts it, so when answers follow each other quickly the status
    // line stays for 1.5 seconds after the last one.
    m_pDisconnectTimer->start(1500);
    m_bConnect = false;
    ui.pushButton_speaker->hide();
  } else if (assign) {
    // A failed grant leaves m_bConnect as it was. For a member without a link it is still false,
    // so the next click on the floor button asks for the link again.
    floor->setText(QString::fromUtf8("允许发言"));
    SetFloorStyle(kDark);
    if (m_bCompere) floor->show();
    ui.label_status->setText(QString::fromUtf8("连线失败"));
    ui.label_status->show();
    m_pDisconnectTimer->start(1500);
    ui.pushButton_speaker->hide();
  } else {
    // A failed removal also leaves m_bConnect alone: for a linked member it is still true, and the
    // next click asks once more to take the link back.
    floor->setText(QString::fromUtf8("设为旁听"));
    SetFloorStyle(kRed);
    if (m_bCompere) floor->show();
    ui.label_status->setText(QString::fromUtf8("断开连线失败"));
    ui.label_status->show();
    m_pDisconnectTimer->start(1500);
    ui.pushButton_mic->hide();
    ui.pushButton_desktop_access->hide();
  }
}

// Ends a request that changed nothing. A click has already flipped the checkable floor button, so
// its state is put back from `connected`; m_bConnect, the text and the colour stay as they are.
void ListItemWnd::KeepAccessStatus(bool connected) {
  ui.label_status->hide();
  StopSplash();
  ui.pushButton_video_access->setChecked(connected);
}

void ListItemWnd::SetAccessChecked(bool checked) {
  ui.pushButton_video_access->setChecked(checked);
}
void ListItemWnd::SetAccessEnabled(bool enabled) {
  ui.pushButton_video_access->setEnabled(enabled);
}

// In the host's view a grant closes the request band and switches the desktop button to its "on"
// picture. In a member's view the button goes away and the small desktop picture shows whether the
// member has the access.
void ListItemWnd::RespondDeskAccess(bool granted) {
  ui.label_status->hide();
  StopSplash();
  if (m_bCompere) {
    if (granted) {
      setFixedHeight(m_scale.X(68));
      ui.label_trangle->hide();
      ui.label_tip->hide();
    }
  } else {
    ui.pushButton_desktop_access->hide();
    ui.label_desk->setVisible(granted);
  }
  if (granted && m_bCompere) {
    ui.pushButton_desktop_access->setIcon(
        QIcon(Picture(":/main/UI/UIImages/main/desk_on.png", m_scale.X(24))));
    ui.pushButton_desktop_access->setIconSize(QSize(m_scale.X(24), m_scale.X(24)));
    ui.pushButton_desktop_access->setStyleSheet(kBoxButton);
  } else if (!granted) {
    // Runs in both views, so the button is back to its "off" picture even where it is hidden at
    // the moment.
    ui.pushButton_desktop_access->setIcon(
        QIcon(Picture(":/main/UI/UIImages/main/desk_no.png", m_scale.X(24))));
    ui.pushButton_desktop_access->setIconSize(QSize(m_scale.X(24), m_scale.X(24)));
  }
}

// Only the label gets the suffix. m_strName stays plain, so GetName() and the signals still carry
// the name without it.
void ListItemWnd::SetHostName() {
  corvane::SetPlainText(ui.label_name, m_strName + QString::fromUtf8("(主持人)"));
  // Resets the hand-up state, which in the host's view also emits showApplyInfo with the lowered
  // notice; a call made just to change the name therefore reaches the receivers of that signal.
  UpdateHandup(false);
}

void ListItemWnd::SetDisplayName(QString text) {
  corvane::SetPlainText(ui.label_name, text);
  UpdateHandup(false);
}

// The row grows to 120 so that the band, which ends at 70 + 40 = 110 before scaling, fits in; at
// 60 just the row proper is left. Unlike UpdateHandup, this emits the notice whatever the view is.
void ListItemWnd::DeskMemberHandup(bool up) {
  setFixedHeight(up ? m_scale.X(120) : m_scale.X(60));
  ui.label_trangle->setVisible(up);
  ui.label_tip->setVisible(up);
  m_headCopy = HeadPixmap();
  emit showApplyInfo(m_strNumber, m_strName, &m_headCopy, up ? kNoticeDeskRequested : kNoticeDeskWithdrawn);
}

void ListItemWnd::Set_video_access_Enabled() {
  ui.pushButton_video_access->setEnabled(true);
}

// Mode 0 comes from the floor button and mode 1 from a press on the desktop button.
void ListItemWnd::onAccessClicked(bool bChecked, int nAccessMode) {
  if (!bChecked || ui.label_point->isHidden()) {
    ui.label_status->setText(QString());
    ui.label_status->show();
  }
  // The wish is derived from m_bConnect and not from the button's checked state. A desktop press
  // on a linked member therefore sends bConnect false with mode 1, so a receiver has to look at
  // the mode before it reads the flag as a removal.
  emit connectClicked(m_strNumber, !m_bConnect, nAccessMode);
}

void ListItemWnd::onExpandClicked(bool bChecked) {
  emit expandClicked(m_strNumber, bChecked);
}
void ListItemWnd::onMicClicked(bool bChecked) {
  emit micClicked(m_strNumber, bChecked);
}

void ListItemWnd::onMoreClicked(bool) {
  m_headCopy = HeadPixmap();
  // geometry() is relative to the parent widget, so the receiver has to map the point from there.
  // QRect::right() is left + width - 1: a row at 0 that is 400 wide gives 399.
  emit moreClicked(m_strNumber, m_strName, &m_headCopy, QPoint(geometry().right(), geometry().top()));
}

void ListItemWnd::onDisconnectTimer() {
  ui.label_status->hide();
}

// Acts on the press, not on the release, for the desktop and expand buttons, and draws the pointer
// of the request band.
bool ListItemWnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui.pushButton_desktop_access && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    if ((press->buttons() & Qt::LeftButton) && m_bCompere) {
      // On the viewer's own row the desktop button asks for expansion; on another member's row it
      // goes out as a link request in mode 1.
      if (m_bSelf)
        onExpandClicked(true);
      else
        onAccessClicked(true, 1);
    }
    // Swallows the press whichever mouse button caused it, so the push button never goes down and
    // emits no clicked() of its own.
    return true;
  }
  if (watched == ui.pushButton_expand && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    if ((press->buttons() & Qt::LeftButton) && m_bCompere) onExpandClicked(true);
  }
  if (watched == ui.label_trangle && event->type() == QEvent::Paint) {
    // The painter lives only in this block and must end before the event goes on to the label,
    // which may open its own painter on the same widget. The label has no content and a
    // transparent background, so its own painting leaves the triangle visible.
    QPainter painter(ui.label_trangle);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same colour as the band's #1E476A (0x1E = 30, 0x47 = 71, 0x6A = 106), so that pointer
    // and band look like one shape.
    const QColor colour(30, 71, 106, 255);
    painter.setPen(colour);
    painter.setBrush(colour);
    painter.drawPolygon(TrianglePoints(m_scale.fx()));
  }
  return QObject::eventFilter(watched, event);
}
