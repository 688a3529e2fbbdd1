// The form shared by the message box and the exit confirmation box: a white panel with a drop
// shadow, a title strip with a close button, a message and two buttons, laid out for a 460 x 280
// design box and scaled per axis.
#pragma once

#include <QDialog>

#include "ScreenScale.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace corvane::ui {

struct MessageBoxForm {
  QVBoxLayout* verticalLayout = nullptr;
  QWidget* widget = nullptr;
  QLabel* label_tip = nullptr;
  QPushButton* pushButton_ok = nullptr;
  QPushButton* pushButton_cancel = nullptr;
  QWidget* widgetline = nullptr;
  QPushButton* button_Close = nullptr;
  QLabel* label_title = nullptr;  // only when asked for

  // Builds the form on `box` (named `objectName`) with the message label at `tipGeometry`
  // (design units) and styles it for `scale`.
  void Setup(QDialog* box, const char* objectName, const QRect& tipGeometry, bool withTitle,
             const ScreenScale& scale);
  static QString OkStyle(const char* background, const ScreenScale& scale);
};

// Frameless, stay-on-top tool window look of the boxes.
void ApplyBoxWindowLook(QDialog* box);

// A single-shot timer child of `box`.
QTimer* MakeSingleShot(QDialog* box);

}  // namespace corvane::ui
