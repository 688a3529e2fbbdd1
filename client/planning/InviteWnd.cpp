/*
 * Builds the invitation dialog in code and turns the current meeting code into a link, a mail and
 * a clipboard text. SetZovavirInfo stores the code and rewrites the number line and the link
 * label; CurrentLink then derives the address from that stored code each time it is needed, so
 * label, mail and copy agree. Both the link and the mail leave through m_open, which starts as
 * OpenSafely and can be exchanged. Sending a mail is framed by two sendMail signals, true before
 * and false half a second after.
 */
#include "InviteWnd.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>
#include <cstdio>

#include "BrowserPage.h"
#include "DataBaseInterface.h"
#include "MessageBoxForm.h"
#include "ScreenScale.h"
#include "PlainText.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

const char kSubject[] = "邀请你加入会议";
const char kInvitePage[] = "duzUserRAndl/page/invokeClient.html";

// Only web and mail addresses leave the program.
bool OpenSafely(const QUrl& url) {
  return corvane::ui::OpenInBrowser(url, nullptr);
}

}  // namespace

InviteWnd::InviteWnd(QWidget* parent) : QWidget(parent), m_open(OpenSafely) {
  setObjectName("InviteWnd");
  setWindowTitle("InviteWnd");
  m_pFrame = new QFrame(this);
  m_pFrame->setObjectName("frame_shadow");
  m_pFrame->setFrameShape(QFrame::StyledPanel);
  m_pFrame->setFrameShadow(QFrame::Raised);
  auto label = [this](const char* name) {
    auto* l = new QLabel(m_pFrame);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
  };
  m_pTitle = label("label_title");
  m_pClose = new QPushButton(m_pFrame);
  m_pClose->setObjectName("pushButton_close");
  m_pBody1 = label("label_body1");
  m_pBody2 = label("label_body2");
  m_pBody3 = label("label_body3");
  m_pBody4 = label("label_body4");
  m_pLink = label("label_link");
  m_pSendMail = new QPushButton(m_pFrame);
  m_pSendMail->setObjectName("pushButton_sendMail");
  m_pCopy = new QPushButton(m_pFrame);
  m_pCopy->setObjectName("pushButton_copy");

  // Modality has to be set before the window is first shown to take effect.
  setAttribute(Qt::WA_ShowModal, true);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground, true);

  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& scale = m_scale;
  // All lengths and font sizes go through one factor, which keeps the proportions: at 3840 x 2160
  // the factor is 2, so the 550 x 385 window becomes 1100 x 770.
  auto n = [&scale](double v) { return scale.X(v); };
  auto geo = [&n](QWidget* w, int x, int y, int wd, int ht) { w->setGeometry(n(x), n(y), n(wd), n(ht)); };
  // Qt 5 style sheets ignore fractional pixel sizes: fonts are truncated like lengths.

  resize(n(550), n(385));
  setStyleSheet("background-color:#ffffff;");
  geo(m_pFrame, 5, 5, 540, 375);
  geo(m_pTitle, 215, 24, 120, 40);
  m_pTitle->setText(QString::fromUtf8("邀请入会"));
  m_pTitle->setStyleSheet(Css("QLabel")
                              .Add("font: bold;font-family:'Microsoft YaHei UI DemiBold';")
                              .FontSize(n(20))
                              .Color("#08141E"));
  geo(m_pClose, 502, 24, 24, 24);
  m_pClose->setText(QString());
  m_pClose->setStyleSheet("QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/close.png);}");
  const QString body = Css("QLabel").Add("font-family:'Microsoft YaHei UI';").FontSize(n(18)).Color("#08141E");
  geo(m_pBody1, 50, 80, 450, 30);
  m_pBody1->setText(QString::fromUtf8("邀请您加入Halvane会议"));
  m_pBody1->setStyleSheet(body);
  geo(m_pBody2, 50, 110, 450, 30);
  m_pBody2->setText(QString::fromUtf8("会议号:"));
  m_pBody2->setStyleSheet(body);
  geo(m_pBody3, 50, 140, 450, 30);
  m_pBody3->setText(QString::fromUtf8("会议密码:"));
  m_pBody3->setStyleSheet(body);
  // The password line stays hidden, and InviteText leaves it out as well.
  m_pBody3->hide();
  geo(m_pBody4, 50, 190, 450, 30);
  m_pBody4->setText(QString::fromUtf8("请点击以下连接入会"));
  m_pBody4->setStyleSheet(body);
  geo(m_pLink, 50, 220, 450, 30);
  m_pLink->setStyleSheet(body);
  m_pLink->setTextFormat(Qt::RichText);
  m_pLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // The link goes through the same opener as the mail: http(s) only, never any other scheme.
  m_pLink->setOpenExternalLinks(false);
  // m_open is read at the click, so an opener set later through SetUrlOpener also serves this
  // link.
  connect(m_pLink, &QLabel::linkActivated, this, [this](const QString& link) { m_open(QUrl(link)); });
  const QString button =
      Css("QPushButton ").Background("#1E476A").Font(n(16)).Color("#ffffff").Add("text-align:center;");
  geo(m_pSendMail, 50, 300, 192, 60);
  m_pSendMail->setText(QString::fromUtf8("发送邮件"));
  m_pSendMail->setStyleSheet(button);
  geo(m_pCopy, 300, 300, 192, 60);
  m_pCopy->setText(QString::fromUtf8("复制"));
  m_pCopy->setStyleSheet(button);
  // Until a meeting is chosen the link leads to the invitation page without a code.
  m_pLink->setText(
      QString("<a href=\"%1\">%2</a>")
          .arg(CurrentLink().toString(QUrl::FullyEncoded).toHtmlEscaped(), QString::fromUtf8("加入会议")));

  connect(m_pClose, &QPushButton::clicked, this, &InviteWnd::onCloseClicked);
  connect(m_pSendMail, &QPushButton::clicked, this, &InviteWnd::onSendMailClicked);
  connect(m_pCopy, &QPushButton::clicked, this, &InviteWnd::onCopyMailClicked);

  m_pFrame->setStyleSheet("QFrame{background-color: rgb(255, 255, 255);}");
  corvane::ui::AddDropShadow(m_pFrame, this, Qt::black, scale.Xf(10));
}

