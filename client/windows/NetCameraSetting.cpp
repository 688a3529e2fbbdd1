/*
 * Lets the user edit a list of network cameras, stored as an address and a remark joined by "|".
 * The constructor builds the dialog and loads the stored items into rows; from then on edits live
 * in the rows' fields until Save. A row's number is its list position plus one and travels with
 * its delete signal, so the rows are renumbered after a removal. Save checks the rows first and
 * writes to the settings once they pass, while Close and Cancel just hide the dialog.
 */
#include "NetCameraSetting.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "MessageBoxForm.h"

#include "MessageTipWnd.h"
#include "SettingsModel.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// Scales the picture to a square of `iconSize`, whatever its own proportions. Passing 0 for both
// `w` and `h` leaves the button's size to the caller. The caption is cleared, so a button that
// needs one must get it after this call.
void SetButtonIcon(QPushButton* button, const char* picture, int w, int h, int iconSize) {
  button->setIcon(
      QIcon(QPixmap(picture).scaled(iconSize, iconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  button->setText(QString());
  if (w > 0 || h > 0) button->setFixedSize(w, h);
  button->setIconSize(QSize(iconSize, iconSize));
}

// The border is switched off because QLabel is a QFrame: a "QFrame{border...}" sheet on a
// surrounding frame would otherwise draw its line around the label too.
QString LabelStyle(const ScreenScale& s, int font, const char* colour) {
  return Css("QLabel").Add("border:0px;").Font(s.X(font)).Color(QString::fromLatin1(colour));
}

}  // namespace

CameraListItemWnd::CameraListItemWnd(int nNumber, const QString& strUrl, const QString& strMark,
                                     QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint),
      m_scale(ScreenScale::Primary(ScreenScale::kLarger)),
      m_strUrl(strUrl),
      m_strMark(strMark),
      m_nNumber(nNumber) {
  const ScreenScale& s = m_scale;
  setObjectName("CameraListItemWnd");
  resize(s.X(515), s.X(48));
  setStyleSheet("background-color:#ffffff;");
  auto* frame = new QFrame(this);
  frame->setObjectName("frame");
  frame->setGeometry(10, 0, s.X(505), s.X(48));
  frame->setStyleSheet(QString("QFrame{border-bottom: %1px solid #DCDFE4;}").arg(ScreenScale::Num(s.Xf(1))));
  auto* layout = new QHBoxLayout(frame);
  layout->setObjectName("horizontalLayout");
  layout->setContentsMargins(0, s.X(8), s.X(10), s.X(8));
  layout->setSpacing(s.X(10));
  label_number = new QLabel(QString::number(nNumber), frame);
  label_number->setObjectName("label_number");
  label_number->setAlignment(Qt::AlignCenter);
  label_number->setStyleSheet(LabelStyle(s, 16, "#BFBFBF"));
  lineEdit_url = new QLineEdit(strUrl, frame);
  lineEdit_url->setObjectName("lineEdit_url");
  // The limits also apply to the text already in the field: a stored remark of twelve characters
  // is cut to ten here, and Save would write back the short form.
  lineEdit_url->setMaxLength(1024);
  lineEdit_mark = new QLineEdit(strMark, frame);
  lineEdit_mark->setObjectName("lineEdit_mark");
  lineEdit_mark->setMaxLength(10);
  // "|" separates the address from the remark in the stored item: it cannot be typed into either.
  auto* noBar = new QRegularExpressionValidator(QRegularExpression("[^|]*"), this);
  // Both fields share one validator, owned by the row. Its pattern accepts an empty text, so the
  // check for empty fields is left to onSaveClicked.
  for (QLineEdit* e : {lineEdit_url, lineEdit_mark}) {
    e->setFixedHeight(s.X(32));
    e->setValidator(noBar);
  }
  pushButton_delete = new QPushButton(frame);
  pushButton_delete->setObjectName("pushButton_delete");
  SetButtonIcon(pushButton_delete, ":/main/UI/UIImages/VideoMenu/delete_camera.png", s.X(24), s.X(24),
                s.X(24));
  layout->addWidget(label_number, 1);
  layout->addWidget(lineEdit_url, 6);
  layout->addWidget(lineEdit_mark, 3);
  layout->addWidget(pushButton_delete, 1);
  // Return pressed in a field must not trigger the row's delete button.
  pushButton_delete->setAutoDefault(false);
  connect(pushButton_delete, &QPushButton::clicked, this, &CameraListItemWnd::onDeleteClicked);
}

// Keeps the visible number and the one sent with the delete signal the same; the dialog calls it
// when rows above have gone.
void CameraListItemWnd::SetIndex(int nNumber) {
  m_nNumber = nNumber;
  label_number->setText(QString::number(nNumber));
}

// Reads the field at the moment of the call, so the caller gets what the user has typed so far.
QString CameraListItemWnd::GetUrl() {
  m_strUrl = lineEdit_url->text();
  return m_strUrl;
}

QString CameraListItemWnd::GetMark() {
  m_strMark = lineEdit_mark->text();
  return m_strMark;
}

// Sends the current number, counted from 1, and leaves the removal to the dialog that owns the
// list.
void CameraListItemWnd::onDeleteClicked(bool) {
  emit DeleteCameraItem(m_nNumber);
}

NetCameraSetting::NetCameraSetting(QWidget* parent)
    : UserDialog(parent),
      m_scale(ScreenScale::Primary(ScreenScale::kLarger)),
      m_pSettings(std::make_shared<SettingsModel>()) {
  const ScreenScale& s = m_scale;
  setObjectName("NetCameraSetting");
  setAttribute(Qt::WA_TranslucentBackground);
  resize(s.X(550), s.X(471));
  setStyleSheet("background-color:#ffffff;");
  auto* frame_main = new QFrame(this);
  frame_main->setObjectName("frame_main");
  // The frame leaves 5 units free on each side (5 + 540 + 5 = 550 and 5 + 461 + 5 = 471), which
  // gives the shadow room inside the window.
  frame_main->setGeometry(s.X(5), s.X(5), s.X(540), s.X(461));
  auto* verticalLayout_main = new QVBoxLayout(frame_main);
  verticalLayout_main->setObjectName("verticalLayout_main");
  verticalLayout_main->setContentsMargins(0, 0, 0, 0);
  verticalLayout_main->setSpacing(0);

  auto* frame_title = new QFrame(frame_main);
  frame_title->setObjectName("frame_title");
  frame_title->setFixedHeight(s.X(48));
  auto* titleLayout = new QHBoxLayout(frame_title);
  titleLayout->setContentsMargins(s.X(10), 0, 0, 0);
  auto* label_title = new QLabel(QString::fromUtf8("添加网络摄像头"), frame_title);
  label_title->setObjectName("label_title");
  label_title->setStyleSheet(LabelStyle(s, 16, "#000000"));
  titleLayout->addWidget(label_title);
  titleLayout->addStretch();
  pushButton_close = new QPushButton(frame_title);
  pushButton_close->setObjectName("pushButton_close");
  SetButtonIcon(pushButton_close, ":/main/UI/UIImages/VideoMenu/close.png", s.X(48), s.X(47), s.X(16));
  titleLayout->addWidget(pushButton_close);

  auto* frame_listheader = new QFrame(frame_main);
  frame_listheader->setObjectName("frame_listheader");
  frame_listheader->setFixedHeight(s.X(34));
  frame_listheader->setStyleSheet("QFrame{border: 0px solid #DCDFE4;background-color:#EAEAEA;}");
  auto* headerLayout = new QHBoxLayout(frame_listheader);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  // The number column gets one part and the two others four each, so it takes about a ninth of the
  // width.
  int stretch = 1;
  for (const char* text : {"序号", "摄像头网络地址", "备注"}) {
    auto* l = new QLabel(QString::fromUtf8(text), frame_listheader);
    l->setStyleSheet(LabelStyle(s, 14, "#000000"));
    l->setAlignment(Qt::AlignCenter);
    headerLayout->addWidget(l, stretch);
    stretch = 4;
  }

  // The list frame takes the height the fixed strips leave: 461 - 48 - 34 - 84 = 295 units. The
  // add strip uses 48 of them, so 247 remain for the list, room for five rows of 48 before it
  // scrolls.
  auto* frame_3 = new QFrame(frame_main);
  frame_3->setObjectName("frame_3");
  auto* listLayout = new QVBoxLayout(frame_3);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listWidget = new QListWidget(frame_3);
  listWidget->setObjectName("listWidget");
  listWidget->setFrameShape(QFrame::NoFrame);
  listWidget->setFocusPolicy(Qt::NoFocus);  // the rows' fields take the focus, not the list
  listWidget->setStyleSheet(
      "QListWidget { background:#ffffff;outline:none; } QListWidget::item:hover,QListWidget::Item:selected{ "
      "background-color:#ffffff;}");
  listLayout->addWidget(listWidget);
  auto* frame_add = new QFrame(frame_3);
  frame_add->setObjectName("frame_add");
  frame_add->setFixedHeight(s.X(48));
  auto* addLayout = new QHBoxLayout(frame_add);
  addLayout->setContentsMargins(s.X(76), s.X(8), s.X(68), s.X(8));
  addLayout->setSpacing(0);
  pushButton_add = new QPushButton(frame_add);
  pushButton_add->setObjectName("pushButton_add");
  SetButtonIcon(pushButton_add, ":/main/UI/UIImages/VideoMenu/add_camera.png", 0, 0, s.X(24));
  // Set after SetButtonIcon, which clears the caption.
  pushButton_add->setText(QString::fromUtf8("添加"));
  pushButton_add->setFixedHeight(s.X(32));
  const QString line = "border: " + ScreenScale::Num(s.Xf(1)) + "px solid #1E476A;";
  pushButton_add->setStyleSheet(Css("QPushButton").Add(line).Font(s.X(16)).Color("#1D6BAE"));
  addLayout->addWidget(pushButton_add);
  listLayout->addWidget(frame_add);

  auto* frame_bottom = new QFrame(frame_main);
  frame_bottom->setObjectName("frame_bottom");
  frame_bottom->setFixedHeight(s.X(84));
  frame_bottom->setStyleSheet(
      QString("QFrame{border-top: %1px solid #DCDFE4;}").arg(ScreenScale::Num(s.Xf(1))));
  auto* bottomLayout = new QHBoxLayout(frame_bottom);
  bottomLayout->setContentsMargins(s.X(68), s.X(12), s.X(68), s.X(12));
  bottomLayout->setSpacing(s.X(30));
  pushButton_cancel = new QPushButton(QString::fromUtf8("取消"), frame_bottom);
  pushButton_cancel->setObjectName("pushButton_cancel");
  pushButton_save = new QPushButton(QString::fromUtf8("保存"), frame_bottom);
  pushButton_save->setObjectName("pushButton_save");
  pushButton_cancel->setStyleSheet(Css("QPushButton").Add(line).Font(s.X(16)).Color("#1E476A"));
  pushButton_save->setStyleSheet(
      Css("QPushButton").Add(line).Font(s.X(16)).Color("#FFFFFF").Add("background-color:#1E476A;"));
  for (QPushButton* b : {pushButton_cancel, pushButton_save}) {
    b->setFixedHeight(s.X(60));
    bottomLayout->addWidget(b);
  }

  verticalLayout_main->addWidget(frame_title);
  verticalLayout_main->addWidget(frame_listheader);
  verticalLayout_main->addWidget(frame_3);
  verticalLayout_main->addWidget(frame_bottom);

  // The rows go into `listWidget`, so loading has to wait until the list has been created.
  LoadCameraList();
  corvane::ui::AddDropShadow(frame_main, this, Qt::black, 5 * s.fx());
  // Return in a row saves the list instead of closing the dialog unsaved.
  pushButton_close->setFocusPolicy(Qt::NoFocus);
  for (QPushButton* b : {pushButton_close, pushButton_add, pushButton_cancel})
    b->setAutoDefault(false);
  pushButton_save->setDefault(true);

  connect(pushButton_add, &QPushButton::clicked, this, &NetCameraSetting::onAddCameraClicked);
  connect(pushButton_close, &QPushButton::clicked, this, &NetCameraSetting::onCloseClicked);
  connect(pushButton_cancel, &QPushButton::clicked, this, &NetCameraSetting::onCloseClicked);
  connect(pushButton_save, &QPushButton::clicked, this, &NetCameraSetting::onSaveClicked);
}

NetCameraSetting::~NetCameraSetting() = default;

void NetCameraSetting::LoadCameraList() {
  const int count = m_pSettings->GetCameraCount();
  // Stored items beyond kMaxCameras get no row, and a later Save sets the count to the rows shown.
  for (int i = 0; i < count && i < kMaxCameras; ++i) {
    // "addr|Door" gives "addr" and "Door". An item without a bar yields an empty remark, because
    // value() returns an empty string past the end of the list; the user then has to fill it in
    // before Save succeeds.
    const QStringList parts = m_pSettings->GetCameraItem(i).split('|');
    AddCameraItem(i + 1, parts.value(0), parts.value(1));
  }
}

// A number above kMaxCameras is ignored without a message. The row is created without a parent and
// passes to the list with setItemWidget.
void NetCameraSetting::AddCameraItem(int nNumber, const QString& strUrl, const QString& strMark) {
  if (nNumber > kMaxCameras) return;
  auto* item = new QListWidgetItem;
  auto* row = new CameraListItemWnd(nNumber, strUrl, strMark);
  connect(row, &CameraListItemWnd::DeleteCameraItem, this, &NetCameraSetting::onDeleteCamera);
  // The list sizes an item by its hint and not by the widget placed on it, so the row's height
  // must be given here.
  item->setSizeHint(QSize(m_scale.X(510), m_scale.X(48)));
  // The item has to be in the list before a widget can be set on it.
  listWidget->addItem(item);
  listWidget->setItemWidget(item, row);
}

int NetCameraSetting::RowCount() const {
  return listWidget->count();
}

// Gives null for a position outside the list, so callers can pass one without checking it first.
CameraListItemWnd* NetCameraSetting::Row(int position) const {
  QListWidgetItem* item = listWidget->item(position);
  return item ? qobject_cast<CameraListItemWnd*>(listWidget->itemWidget(item)) : nullptr;
}

void NetCameraSetting::onAddCameraClicked(bool) {
  if (listWidget->count() >= kMaxCameras) return;
  // Count plus one keeps the numbers without gaps. The new row starts empty, and Save refuses the
  // list until both its fields are filled.
  AddCameraItem(listWidget->count() + 1, QString(), QString());
}

// With three rows, deleting number 2 removes position 1, and the former third row moves up and
// becomes number 2. A number with no item behind it does nothing.
void NetCameraSetting::onDeleteCamera(int nNumber) {
  QListWidgetItem* item = listWidget->item(nNumber - 1);
  if (!item) return;
  if (QWidget* row = listWidget->itemWidget(item)) {
    listWidget->removeItemWidget(item);
    // The signal comes from a button inside this row, so the row must outlive its own click
    // handler; deleteLater frees it once control is back in the event loop.
    row->deleteLater();
  }
  // takeItem hands the item over to the caller, who has to delete it.
  delete listWidget->takeItem(nNumber - 1);
  // Without the new numbers, the next delete from a row further down would hit the wrong position.
  for (int p = 0; p < listWidget->count(); ++p) {
    if (CameraListItemWnd* row = Row(p)) row->SetIndex(p + 1);
  }
}

// Writes nothing and leaves the rows as they are; the settings are read in the constructor and not
// again when the dialog is shown later.
void NetCameraSetting::onCloseClicked(bool) {
  hide();
}

// The first loop looks at the rows before anything is written, so a refused Save leaves the stored
// list untouched and the dialog open with the user's entries. An empty list passes and stores a
// count of 0.
void NetCameraSetting::onSaveClicked(bool) {
  for (int p = 0; p < listWidget->count(); ++p) {
    CameraListItemWnd* row = Row(p);
    if (row && (row->GetUrl().isEmpty() || row->GetMark().isEmpty())) {
      MessageTipWnd box;
      // A notice with one button does not stop the auto-accept itself; without this call it would
      // vanish after three seconds.
      box.StopTimer();
      box.ShowMessage(QString::fromUtf8("摄像头地址和名字不能为空"), QString::fromUtf8("保存失败"),
                      QString::fromUtf8("确定"), QString::fromUtf8("确定"), true);
      return;
    }
  }
  // The count is written first, then positions 0 to count - 1. After a removal, the stored items
  // past the new count are not touched here, so the count is what marks the end of the list.
  m_pSettings->SetCameraCount(listWidget->count());
  for (int p = 0; p < listWidget->count(); ++p) {
    CameraListItemWnd* row = Row(p);
    // Joins the fields in the form LoadCameraList splits again, which works because the validator
    // keeps the bar out of both.
    m_pSettings->SetCameraItem(p, row->GetUrl() + "|" + row->GetMark());
  }
  hide();
}
