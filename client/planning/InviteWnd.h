// The invitation window: the meeting number, a link to the invitation page, "发送邮件" (opens a
// ready-made mail in the user's mail program through a mailto: address) and "复制" (puts the
// invitation text on the clipboard). Every text that goes into the link, the mail address or the
// rich-text label is escaped for that place, so a meeting code cannot add mail fields or change
// where the link points.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "ScreenScale.h"

class QFrame;
class QLabel;
class QPushButton;

class InviteWnd : public QWidget {
  Q_OBJECT
 public:
  explicit InviteWnd(QWidget* parent = nullptr);
  ~InviteWnd() override;

  void SetZovavirInfo(QString code);
  void SetZovavirCode(QString text) { m_strToolbarText = text; }
  QString ZovavirCode() const { return m_strZovavirCode; }

  // The invitation page of `code` on the meeting host ("http://host[:port]/"), the code
  // percent-encoded as the value of "mc".
  static QUrl InviteLink(const QString& baseUrl, const QString& code);
  // "mailto:?subject=...&body=..." with both fields percent-encoded.
  static QUrl MailUrl(const QString& subject, const QString& body);

  // The invitation text (the three visible lines and the link) as mailed and copied.
  QString InviteText() const;
  // Opens an address the window builds (mail, invitation page); replaced by tests.
  void SetUrlOpener(std::function<bool(const QUrl&)> opener) { m_open = std::move(opener); }

 signals:
  // true right after "发送邮件"; false once the mail has been handed to the mail program.
  void sendMail(bool bSend);

 public slots:
  void onCloseClicked(bool bChecked);
  void onSendMailClicked(bool bChecked);
  void onCopyMailClicked(bool bChecked);

 private:
  QUrl CurrentLink() const;

  QFrame* m_pFrame = nullptr;
  QLabel* m_pTitle = nullptr;
  QPushButton* m_pClose = nullptr;
  QLabel* m_pBody1 = nullptr;
  QLabel* m_pBody2 = nullptr;
  QLabel* m_pBody3 = nullptr;
  QLabel* m_pBody4 = nullptr;
  QLabel* m_pLink = nullptr;
  QPushButton* m_pSendMail = nullptr;
  QPushButton* m_pCopy = nullptr;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
  QString m_strToolbarText;
  QString m_strZovavirCode;
  std::function<bool(const QUrl&)> m_open;
};
