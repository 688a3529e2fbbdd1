// The account binding page: the meeting server's web page for binding a trusted account, in a
// web view with a bridge object published to the page as "interactObj". The user centre creates
// one, hidden; the page is loaded at once.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "ScreenScale.h"
#include "UserDialog.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWebChannel;
class QWebEngineView;

// What the page sees as "interactObj". Nothing here acts on what the page sends.
class BindInteractObj : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString username MEMBER m_username)
  Q_PROPERTY(QString password MEMBER m_password)
 public:
  explicit BindInteractObj(QObject* parent = nullptr) : QObject(parent) {}

 signals:
  void SigReceivedMessFromJS(bool value);
  void SigSendMessageToJS(QByteArray data, int a, int b);

 public slots:
  void sendMessage(bool value) { emit SigReceivedMessFromJS(value); }

 private:
  QString m_username;
  QString m_password;
};

struct Ui_BindNumberWnd {
  QFrame* frame = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* frame_2 = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_title = nullptr;
  QSpacerItem* horizontalSpacer = nullptr;
  QPushButton* pushButton_close = nullptr;
  QWebEngineView* webEngineView = nullptr;

  void setupUi(QDialog* BindNumberWnd);
};

class BindNumberWnd : public UserDialog {
  Q_OBJECT
 public:
  explicit BindNumberWnd(QWidget* parent = nullptr);
  ~BindNumberWnd() override;

  Ui_BindNumberWnd& Form() { return ui; }
  BindInteractObj* InteractObj() const { return m_pInteractObj; }
  QWebChannel* WebChannel() const { return m_pWebChannel; }
  // The page loaded at construction.
  QUrl PageUrl() const { return m_pageUrl; }

 public slots:
  void onCloseClicked(bool bChecked = false);

 private:
  Ui_BindNumberWnd ui;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
  BindInteractObj* m_pInteractObj = nullptr;
  QWebChannel* m_pWebChannel = nullptr;
  QUrl m_pageUrl;
};
