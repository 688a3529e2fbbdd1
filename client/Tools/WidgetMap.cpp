/*
 * Turns the visible widgets into text, one line for each named widget, and writes that text to a
 * file five times a second. WidgetMapText starts a recursive walk at each visible top-level
 * window, and the walk asks a helper for the text the widget shows. A timer owned by the
 * application object encodes the result as UTF-8 and puts it in place through a temporary file
 * next to the target.
 */
#include "WidgetMap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace corvane {
namespace {

// A list gives its number of rows, not their texts; a widget of another kind gives an empty text.
QString TextOf(QWidget* w) {
  QString text;
  if (auto* label = qobject_cast<QLabel*>(w))
    text = label->text();
  else if (auto* button = qobject_cast<QAbstractButton*>(w))
    text = button->text();
  else if (auto* edit = qobject_cast<QLineEdit*>(w))
    text = edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
  else if (auto* list = qobject_cast<QListWidget*>(w))
    text = QString::number(list->count());
  // Newlines and tabs separate the lines and fields of the map, so they must not survive inside a
  // text.
  text.replace('\n', "\\n").replace('\t', ' ');
  return text;
}

// A hidden widget ends the walk with its whole subtree; an unnamed one gets no line, but its
// children are still visited.
void Describe(QWidget* top, QWidget* w, QString& out) {
  if (!w->isVisible()) return;
  if (!w->objectName().isEmpty()) {
    const QPoint g = w->mapToGlobal(QPoint(0, 0));
    // The shown text is filled in last, so a "%1" inside a label is not taken for a marker.
    out += QString("%1/%2\t%3\t%4,%5,%6,%7\t%8\t%9\n")
               .arg(top->objectName(), w->objectName(), QString::fromLatin1(w->metaObject()->className()))
               .arg(g.x())
               .arg(g.y())
               .arg(w->width())
               .arg(w->height())
               .arg(w->isEnabled() ? 1 : 0)
               .arg(TextOf(w));
  }
  // Child windows are skipped, since topLevelWidgets() lists them already.
  for (QObject* child : w->children())
    if (auto* cw = qobject_cast<QWidget*>(child))
      if (!cw->isWindow()) Describe(top, cw, out);
}

}  // namespace

QString WidgetMapText() {
  QString out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (top->objectName().isEmpty()) top->setObjectName(QString::fromLatin1(top->metaObject()->className()));
    Describe(top, top, out);
  }
  return out;
}

void StartWidgetMap() {
  const QString path = qEnvironmentVariable("CORVANE_WIDGET_MAP");
  if (path.isEmpty()) return;
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [path]() {
    const QByteArray text = WidgetMapText().toUtf8();
    QFile tmp(path + ".tmp");
    // On failure the old map stays and the next tick tries again.
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    tmp.write(text);
    tmp.close();
    // rename(2) replaces the old map in one step: a reader never finds the file missing (which
    // QFile::remove followed by QFile::rename would let it see).
    std::rename(QFile::encodeName(path + ".tmp").constData(), QFile::encodeName(path).constData());
  });
  timer->start(200);
}

}  // namespace corvane
