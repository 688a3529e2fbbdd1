#include "PasswordProtector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdio>

#include "corvane/datadir.h"

namespace {
const char kPrefix[] = "enc1:";
}

PasswordProtector::PasswordProtector(QString keyPath) : m_keyPath(std::move(keyPath)) {
  if (m_keyPath.isEmpty()) m_keyPath = QString::fromStdString(corvane::DataPath("UserInfo.key"));
}

bool PasswordProtector::IsProtected(const QString& stored) {
  return stored.startsWith(kPrefix);
}

bool PasswordProtector::LoadKey(unsigned char* key, bool create) const {
  if (sodium_init() < 0) return false;
  const QByteArray path = m_keyPath.toLocal8Bit();
  int fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (!create) return false;
    fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      std::printf("PasswordProtector.cpp LoadKey: cannot create the key file\n");
      return false;
    }
    crypto_secretbox_keygen(key);
    const bool ok = write(fd, key, crypto_secretbox_KEYBYTES) == crypto_secretbox_KEYBYTES;
    close(fd);
    return ok;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0 &&
            st.st_size == crypto_secretbox_KEYBYTES;
  ok = ok && read(fd, key, crypto_secretbox_KEYBYTES) == crypto_secretbox_KEYBYTES;
  close(fd);
  if (!ok) std::printf("PasswordProtector.cpp LoadKey: the key file is not usable\n");
  return ok;
}

QString PasswordProtector::Protect(const QString& plain) const {
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!LoadKey(key, true)) return QString();
  const QByteArray message = plain.toUtf8();
  QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(message.constData()),
                        static_cast<unsigned long long>(message.size()), nonce, key);
  sodium_memzero(key, sizeof key);
  return QString(kPrefix) + QString::fromLatin1(box.toBase64());
}

QString PasswordProtector::Unprotect(const QString& stored, bool* ok) const {
  if (ok) *ok = true;
  if (!IsProtected(stored)) return stored;  // plain text from an earlier installation
  if (ok) *ok = false;
  const QByteArray box = QByteArray::fromBase64(stored.mid(int(sizeof kPrefix) - 1).toLatin1());
  if (box.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) return QString();
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!LoadKey(key, false)) return QString();
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
  const int cipher_len = box.size() - int(crypto_secretbox_NONCEBYTES);
  QByteArray plain(cipher_len - int(crypto_secretbox_MACBYTES), '\0');
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                            nonce + crypto_secretbox_NONCEBYTES,
                                            static_cast<unsigned long long>(cipher_len), nonce, key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) return QString();
  if (ok) *ok = true;
  return QString::fromUtf8(plain);
}
