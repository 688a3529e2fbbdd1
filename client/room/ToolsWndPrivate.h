// What the tool bar's source files share: the icon folder and the calls by name on companions.
// GUI thread, as the tool bar itself.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <cstdio>

namespace toolswnd_detail {

// An icon of the tool bar's menu folder.
inline QString MenuFile(const char* name) {
  return QStringLiteral(":/main/UI/UIImages/VideoMenu/") + QString::fromLatin1(name);
}

// A slot reached by name on a companion that may not offer it: a missing slot is logged once per
// call and otherwise ignored.
template <typename... Args>
void Invoke(QObject* target, const char* slot, Args... args) {
  if (target == nullptr) return;
  if (!QMetaObject::invokeMethod(target, slot, Qt::AutoConnection, args...))
    std::printf("ToolsWndPrivate.h Invoke: %s has no slot %s\n", target->metaObject()->className(), slot);
}

}  // namespace toolswnd_detail
