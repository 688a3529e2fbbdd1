#include "DataBaseInterface.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <cstdio>

#include "corvane/datadir.h"

QString DataBaseInterface::UserInfoPath() {
  const QString path = QString::fromStdString(corvane::DataPath("UserInfo.ini"));
  if (!QFile::exists(path)) {
    if (!QFile::copy("UserInfo.ini", path)) {
      const QString beside = QString::fromStdString(corvane::ProgramDir()) + "/UserInfo.ini";
      QFile::copy(beside, path);
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  return path;
}

DataBaseInterface::DataBaseInterface() : m_manager(new QNetworkAccessManager(this)) {
  Reload();
}

DataBaseInterface::~DataBaseInterface() = default;

void DataBaseInterface::Reload() {
  QSettings settings(UserInfoPath(), QSettings::IniFormat);
  settings.beginGroup("DataBase");
  m_host = settings.value("ip", QString()).toString().trimmed();
  m_port = settings.value("port", QString()).toString();
  m_caFile = settings.value("caFile", QString()).toString();
  bool ok = false;
  const int ws = settings.value("wsPort", 8082).toInt(&ok);
  m_wsPort = ok && ws > 0 && ws < 65536 ? ws : 8082;
  settings.endGroup();
  // Connections made under the old settings (host, trusted CAs) are not reused; while a
  // request waits, the cache is cleared once it is done.
  if (m_active == 0)
    m_manager->clearConnectionCache();
  else
    m_clearCache = true;
}

QString DataBaseInterface::BaseUrl() const {
  if (m_host.startsWith("http://") || m_host.startsWith("https://"))
    return m_host.endsWith('/') ? m_host : m_host + "/";
  return QString("http://%1/").arg(m_host);
}

QUrl DataBaseInterface::WebSocketUrl(const QString& code) const {
  const QUrl base(BaseUrl());
  const QString padded = code.rightJustified(11, '0');  // a longer code is not cut
  QUrl url;
  url.setScheme(base.scheme() == "https" ? "wss" : "ws");
  url.setHost(base.host());
  url.setPort(m_wsPort);
  url.setPath("/duz/websocket");
  url.setQuery("zovavirCode=" + padded);
  return url;
}

QSslConfiguration DataBaseInterface::SslConfiguration() const {
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!m_caFile.isEmpty()) {
    const auto extra = QSslCertificate::fromPath(m_caFile);
    if (extra.isEmpty())
      std::printf("DataBaseInterface.cpp SslConfiguration: no certificate in the caFile setting\n");
    else
      ssl.setCaCertificates(ssl.caCertificates() + extra);
  }
  return ssl;
}

bool DataBaseInterface::Request(const QString& path, QJsonObject& reply, const QString& body) {
  QMutexLocker locker(&m_lock);
  if (m_host.isEmpty()) {
    std::printf("DataBaseInterface.cpp Request: no meeting host in UserInfo.ini\n");
    return false;
  }
  QNetworkRequest request(QUrl(BaseUrl() + path));
  request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (request.url().scheme() == "https") request.setSslConfiguration(SslConfiguration());

  ++m_active;
  // The reply belongs to this call alone: a request nested inside the wait has its own.
  QPointer<QNetworkReply> pending =
      body.isEmpty() ? m_manager->get(request) : m_manager->post(request, body.toUtf8());
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  connect(pending.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  timer.start(m_timeoutMs);
  if (pending && !pending->isFinished()) loop.exec();

  bool got = false;
  if (pending) {
    const bool finished = pending->isFinished();
    const QByteArray bytes = pending->readAll();
    if (!finished) pending->abort();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (finished && error.error == QJsonParseError::NoError && doc.isObject()) {
      reply = doc.object();
      got = true;
    } else if (!finished) {
      std::printf("DataBaseInterface.cpp Request: %s timed out\n", qPrintable(path.section('?', 0, 0)));
    } else if (pending->error() != QNetworkReply::NoError) {
      // The error text can carry the address with its query: only the error number is logged.
      std::printf("DataBaseInterface.cpp Request: %s failed: network error %d\n",
                  qPrintable(path.section('?', 0, 0)), static_cast<int>(pending->error()));
    } else {
      std::printf("DataBaseInterface.cpp Request: %s: the reply is not a JSON object\n",
                  qPrintable(path.section('?', 0, 0)));
    }
    pending->deleteLater();
  }
  if (--m_active == 0 && m_clearCache) {
    m_clearCache = false;
    m_manager->clearConnectionCache();
  }
  return got;
}
