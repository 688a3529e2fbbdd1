/*
 * Builds the frameless question box in code and leaves the answer to QDialog: the two buttons are
 * wired straight to accept() and reject(), so the caller reads the choice from the dialog's
 * result.
 */
#include "DrawClearTipWnd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DrawClearTipWnd::DrawClearTipWnd(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("DrawClearTipWnd");
  setWindowTitle("DrawClearTipWnd");
  resize(282, 152);
  // The selectors go by object name, so the names set on the dialog, the label and the two buttons
  // must keep these exact strings or the colours are lost.
  setStyleSheet(
      "#DrawClearTipWnd{background-color:#f0f0f0;}"
      "#label_info{font-size:16px;color:#666666;background:transparent;}"
      "QPushButton{font-size:14px;color:#ffffff;border:none;}"
      "#pushButton_ok{background-color:#d65844;}"
      "#pushButton_ok:hover{background-color:#ce4732;}"
      "#pushButton_cancel{background-color:#999999;}"
      "#pushButton_cancel:hover{background-color:#8c8c8c;}");

  auto* column = new QVBoxLayout(this);
  column->setObjectName("verticalLayout");
  // The sizes are plain pixels that just fit: 282 less two margins of 36 leaves 210 for two
  // buttons of 100 and a gap of 8; 152 less 76 of margins, 24 of spacing and 34 of button leaves
  // 18 for the text.
  column->setSpacing(24);
  column->setContentsMargins(36, 38, 36, 38);
  ui.label_info = new QLabel(QString::fromUtf8("确定要擦除全部笔迹吗？"), this);
  ui.label_info->setObjectName("label_info");
  ui.label_info->setAlignment(Qt::AlignCenter);
  column->addWidget(ui.label_info, 1);
  auto* buttons = new QHBoxLayout();
  buttons->setObjectName("horizontalLayout");
  buttons->setSpacing(8);
  ui.pushButton_ok = new QPushButton(QString::fromUtf8("擦除"), this);
  ui.pushButton_ok->setObjectName("pushButton_ok");
  ui.pushButton_ok->setMinimumSize(100, 34);
  ui.pushButton_ok->setMaximumSize(100, 34);
  ui.pushButton_cancel = new QPushButton(QString::fromUtf8("取消"), this);
  ui.pushButton_cancel->setObjectName("pushButton_cancel");
  ui.pushButton_cancel->setMinimumSize(100, 34);
  ui.pushButton_cancel->setMaximumSize(100, 34);
  buttons->addWidget(ui.pushButton_ok);
  buttons->addWidget(ui.pushButton_cancel);
  column->addLayout(buttons);

  connect(ui.pushButton_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui.pushButton_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

DrawClearTipWnd::~DrawClearTipWnd() = default;
