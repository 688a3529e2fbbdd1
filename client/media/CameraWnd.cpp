/*
 * Builds the meeting client's camera windows: a small always-on-top panel that shows the camera in
 * use, and a dialog that lets the user pick one of several. RefreshCameraList asks the camera
 * library for the attached devices, keeps their names and adds a row widget just for the index
 * that m_selectedIndex reports. The dialog works apart from the panel: it is given its names when
 * constructed and hands back a row number once it is accepted. The panel and its rows share one
 * set of design sizes, passed through ScreenScale, so their measures must be changed together.
 */
#include "CameraWnd.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Lensor.h"
#include "PlainText.h"
#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

// The row is 146 x 37 design units, the same as the size hint RefreshCameraList gives its list
// item; change both together or the row is clipped or leaves a gap.
ListCameraItemWnd::ListCameraItemWnd(const QString&, const QString& strName, const QPixmap&, QWidget* parent)
    : QWidget(parent) {
  const ScreenScale s = ScreenScale::Primary(ScreenScale::kLarger);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  resize(s.X(146), s.X(37));
  setStyleSheet("background-color:#FFFFFF;");
  frame = new QFrame(this);
  frame->setObjectName("frame");
  frame->setGeometry(0, 0, s.X(146), s.X(37));
  frame->setStyleSheet("#frame{border:0px solid rgb(245,245,245)}");
  label_name = new QLabel(frame);
  label_name->setObjectName("label_name");
  label_name->setGeometry(s.X(9), 0, s.X(90), s.X(30));
  label_name->setStyleSheet(
      Css("QLabel").Font(s.X(16)).Add("font-weight:400;background:transparent;").Color("rgba(30, 71, 106,1)"));
  // Device names are often longer than the row: cut with an ellipsis, the whole name as tip.
  label_name->ensurePolished();
  // Needs the geometry and style sheet set above: the cut is made at the label's width, and the
  // metrics match the drawn font only once the label is polished.
  corvane::SetPlainText(label_name, label_name->fontMetrics().elidedText(strName, Qt::ElideRight, label_name->width()));
  label_name->setToolTip(corvane::PlainToolTip(strName));
  radioButton = new QRadioButton(frame);
  // Only the camera icon shows the state; the round indicator stays hidden.
  radioButton->setStyleSheet(
      "QRadioButton{spacing:0px;} QRadioButton::indicator{width:0px;height:0px;border:0px;}");
  radioButton->setObjectName("radioButton");
  radioButton->setGeometry(s.X(100), s.X(5), s.X(45), s.X(19));
  radioButton->setIconSize(QSize(s.X(19), s.X(19)));
  // The style draws a radio button's icon in its off state only: the picture follows the state.
  auto showState = [this](bool on) {
    radioButton->setIcon(QIcon(on ? ":/main/UI/UIImages/main/camera_select.png"
                                  : ":/main/UI/UIImages/main/camera_select_no.png"));
  };
  // Connected before setChecked so that the first change is caught too. The direct showState call
  // sets the starting icon without depending on that signal.
  connect(radioButton, &QRadioButton::toggled, this, showState);
  radioButton->setChecked(true);
  showState(true);
}

// Packs four boolean roles into one number, the lowest role in the highest bit, so an earlier role
// outweighs all later ones together. With UserRole and UserRole + 2 true the weight is 8 + 2 = 10,
// while the three later roles without UserRole give only 4 + 2 + 1 = 7. A role that was never set
// reads as false.
int SortCameraListWidgetItem::Weight(const QListWidgetItem& item) {
  int weight = 0;
  for (int r = Qt::UserRole; r <= Qt::UserRole + 3; ++r)
    if (item.data(r).toBool()) weight += 1 << (Qt::UserRole + 3 - r);
  return weight;
}

// Lighter items come first in an ascending sort, so a descending sort is needed to put the
// heaviest on top. Equal weights fall back to Qt's comparison of the item texts.
bool SortCameraListWidgetItem::operator<(const QListWidgetItem& other) const {
  const int mine = Weight(*this), theirs = Weight(other);
  if (mine == theirs) return QListWidgetItem::operator<(other);
  return mine < theirs;
}

