// Typing into a widget as a person does: Latin characters as key presses, other characters (CJK)
// as the input method's committed text.
#pragma once

#include <QApplication>
#include <QInputMethodEvent>
#include <QString>
#include <QTest>

namespace corvane::testing {

inline void TypeText(QWidget* w, const QString& text) {
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.unicode() < 0x80) {
      QTest::keyClick(w, c.toLatin1());
      continue;
    }
    const int units = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QInputMethodEvent commit;
    commit.setCommitString(text.mid(i, units));
    QApplication::sendEvent(w, &commit);
    i += units - 1;
  }
}

}  // namespace corvane::testing
