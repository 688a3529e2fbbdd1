// People's text (names, titles, messages that came from the server) is shown as it was typed:
// never read as markup, so that a name like "<b>x</b>" or "<font size=7>" stays those characters.
#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace corvane {

inline void SetPlainText(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

// Tool tips always guess the format: the text goes as an escaped paragraph.
inline QString PlainToolTip(const QString& text) {
  return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace corvane
