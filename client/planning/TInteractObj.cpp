#include "TInteractObj.h"

TInteractObj::TInteractObj(QObject* parent) : QObject(parent) {}

TInteractObj::~TInteractObj() {
  // The page may have written a password here: do not leave it in freed memory.
  m_strPassword.fill(QChar('\0'));
}

void TInteractObj::sendMessage(bool bFresh) {
  emit SigReceivedMessFromJS(bFresh);
}
