// The form shared by the message box and the exit confirmation box: a white panel with a drop
// shadow, a title strip with a close button, a message and two buttons, laid out for a 460 x 280
// design box and scaled per axis.
#pragma once

#include <QColor>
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

// A drop shadow without offset on `target`, owned by `owner`.
void AddDropShadow(QWidget* target, QObject* owner, const QColor& colour, qreal blurRadius);

// A single-shot timer child of `box`.
QTimer* MakeSingleShot(QDialog* box);

// What the message box and the exit box share: the form, the scale (per axis), the 3000 ms
// auto-accept armed at construction, and the time-out of one run.
class MessageBoxBase : public QDialog {
 public:
  void StartTimer();
  void StopTimer();
  const MessageBoxForm& form() const { return m_ui; }

 protected:
  enum class TimeoutEnds { kReject, kAccept };
  MessageBoxBase(QWidget* parent, const char* objectName, const QRect& tipGeometry, bool withTitle,
                 TimeoutEnds timeoutEnds);
  // Arms the time-out (when `nTimeout` > 0), centres the box, runs it modally and disarms the
  // time-out when the run ends, however it ended. Returns the result of the run.
  int RunCentred(int nTimeout);

  MessageBoxForm m_ui;
  ScreenScale m_scale;
  QTimer* m_pAutoAccept = nullptr;
  QTimer* m_pTimeout = nullptr;
};

}  // namespace corvane::ui
