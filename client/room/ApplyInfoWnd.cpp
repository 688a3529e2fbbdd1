/*
 * Shows one participant request at a time on a frameless strip. onInitWnd fills in the picture,
 * text and button, then stores the request's number and type, which the later calls work from: a
 * withdrawal compares the number, onUpdateShow compares both, and onApplyClicked sends the number
 * out in its signal. The allow button just emits, so the strip stays up after the click until
 * onUpdateShow, a withdrawal, the close button or the timer hides it.
 */
#include "ApplyInfoWnd.h"
#include "PlainText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <algorithm>

#include "GuiThread.h"
#include "ScreenScale.h"

using corvane::ui::Css;

namespace {
const char kHeadPicture[] = ":/main/UI/UIImages/main/head_portrait.png";
}

void Ui_ApplyInfoWnd::setupUi(QWidget* wnd) {
  wnd->setObjectName(QStringLiteral("ApplyInfoWnd"));
  wnd->setWindowTitle(QStringLiteral("ApplyInfoWnd"));
  wnd->resize(579, 107);
  horizontalLayout = new QHBoxLayout(wnd);
  horizontalLayout->setSpacing(20);
  horizontalLayout->setContentsMargins(20, 9, 20, 9);
  label_p = new QLabel(wnd);
  label_p->setObjectName(QStringLiteral("label_p"));
  label_p->setPixmap(QPixmap(QString::fromLatin1(kHeadPicture)));
  label_name = new QLabel(wnd);
  label_name->setObjectName(QStringLiteral("label_name"));
  label_name->setText(QStringLiteral("TextLabel"));
  pushButton_apply = new QPushButton(wnd);
  pushButton_apply->setObjectName(QStringLiteral("pushButton_apply"));
  pushButton_apply->setText(QString::fromUtf8("允许发言"));
  pushButton_close = new QPushButton(wnd);
  pushButton_close->setObjectName(QStringLiteral("pushButton_close"));
  pushButton_close->setIcon(QIcon(QStringLiteral(":/main/UI/UIImages/VideoMenu/close.png")));
  horizontalLayout->addWidget(label_p);
  horizontalLayout->addWidget(label_name);
  // The expanding spacer takes the spare width, which keeps picture and name at the left edge and
  // both buttons at the right.
  horizontalLayout->addItem(new QSpacerItem(269, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  horizontalLayout->addWidget(pushButton_apply);
  horizontalLayout->addWidget(pushButton_close);
}

ApplyInfoWnd::ApplyInfoWnd(QWidget* parent, QSize screen)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint) {
  ui.setupUi(this);
  // A default QSize() is -1 x -1 and counts as empty, as does a size with one side at zero.
  // Without a primary screen the scale is based on 1920 x 1080.
  if (screen.isEmpty()) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    screen = primary ? primary->geometry().size() : QSize(1920, 1080);
  }
  m_scale = corvane::ui::ScreenScale(screen, corvane::ui::ScreenScale::kLarger);
  const auto X = [this](double v) { return m_scale.X(v); };
  const auto Y = [this](double v) { return m_scale.Y(v); };

  // Replaces the 579 x 107 set in setupUi with a size scaled to the screen.
  resize(X(550), Y(70));
  // A QWidget subclass does not paint a style sheet background by itself; without this attribute
  // the blue fill and rounded corners would be missing.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QWidget{ background-color:#E4F3FF;  border-radius:%1px}")
                    .arg(corvane::ui::ScreenScale::Num(m_scale.Xf(8))));
  // The QWidget rule above also matches the children, so the name and the allow button ask for a
  // transparent background of their own.
  ui.label_name->setStyleSheet(Css("QLabel")
                                   .Add("background-color: transparent;")
                                   .Font(16)
                                   .Add("font-weight:400;")
                                   .Color("rgba(8,20,30,1)"));
  ui.pushButton_apply->setStyleSheet(Css("QPushButton")
                                         .Add("background-color: transparent;")
                                         .Font(16)
                                         .Add("font-weight:400;")
                                         .Color("rgba(8,20,30,1)")
                                         .Add("border:1px solid rgba(8,20,30,1);border-radius:0px;"));
  ui.pushButton_close->setStyleSheet(
      QStringLiteral("QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/close.png);}"));
  ui.label_p->setFixedSize(X(30), Y(30));
  ui.pushButton_apply->setFixedSize(X(120), Y(40));
  ui.pushButton_close->setFixedSize(X(24), Y(24));
  setWindowOpacity(0.99);

  m_pShowTimer = new QTimer(this);
  // The timer repeats, so handleShowTimeout has to stop it.
  m_pShowTimer->setSingleShot(false);
  connect(m_pShowTimer, &QTimer::timeout, this, &ApplyInfoWnd::handleShowTimeout);
  connect(ui.pushButton_apply, &QPushButton::clicked, this, &ApplyInfoWnd::onApplyClicked);
  connect(ui.pushButton_close, &QPushButton::clicked, this, &ApplyInfoWnd::onCloseClicked);
}

ApplyInfoWnd::~ApplyInfoWnd() = default;

void ApplyInfoWnd::onInitWnd(QString strNumber, QString strName, QPixmap headPixmap, int type) {
  CORVANE_GUI_ONLY();
  if (type == kSpeakWithdrawn || type == kShareWithdrawn) {
    // A withdrawal from someone other than the participant on screen must not take down the
    // current request. Either way the stored number, type and picture stay as they are.
    if (strNumber == m_strNumber) hide();
    return;
  }
  // The default head is drawn at the label's size; a member's picture comes at its row's size.
  ui.label_p->setPixmap(headPixmap.isNull()
                            ? QPixmap(QString::fromLatin1(kHeadPicture))
                                  .scaled(ui.label_p->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : headPixmap);
  if (type == kShare) {
    corvane::SetPlainText(ui.label_name, strName + QString::fromUtf8("申请共享屏幕"));
    ui.pushButton_apply->setText(QString::fromUtf8("允许共享屏幕"));
  } else if (type == kSpeak) {
    corvane::SetPlainText(ui.label_name, strName + QString::fromUtf8("申请发言"));
    ui.pushButton_apply->setText(QString::fromUtf8("允许发言"));
  }
  m_strNumber = strNumber;
  m_nType = type;
  // Starting a running timer restarts it, so each request gets its full time: one that arrives 15
  // seconds after the first stays up until second 35.
  m_pShowTimer->start(kShowMs);
  show();
  raise();
  update();
}

void ApplyInfoWnd::onUpdateShow(QString strNumber, int type, bool show) {
  CORVANE_GUI_ONLY();
  // Both must match, since one participant can have a request to speak and a request to share;
  // settling one must not affect a notice for the other.
  if (strNumber != m_strNumber || type != m_nType) return;
  m_strNumber.clear();
  setVisible(show);
}

void ApplyInfoWnd::onApplyClicked(bool) {
  // The stored type picks the access mode: kShare gives 1, kSpeak gives 0, and other types emit
  // nothing.
  if (m_nType == kShare)
    emit deskAssginAccess(m_strNumber, true, 1);
  else if (m_nType == kSpeak)
    emit deskAssginAccess(m_strNumber, true, 0);
}

void ApplyInfoWnd::onCloseClicked(bool) {
  m_strNumber.clear();
  hide();
  emit Closed();
}

void ApplyInfoWnd::handleShowTimeout() {
  if (m_pShowTimer->isActive()) m_pShowTimer->stop();
  // With the number cleared, a late withdrawal or update for the expired request no longer
  // matches.
  m_strNumber.clear();
  hide();
  emit Closed();
}
