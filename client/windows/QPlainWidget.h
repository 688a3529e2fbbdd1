// Base of the plain panels: a QWidget that paints the background and border its style sheet
// gives it, with window opacity 0.99.
#pragma once

#include <QWidget>

class QPlainWidget : public QWidget {
  Q_OBJECT
 public:
  explicit QPlainWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~QPlainWidget() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
