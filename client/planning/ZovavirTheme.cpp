/*
 * Builds a frameless, application-modal title prompt entirely in code: the constructor creates the
 * widget tree, sizes it by the screen scale and connects the signals. Text comes in through
 * onInitWnd, edits switch the OK button on and off, and a click on OK copies the text to
 * m_strTheme and emits it before the window closes. The signal is the caller's only way to learn
 * the title, because both buttons end in close(), which a visible QDialog treats as a rejection.
 */
#include "ZovavirTheme.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MessageBoxForm.h"
#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

ZovavirTheme::ZovavirTheme(QWidget* parent) : QDialog(parent) {
  setObjectName("ZovavirTheme");
  setWindowTitle("ZovavirTheme");
  auto* outer = new QVBoxLayout(this);
  outer->setObjectName("verticalLayout");
  outer->setSpacing(6);
  outer->setContentsMargins(11, 11, 11, 11);
  m_pFrameShadow = new QFrame(this);
  m_pFrameShadow->setObjectName("frame_shadow");
  m_pFrameShadow->setFrameShape(QFrame::StyledPanel);
  m_pFrameShadow->setFrameShadow(QFrame::Raised);
  outer->addWidget(m_pFrameShadow);
  auto* inner = new QVBoxLayout(m_pFrameShadow);
  inner->setObjectName("verticalLayout_2");
  m_pFrame = new QFrame(m_pFrameShadow);
  m_pFrame->setObjectName("frame");
  m_pFrame->setFrameShape(QFrame::StyledPanel);
  m_pFrame->setFrameShadow(QFrame::Raised);
  inner->addWidget(m_pFrame);
  m_pTitle = new QLabel(m_pFrame);
  m_pTitle->setObjectName("label_title");
  m_pClose = new QPushButton(m_pFrame);
  m_pClose->setObjectName("pushButton_close");
  m_pLineEdit = new QLineEdit(m_pFrameShadow);
  m_pLineEdit->setObjectName("lineEdit_theme");
  inner->addWidget(m_pLineEdit);
  m_pOk = new QPushButton(m_pFrameShadow);
  m_pOk->setObjectName("pushButton_OK");
  inner->addWidget(m_pOk);

  setAttribute(Qt::WA_ShowModal, true);
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& scale = m_scale;
  // Qt 5 style sheets ignore fractional pixel sizes: fonts are truncated like lengths.
  auto n = [&scale](double v) { return scale.X(v); };

  resize(n(480), n(280));
  setStyleSheet("background-color:#ffffff;");
  m_pFrame->setFixedHeight(n(60));
  m_pFrame->setStyleSheet("QFrame#frame{border:0px;}");
  // The title and the close button are in no layout, so their coordinates must fit the header
  // frame. At factor 1 that frame is about 480 - 2 * 11 - 2 * 20 = 418 pixels wide, and the close
  // button ends at 390 + 24 = 414.
  m_pTitle->setGeometry(n((480 - 150) / 2), n(10), n(160), n(40));
  m_pTitle->setText(QString::fromUtf8("会议主题"));
  m_pTitle->setStyleSheet(Css("QLabel").Font(n(24)).Color("#08141E"));
  m_pClose->setGeometry(n(390), n(15), n(24), n(24));
  m_pClose->setText(QString());
  m_pClose->setStyleSheet("QPushButton{border-image:url(:/main/UI/UIImages/VideoMenu/close.png);}");
  m_pLineEdit->setFixedHeight(n(40));
  m_pLineEdit->setStyleSheet(Css("QLineEdit").Font(n(16)).Color("#000000"));
  m_pOk->setFixedHeight(n(60));
  m_pOk->setText(QString::fromUtf8("确定"));
  m_pOk->setStyleSheet(
      Css("QPushButton").Add("background-color:#1E476A;").Color("#ffffff").FontSize(n(20)).Add("border:0px;").Str() +
      Css("QPushButton:disabled").Add("background-color:#CCCCCC;").Color("#8C8C8C").FontSize(n(20)).Str());
  inner->setSpacing(n(20));
  inner->setContentsMargins(n(20), 0, n(20), n(20));

  connect(m_pClose, &QPushButton::clicked, this, &ZovavirTheme::onCloseClicked);
  connect(m_pOk, &QPushButton::clicked, this, &ZovavirTheme::onOkClicked);
  connect(m_pLineEdit, &QLineEdit::textEdited, this, &ZovavirTheme::onLineTextThemeExchanged);

  m_pFrameShadow->setStyleSheet("QFrame{background-color: rgb(255, 255, 255);}");
  corvane::ui::AddDropShadow(m_pFrameShadow, this, Qt::black, scale.Xf(10));
  // The limit applies to setText as well as to typing: a name of up to 7 characters keeps the
  // whole three-character suffix that onInitWnd adds.
  m_pLineEdit->setMaxLength(10);
}

ZovavirTheme::~ZovavirTheme() = default;

void ZovavirTheme::onCloseClicked(bool) {
  close();
}

// The length is tested here too because the button starts enabled, so a dialog shown with an empty
// field can still be clicked. In that case it stays open.
void ZovavirTheme::onOkClicked(bool) {
  m_strTheme = m_pLineEdit->text();
  if (m_strTheme.length() < 1) return;
  emit SendTheme(m_strTheme);
  close();
}

// setText does not raise textEdited, so filling the field leaves the state of the OK button as it
// was.
void ZovavirTheme::onInitWnd(QString strTheme) {
  m_pLineEdit->setText(strTheme + QString::fromUtf8("的会议"));
}

void ZovavirTheme::onLineTextThemeExchanged(QString text) {
  if (!text.isEmpty()) {
    m_pOk->setEnabled(true);
  } else {
    m_pOk->setEnabled(false);
    m_pLineEdit->setPlaceholderText(QString::fromUtf8("请输入会议主题"));
  }
}