InviteWnd::~InviteWnd() = default;

// baseUrl must end with a slash, since the page path is appended as it stands. The code is encoded
// before it enters the query, so that its own '&', '%' or '+' is not read as a separator or an
// escape: "a&b" travels as mc=a%26b. An empty code still gives a valid link, with an empty mc.
QUrl InviteWnd::InviteLink(const QString& baseUrl, const QString& code) {
  QUrl url(baseUrl + kInvitePage);
  QUrlQuery query;
  query.addQueryItem("mc", QString::fromUtf8(QUrl::toPercentEncoding(code)));
  url.setQuery(query);
  return url;
}

QUrl InviteWnd::MailUrl(const QString& subject, const QString& body) {
  // Both values go into a single arg call, which fills the markers in one pass. With chained
  // calls, escapes such as %20 in the encoded subject could be taken for markers. The encoded text
  // is pure ASCII, so the Latin-1 conversions lose nothing.
  const QString text = QString("mailto:?subject=%1&body=%2")
                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(subject)),
                                QString::fromLatin1(QUrl::toPercentEncoding(body)));
  return QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
}

QUrl InviteWnd::CurrentLink() const {
  return InviteLink(DataBaseInterface::Instance().BaseUrl(), m_strZovavirCode);
}

void InviteWnd::SetZovavirInfo(QString code) {
  corvane::SetPlainText(m_pBody2, QString::fromUtf8("会议号:") + code);
  // Must be stored before CurrentLink runs, because that reads the member and not the argument.
  m_strZovavirCode = code;
  const QUrl link = CurrentLink();
  m_pLink->setText(
      QString("<a href=\"%1\">%2</a>")
          .arg(link.toString(QUrl::FullyEncoded).toHtmlEscaped(), QString::fromUtf8("加入会议")));
}

// Joins the parts without separators, so the result is one unbroken line. It reads the labels
// themselves, so a changed label text also changes the mail and the copy.
QString InviteWnd::InviteText() const {
  return m_pBody1->text() + m_pBody2->text() + m_pBody4->text() + CurrentLink().toString(QUrl::FullyEncoded);
}

void InviteWnd::onCloseClicked(bool) {
  close();
}

// Listeners hear sendMail(true) before the mail program can come up. The closing signal is sent
// whether or not the opener succeeded, so a listener that hid something is not left waiting. The
// timer is bound to this object and is dropped if the window is destroyed within the 500 ms.
void InviteWnd::onSendMailClicked(bool) {
  emit sendMail(true);
  const QUrl mail = MailUrl(QString::fromUtf8(kSubject), InviteText());
  close();
  if (!m_open(mail)) std::printf("InviteWnd.cpp onSendMailClicked: no program opened the mail\n");
  // The mail program runs on its own; once the address is handed over the meeting window may
  // come back (the mail window is not ours to watch on this system).
  QTimer::singleShot(500, this, [this]() { emit sendMail(false); });
}

void InviteWnd::onCopyMailClicked(bool) {
  if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(InviteText());
}
