/*
 * Shows a web page of the meeting server in a frameless dialog with a title bar of its own. The
 * constructor builds the form, scales it to the screen, connects a bridge object to the page
 * through a web channel and then starts loading. Closing only hides the dialog, so page and
 * channel live as long as it does.
 */
#include "BindNumberWnd.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "DataBaseInterface.h"
#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

// Sizes and title set here are defaults that the constructor replaces once the screen's scale is
// known. The web view starts on a blank page, so nothing is fetched before the bridge is in place.
void Ui_BindNumberWnd::setupUi(QDialog* w) {
  w->setObjectName("BindNumberWnd");
  w->setWindowTitle("BindNumberWnd");
  w->resize(462, 571);
  frame = new QFrame(w);
  frame->setObjectName("frame");
  frame->setGeometry(9, 10, 441, 551);
  frame->setFrameShape(QFrame::StyledPanel);
  verticalLayout = new QVBoxLayout(frame);
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  frame_2 = new QFrame(frame);
  frame_2->setObjectName("frame_2");
  frame_2->setFrameShape(QFrame::StyledPanel);
  horizontalLayout = new QHBoxLayout(frame_2);
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  label_title = new QLabel(frame_2);
  label_title->setObjectName("label_title");
  label_title->setText(QString::fromUtf8("绑定Kestrow可信账户"));
  horizontalLayout->addWidget(label_title);
  horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  horizontalLayout->addItem(horizontalSpacer);
  pushButton_close = new QPushButton(frame_2);
  pushButton_close->setObjectName("pushButton_close");
  horizontalLayout->addWidget(pushButton_close);
  verticalLayout->addWidget(frame_2);
  webEngineView = new QWebEngineView(frame);
  webEngineView->setObjectName("webEngineView");
  webEngineView->setUrl(QUrl("about:blank"));
  verticalLayout->addWidget(webEngineView);
}

BindNumberWnd::BindNumberWnd(QWidget* parent) : UserDialog(parent) {
  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::CustomizeWindowHint);

  // Measured before the first size is computed, since the geometry, fonts and icon sizes below
  // depend on it.
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& s = m_scale;

  resize(s.X(300), s.X(463));
  setStyleSheet("background-color:#ffffff;");
  // The frame fills the whole window, with no margin left around it.
  ui.frame->setGeometry(0, 0, s.X(300), s.X(463));

  ui.frame_2->setStyleSheet(Css("QFrame").Add("border-bottom: " + ScreenScale::Num(s.Xf(1)) + "px solid #DCDFE4;"));
  ui.label_title->setStyleSheet(Css("QLabel").Add("border:0px;").Font(s.X(16)).Color("#000000"));
  ui.label_title->setText(QString::fromUtf8("绑定Kestrow可信账户"));
  ui.horizontalLayout->setContentsMargins(s.X(15), 0, 0, 0);
  ui.verticalLayout->setStretch(1, 1);  // the title bar keeps its own height; the page takes the rest
  connect(ui.pushButton_close, &QPushButton::clicked, this, &BindNumberWnd::onCloseClicked);
  QPixmap close(":/main/UI/UIImages/VideoMenu/close.png");
  // Scaling a null pixmap makes Qt print a warning, so a missing picture is passed on as an empty
  // icon.
  if (!close.isNull()) close = close.scaled(s.X(16), s.X(16), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  ui.pushButton_close->setIcon(QIcon(close));
  ui.pushButton_close->setText(QString());
  ui.pushButton_close->setFixedSize(s.X(48), s.X(47));
  ui.pushButton_close->setIconSize(QSize(s.X(16), s.X(16)));

  setVisible(false);

  // The object is registered and the channel set on the page before load() is called, so that the
  // page's script can find "interactObj" as soon as it connects. The dialog owns the bridge; the
  // page owns the channel.
  m_pInteractObj = new BindInteractObj(this);
  m_pWebChannel = new QWebChannel(ui.webEngineView->page());
  m_pWebChannel->registerObject("interactObj", m_pInteractObj);
  ui.webEngineView->page()->setWebChannel(m_pWebChannel);

  // The page lives on the meeting host (its base address carries the scheme).
  m_pageUrl = QUrl(DataBaseInterface::Instance().BaseUrl() + "duz/tvmuser/bindAccount.html");
  // Loading goes on in the background after the constructor returns, whether or not the dialog is
  // ever shown.
  ui.webEngineView->load(m_pageUrl);
}

BindNumberWnd::~BindNumberWnd() = default;

// The page stays loaded while hidden, so it reappears in the state it was left in.
void BindNumberWnd::onCloseClicked(bool) {
  setVisible(false);
}
