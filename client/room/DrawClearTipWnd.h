// The small modal question asked before every annotation stroke is erased: "擦除" accepts, "取消",
// Escape or any other way of closing rejects.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

struct Ui_DrawClearTipWnd {
  QLabel* label_info = nullptr;
  QPushButton* pushButton_ok = nullptr;
  QPushButton* pushButton_cancel = nullptr;
};

class DrawClearTipWnd : public QDialog {
  Q_OBJECT
 public:
  explicit DrawClearTipWnd(QWidget* parent = nullptr);
  ~DrawClearTipWnd() override;
  const Ui_DrawClearTipWnd& GetUi() const { return ui; }

 private:
  Ui_DrawClearTipWnd ui;
};
