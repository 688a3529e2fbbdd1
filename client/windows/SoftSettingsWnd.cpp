/*
 * Lays out the options dialog in code and keeps its state in the three check boxes alone. The
 * owner sets them before the run and reads them afterwards; the class neither loads nor stores
 * anything. A cancelled run leaves the user's changes in the boxes, so an instance that is run
 * again needs its values set first.
 */
#include "SoftSettingsWnd.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SoftSettingsWnd::SoftSettingsWnd(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint) {
  setObjectName("SoftSettingsWnd");
  setWindowTitle("SoftSettingsWnd");
  // Sizes here are plain pixels; this dialog does not use ScreenScale.
  resize(280, 221);
  // The # selectors match object names, so the names set below and these rules must change
  // together. The first rule's font size reaches the child widgets too.
  setStyleSheet(
      "QWidget{font-size:14px;}"
      "QWidget#SoftSettingsWnd{background:#dddddd;}"
      "QWidget#widget_title{background:#f0f0f0;}"
      "QCheckBox{color:#666666;spacing:14px;}"
      "QLabel#label_title{color:#666666;}"
      "QPushButton#pushButton_save{color:#ffffff;background:#00ce9b;}"
      "QPushButton#pushButton_save:hover{background:#00b989;}");
  // Has Qt fill the dialog with its style-sheet background, here #dddddd.
  setAttribute(Qt::WA_StyledBackground);

  auto* verticalLayout_2 = new QVBoxLayout(this);
  verticalLayout_2->setObjectName("verticalLayout_2");
  verticalLayout_2->setSpacing(0);
  verticalLayout_2->setContentsMargins(0, 0, 0, 0);

  // The frameless window has no system title bar, so this strip supplies the title and the close
  // button.
  widget_title = new QWidget(this);
  widget_title->setObjectName("widget_title");
  widget_title->setAttribute(Qt::WA_StyledBackground);
  auto* horizontalLayout = new QHBoxLayout(widget_title);
  horizontalLayout->setObjectName("horizontalLayout");
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(14, 8, 14, 8);
  label_title = new QLabel(QString::fromUtf8("软件设置 "), widget_title);
  label_title->setObjectName("label_title");
  horizontalLayout->addWidget(label_title);
  // The expanding spacer pushes the close button to the right edge.
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  pushButton_close = new QPushButton(widget_title);
  pushButton_close->setObjectName("pushButton_close");
  pushButton_close->setFixedSize(14, 14);
  pushButton_close->setIcon(QIcon(":/Login/UI/UIImages/logger_Close.png"));
  pushButton_close->setIconSize(QSize(14, 14));
  pushButton_close->setFlat(true);
  horizontalLayout->addWidget(pushButton_close);

  verticalWidget = new QWidget(this);
  verticalWidget->setObjectName("verticalWidget");
  auto* verticalLayout = new QVBoxLayout(verticalWidget);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  auto* verticalLayout_4 = new QVBoxLayout();
  verticalLayout_4->setObjectName("verticalLayout_4");
  verticalLayout_4->setSpacing(14);
  verticalLayout_4->setContentsMargins(82, 22, verticalLayout_4->contentsMargins().right(), 18);
  checkBox_auto_launch = new QCheckBox(QString::fromUtf8("开机自动启动"), verticalWidget);
  checkBox_auto_launch->setObjectName("checkBox_auto_launch");
  checkBox_auto_login = new QCheckBox(QString::fromUtf8("自动登录"), verticalWidget);
  checkBox_auto_login->setObjectName("checkBox_auto_login");
  checkBox_auto_update = new QCheckBox(QString::fromUtf8("自动更新版本"), verticalWidget);
  checkBox_auto_update->setObjectName("checkBox_auto_update");
  verticalLayout_4->addWidget(checkBox_auto_launch);
  verticalLayout_4->addWidget(checkBox_auto_login);
  verticalLayout_4->addWidget(checkBox_auto_update);
  // Stretch 1 against 0 gives the spare height to the check boxes, which keeps the save button at
  // the bottom of the block.
  verticalLayout->addLayout(verticalLayout_4, 1);
  auto* horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName("horizontalLayout_2");
  horizontalLayout_2->setSpacing(0);
  QMargins m = horizontalLayout_2->contentsMargins();
  // The side margins and the fixed button fill the dialog's width exactly: 40 + 200 + 40 = 280.
  horizontalLayout_2->setContentsMargins(40, m.top(), 40, 20);
  pushButton_save = new QPushButton(QString::fromUtf8("保存设置并关闭"), verticalWidget);
  pushButton_save->setObjectName("pushButton_save");
  pushButton_save->setFixedSize(200, 34);
  horizontalLayout_2->addWidget(pushButton_save);
  verticalLayout->addLayout(horizontalLayout_2, 0);

  verticalLayout_2->addWidget(widget_title, 0);
  verticalLayout_2->addWidget(verticalWidget, 17);
  auto* verticalLayout_3 = new QVBoxLayout();
  verticalLayout_3->setObjectName("verticalLayout_3");
  verticalLayout_3->setSpacing(0);
  verticalLayout_2->addLayout(verticalLayout_3, 39);

  // accept and reject hide the dialog without deleting it, so the boxes can still be read after
  // exec.
  connect(pushButton_save, &QPushButton::clicked, this, &QDialog::accept);
  connect(pushButton_close, &QPushButton::clicked, this, &QDialog::reject);
}

SoftSettingsWnd::~SoftSettingsWnd() = default;

void SoftSettingsWnd::SetAutoLaunch(bool bChecked) {
  checkBox_auto_launch->setChecked(bChecked);
}
bool SoftSettingsWnd::IsAutoLaunch() const {
  return checkBox_auto_launch->isChecked();
}
void SoftSettingsWnd::SetAutoLogin(bool bChecked) {
  checkBox_auto_login->setChecked(bChecked);
}
bool SoftSettingsWnd::IsAutoLogin() const {
  return checkBox_auto_login->isChecked();
}
// Works on the auto-update box, whatever the name suggests; IsRenfal reads the same box.
void SoftSettingsWnd::SetRenfal(bool bChecked) {
  checkBox_auto_update->setChecked(bChecked);
}
bool SoftSettingsWnd::IsRenfal() const {
  return checkBox_auto_update->isChecked();
}
