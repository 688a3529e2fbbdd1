// The pen properties strip shown above the share panel while annotating: the pen kind shows a width
// slider with a round preview and five colour buttons, the eraser kind a size slider with its
// preview. Each width lives in a hidden spin box (range 2 to 12) tied both ways to its slider; every
// change of a value, from the slider or from outside, is reported once.
#pragma once

#include <QStringList>

#include "QPlainWidget.h"
#include "ScreenScale.h"

class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;
class SettingsWnd;

// The form's widgets, in form order.
struct Ui_PropertysWnd {
  QWidget* widget_func = nullptr;
  QFrame* frame = nullptr;
  QWidget* layoutWidget = nullptr;
  QHBoxLayout* horizontalLayout_5 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_pen_size = nullptr;
  QSpinBox* spinBox_pen_width = nullptr;
  QLabel* label_pen_width = nullptr;
  QSlider* horizontalSlider_pen_width = nullptr;
  QLabel* label_pen_width_preview = nullptr;
  QWidget* layoutWidget1 = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QLabel* label_2 = nullptr;
  QLabel* label_color_selected = nullptr;
  QPushButton* pushButton_color_0 = nullptr;
  QPushButton* pushButton_color_1 = nullptr;
  QPushButton* pushButton_color_2 = nullptr;
  QPushButton* pushButton_color_3 = nullptr;
  QPushButton* pushButton_color_4 = nullptr;
  QPushButton* pushButton_color_5 = nullptr;
  QPushButton* pushButton_color_6 = nullptr;
  QPushButton* pushButton_color_7 = nullptr;
  QPushButton* pushButton_color_8 = nullptr;
  QWidget* layoutWidget2 = nullptr;
  QHBoxLayout* horizontalLayout_6 = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QHBoxLayout* horizontalLayout_4 = nullptr;
  QLabel* label_eraser_size = nullptr;
  QSpinBox* spinBox_eraser_width = nullptr;
  QLabel* label_eraser_width = nullptr;
  QSlider* horizontalSlider_eraser_width = nullptr;
  QLabel* label_eraser_width_preview = nullptr;
};

class PropertysWnd : public QPlainWidget {
  Q_OBJECT
 public:
  explicit PropertysWnd(QWidget* parent = nullptr);
  ~PropertysWnd() override;

  void SetSettingsWnd(SettingsWnd* wnd) { m_pSettingsWnd = wnd; }
  // Through the spin box: clamped to 2..12; reported (signal) only when the value changes.
  void SetPenWidth(int width);
  void SetEraserWidth(int width);
  // Checks the colour button `id` (0..4) without reporting it; other ids change nothing.
  void SetPenColor(int id);
  void InitColorButtons(QStringList colors) { m_colors = colors; }
  // 0 pen, 1 eraser; shown at the next show.
  void SetTab(int kind) { m_nTab = kind; }
  int GetTab() const { return m_nTab; }
  const Ui_PropertysWnd& GetUi() const { return ui; }

 signals:
  void drawPenWidthChanged(int width);
  void drawEraserWidthChanged(int width);
  void drawPenColorChanged(int id);

 public slots:
  void onPenWidthChanged(int width);
  void onEraserWidthChanged(int width);
  void onPenColorChanged(int id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void SetupUi();
  QPushButton* ColorButton(int id) const;

  corvane::ui::ScreenScale m_scale;  // kLarger
  Ui_PropertysWnd ui;
  SettingsWnd* m_pSettingsWnd = nullptr;
  QButtonGroup* m_pColorGroup = nullptr;
  int m_nTab = 1;
  QStringList m_colors;
};
