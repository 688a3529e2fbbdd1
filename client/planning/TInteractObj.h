// The object a web page shown inside the client talks to over the web channel ("interactObj").
// The arrangement page calls sendMessage(true) to go back to the list with a reload, and
// sendMessage(false) to go back without one. The two properties only hold what a page wrote.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class TInteractObj : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString username READ GetUserName WRITE SetUserName NOTIFY sig_nameChanged)
  Q_PROPERTY(QString password READ GetPassword WRITE SetPassword NOTIFY sig_passwdChanged)
 public:
  explicit TInteractObj(QObject* parent = nullptr);
  ~TInteractObj() override;

  QString GetUserName() const { return m_strUserName; }
  void SetUserName(const QString& name) { m_strUserName = name; }
  QString GetPassword() const { return m_strPassword; }
  void SetPassword(const QString& password) { m_strPassword = password; }

 signals:
  void sig_nameChanged();
  void sig_passwdChanged();
  void SigReceivedMessFromJS(bool bFresh);
  void SigSendMessageToJS(QByteArray arrData, int width, int height);

 public slots:
  void sendMessage(bool bFresh);

 private:
  QString m_strUserName;
  QString m_strPassword;
};
