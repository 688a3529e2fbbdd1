// A line edit that reports left-button presses and focus changes.
#pragma once

#include <QLineEdit>

class QMyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit QMyEdit(QWidget* parent = nullptr);

 signals:
  void LineEditClicked();
  void focussed(bool hasFocus);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};