CameraWnd::CameraWnd(QWidget* parent) : QPlainWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  // Lets the corners cut off by the 10px radius show what lies behind the window instead of a
  // filled rectangle.
  setAttribute(Qt::WA_TranslucentBackground);
  // Device-interface notifications need no registration here: camera arrival and removal reach
  // the camera pipeline through the camera library's device monitor.
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  // The scale is kept in a member because RefreshCameraList later sizes its rows with it.
  const ScreenScale& s = m_scale;
  // The height is the title bar's 32 plus the list's 150.
  resize(s.X(146), s.X(182));
  widget = new QWidget(this);
  widget->setObjectName("widget");
  widget->setGeometry(-1, 0, s.X(146), s.X(32));
  widget->setStyleSheet(
      "QWidget{ background-color:#c4c4c4;  border-top-left-radius :10px;border-top-right-radius:10px;"
      "border-bottom-left-radius:0px;border-bottom-right-radius:0px}");
  label_title = new QLabel(QString::fromUtf8("摄像头设置"), widget);
  label_title->setObjectName("label_title");
  label_title->setGeometry(s.X(14), s.X(3), s.X(130), s.X(26));
  label_title->setStyleSheet(Css("QLabel").Font(s.FontX(16)).Color("#484848"));
  listWidget = new QListWidget(this);
  listWidget->setObjectName("listWidget");
  listWidget->setGeometry(0, s.X(32), s.X(146), s.X(150));
  listWidget->setStyleSheet("QListView::item:selected{color:black;background-color:transparent;}");
  listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // This sheet also reaches the child widgets, but where rules conflict a child's own sheet wins,
  // so the title bar stays grey.
  setStyleSheet("QWidget{ background-color:#ffffff;  border-radius:10px}");
  setWindowOpacity(0.99);
}

CameraWnd::~CameraWnd() = default;

void CameraWnd::RefreshCameraList() {
  m_names.clear();
  // Without a callback the index is -1, which matches no camera: the names are still collected,
  // but no row is added.
  const int selected = m_selectedIndex ? m_selectedIndex() : -1;
  const std::vector<CameraInfo> cameras = CameraInfo::availableCameras();
  for (int i = 0; i < static_cast<int>(cameras.size()); ++i) {
    // Device names are UTF-8 on this platform.
    const QString name = QString::fromStdString(cameras[i].deviceName());
    // Appended before the selection test, so m_names holds every camera and its positions equal
    // the indexes of availableCameras.
    m_names.append(name);
    if (i != selected) continue;
    auto* item = new SortCameraListWidgetItem(nullptr);
    item->setSizeHint(QSize(m_scale.X(146), m_scale.X(37)));
    // The item must be in the list before setItemWidget can attach a row to it. The list then owns
    // both the item and the row.
    listWidget->addItem(item);
    auto* row = new ListCameraItemWnd(QString::number(i + 1), name,
                                      QPixmap(":/main/UI/UIImages/VideoMenu/icon_vedio_on_select.png"));
    listWidget->setItemWidget(item, row);
  }
}

CameraDeviceTipWnd::CameraDeviceTipWnd(const QStringList& names, QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog);
  resize(280, 220);
  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setSpacing(14);
  verticalLayout->setContentsMargins(0, 0, 0, 22);
  label_info = new QLabel(QString::fromUtf8("检测到多个摄像设备，请选择"), this);
  label_info->setObjectName("label_info");
  label_info->setMinimumHeight(30);
  label_info->setAlignment(Qt::AlignCenter);
  verticalLayout->addWidget(label_info);
  auto* verticalLayout_2 = new QVBoxLayout();
  verticalLayout_2->setSpacing(22);
  verticalLayout_2->setContentsMargins(14, 0, 18, 0);
  listWidget = new QListWidget(this);
  listWidget->setObjectName("listWidget");
  // Items keep the order of names, so a row number is also an index into that list.
  listWidget->addItems(names);
  verticalLayout_2->addWidget(listWidget);
  verticalLayout->addLayout(verticalLayout_2, 1);
  auto* horizontalLayout = new QHBoxLayout();
  pushButton_confirm = new QPushButton(QString::fromUtf8("确定"), this);
  pushButton_confirm->setObjectName("pushButton_confirm");
  pushButton_confirm->setFixedSize(200, 34);
  horizontalLayout->addWidget(pushButton_confirm);
  verticalLayout->addLayout(horizontalLayout);
  setStyleSheet(
      "QDialog{background-color:#ffffff;}"
      "QLabel#label_info{font-size:14px;color:#999999;background:transparent;}"
      "QPushButton#pushButton_confirm{background-color:#67b7f4;font-size:14px;color:#ffffff;border:none;}"
      "QPushButton#pushButton_confirm:hover{background-color:#4aa0e2;}"
      "QListWidget{font-size:18px;border:none;outline:none;background:#ffffff;}"
      "QListWidget::item{height:36px;}"
      "QListWidget::item:hover{background-color:#d2d2d2;color:#666666;}"
      "QScrollBar:vertical{width:6px;background:transparent;}"
      "QScrollBar:horizontal{height:6px;background:transparent;}");
  connect(listWidget, &QListWidget::itemDoubleClicked, this, &CameraDeviceTipWnd::onListItemDoubleClicked);
  // Confirming accepts the dialog even when no row is chosen.
  connect(pushButton_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns -1 when there is no current row, so check the result before using it as an index.
int CameraDeviceTipWnd::GetCurrentRow() const {
  return listWidget->currentRow();
}

void CameraDeviceTipWnd::onListItemDoubleClicked(QListWidgetItem*) {
  accept();
}
