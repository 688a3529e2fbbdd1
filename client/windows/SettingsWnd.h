// The sharing settings panel: pen and eraser widths (a spin box and a slider coupled both ways,
// with a preview dot), the pen colour, the desktop-audio switch and two eraser options. Every
// change is reported as a signal; the presenter stores it.
#pragma once

#include "QPlainWidget.h"
#include "ScreenScale.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

class SettingsWnd : public QPlainWidget {
  Q_OBJECT
 public:
  explicit SettingsWnd(QWidget* parent = nullptr);
  ~SettingsWnd() override;

  void SetDesktopAudioCapture(bool bChecked);
  void SetDrawMidClear(bool bChecked);
  void SetDrawClearConfirm(bool bChecked);

 signals:
  void drawPenWidthChanged(int nWidth);
  void drawEraserWidthChanged(int nWidth);
  void drawPenColorChanged(int nIndex);
  void desktopAudioCaptureChecked(bool bChecked);
  void drawMidClearChecked(bool bChecked);
  void drawClearConfirmChecked(bool bChecked);

 public slots:
  void onPenWidthChanged(int nWidth);
  void onEraserWidthChanged(int nWidth);
  void onPenColorChanged(int nIndex);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetupUi(const corvane::ui::ScreenScale& s);

  QButtonGroup* m_pColorGroup = nullptr;
  QLabel* label_pen_width = nullptr;
  QSpinBox* spinBox_pen_width = nullptr;
  QSlider* horizontalSlider_pen_width = nullptr;
  QLabel* label_pen_width_preview = nullptr;
  QLabel* label_eraser_width = nullptr;
  QSpinBox* spinBox_eraser_width = nullptr;
  QSlider* horizontalSlider_eraser_width = nullptr;
  QLabel* label_eraser_width_preview = nullptr;
  QLabel* label_pen_color = nullptr;
  QLabel* label_color_selected = nullptr;
  QPushButton* pushButton_color[9] = {};
  QLabel* label_desktop = nullptr;
  QCheckBox* checkBox_audio_capture_on = nullptr;
  QLabel* label_eraser = nullptr;
  QCheckBox* checkBox_clear_midbtn = nullptr;
  QCheckBox* checkBox_clear_confirm = nullptr;
};
