// Protection of the saved password in "UserInfo.ini": encrypted (XSalsa20-Poly1305, libsodium)
// under a random per-user key kept in a 0600 file of the data folder. A protected value reads
// "enc1:" followed by Base64 of nonce and ciphertext; any other value is taken as the plain
// text an earlier installation stored.
#pragma once

#include <QString>

class PasswordProtector {
 public:
  // The key file; the default is "UserInfo.key" in the data folder.
  explicit PasswordProtector(QString keyPath = QString());

  // The stored form of `plain`; empty when no key can be had (then nothing should be stored).
  QString Protect(const QString& plain) const;
  // The password of a stored value. A protected value that does not decrypt under this key
  // (another user's file, a damaged value) gives an empty text and *ok false.
  QString Unprotect(const QString& stored, bool* ok = nullptr) const;
  static bool IsProtected(const QString& stored);

 private:
  // Reads the key, creating it when missing. False when the file is unusable (wrong size,
  // readable by others, owned by someone else).
  bool LoadKey(unsigned char* key, bool create) const;
  QString m_keyPath;
};
