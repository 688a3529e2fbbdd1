/*
 * Builds a frameless popup that lists cameras and switches between them on a click. The list holds
 * one row widget per item, and m_pCurrent points to the row that counts as current. A left click
 * on an unmarked row emits listItemClicked with its index and network flag; the popup then moves
 * the check mark, passes both values on through cameraClicked and hides. Rows and popup derive
 * their sizes from the same screen size, so they scale alike.
 */
#include "SelectCameraWnd.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

using corvane::ui::Css;
using corvane::ui::ScreenScale;

// Used by the popup and its rows, so both get the same factors. A size with no positive width or
// height is empty and falls back to the primary screen.
ScreenScale SelectCameraWnd::ScaleFor(QSize screen) {
  return ScreenScale(screen.isEmpty() ? corvane::ui::PrimaryScreenSize() : screen, ScreenScale::kLarger);
}

namespace {
// A borderless label in the windows' face.
QString NameStyle(int px, const char* colour) {
  return Css("QLabel").Add("border:0px solid #D4D4D4;").Font(px).Color(colour);
}
}  // namespace

// ---- one row ----------------------------------------------------------------------------------

SelectCameraItemWnd::SelectCameraItemWnd(const QString& text, const QString& key, int index, bool isNet,
                                         bool marked, QWidget* parent, QSize screen)
    : QWidget(parent), m_strKey(key), m_nIndex(index), m_bIsNet(isNet), m_bMarked(marked) {
  if (objectName().isEmpty()) setObjectName("SelectCameraItemWnd");
  const ScreenScale s = SelectCameraWnd::ScaleFor(screen);
  auto* frame = new QFrame(this);
  frame->setObjectName("frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  auto* layout = new QHBoxLayout(frame);
  layout->setObjectName("horizontalLayout");
  m_pName = new QLabel(frame);
  m_pName->setObjectName("label_name");
  m_pCheck = new QLabel(frame);
  m_pCheck->setObjectName("label_check");
  layout->addWidget(m_pName, 5);
  layout->addWidget(m_pCheck, 1);
  setWindowTitle("SelectCameraItemWnd");

  setAttribute(Qt::WA_TranslucentBackground);
  // Makes the row a window of its own for now; setItemWidget in AddCameraItem reparents it into
  // the list, where it becomes an ordinary child.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  resize(s.X(400), s.X(60));
  setStyleSheet("background-color:#ffffff;");
  frame->setGeometry(s.X(10), 0, s.X(390), s.X(60));
  frame->setStyleSheet("QFrame{border:1px solid #EEEFF3;}");
  m_pName->setStyleSheet(NameStyle(s.X(16), "#08141E"));
  m_pName->setText(text);
  layout->setContentsMargins(s.X(10), 0, s.X(20), 0);
  layout->setSpacing(0);
  const QPixmap check = QPixmap(":/main/UI/UIImages/VideoMenu/check.png")
                            .scaled(s.X(24), s.X(24), Qt::KeepAspectRatio, Qt::FastTransformation);
  m_pCheck->setPixmap(check);
  m_pCheck->setFixedSize(s.X(24), s.X(24));
  m_pCheck->setScaledContents(true);
  m_pCheck->setStyleSheet("QLabel{border:0px;}");
  // A hidden label takes no space in the layout, so an unmarked row gives its whole width to the
  // name.
  m_pCheck->setVisible(marked);
}

void SelectCameraItemWnd::SetChecked(bool marked) {
  m_bMarked = marked;
  m_pCheck->setVisible(marked);
}

void SelectCameraItemWnd::mousePressEvent(QMouseEvent* event) {
  // A press on the marked row emits nothing, so picking the current camera again neither switches
  // nor closes the popup.
  if (event->button() == Qt::LeftButton && !m_bMarked) emit listItemClicked(this, m_nIndex, m_bIsNet);
}

// ---- the popup --------------------------------------------------------------------------------

SelectCameraWnd::SelectCameraWnd(QWidget* parent, QSize screen) : QWidget(parent), m_screen(screen) {
  if (objectName().isEmpty()) setObjectName("SelectCameraWnd");
  m_scale = ScaleFor(screen);
  const ScreenScale& s = m_scale;
  auto* frame = new QFrame(this);
  frame->setObjectName("frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  auto* vertical = new QVBoxLayout(frame);
  vertical->setObjectName("verticalLayout");
  vertical->setSpacing(6);
  vertical->setContentsMargins(0, 0, 0, 0);
  auto* titleBar = new QFrame(frame);
  titleBar->setObjectName("frame_2");
  titleBar->setFrameShape(QFrame::StyledPanel);
  titleBar->setFrameShadow(QFrame::Raised);
  auto* horizontal = new QHBoxLayout(titleBar);
  horizontal->setObjectName("horizontalLayout");
  horizontal->setSpacing(6);
  m_pTitle = new QLabel(titleBar);
  m_pTitle->setObjectName("label_title");
  m_pClose = new QPushButton(titleBar);
  m_pClose->setObjectName("pushButton_close");
  horizontal->addWidget(m_pTitle);
  horizontal->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  horizontal->addWidget(m_pClose);
  m_pList = new QListWidget(frame);
  m_pList->setObjectName("listWidget");
  m_pList->setFrameShape(QFrame::NoFrame);
  m_pList->setLineWidth(0);
  // The 1 to 6 stretch divides what the spacing leaves. At a scale of 1 that is 346 - 6 = 340:
  // about 48 for the title bar, which holds the 48 px close button, and 291 for the list, just
  // under five rows of 60.
  vertical->addWidget(titleBar, 1);
  vertical->addWidget(m_pList, 6);
  setWindowTitle("SelectCameraWnd");

  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  resize(s.X(412), s.X(346));
  setStyleSheet("background-color:#EEEFF3;");
  titleBar->setStyleSheet("background-color:#ffffff;");
  frame->setGeometry(0, 0, s.X(412), s.X(346));
  m_pTitle->setStyleSheet(NameStyle(s.X(16), "#000000"));
  m_pTitle->setFixedWidth(s.X(100));
  m_pTitle->setText(QString::fromUtf8("摄像头切换"));
  m_pClose->setIcon(QIcon(QPixmap(":/main/UI/UIImages/VideoMenu/close.png")
                              .scaled(s.X(16), s.X(16), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  m_pClose->setText(QString());
  m_pClose->setFixedSize(s.X(48), s.X(48));
  m_pClose->setIconSize(QSize(s.X(16), s.X(16)));
  m_pClose->setStyleSheet("QPushButton{border:none;}");
  connect(m_pClose, &QPushButton::clicked, this, &SelectCameraWnd::onCloseClicked);
  horizontal->setContentsMargins(s.X(20), 0, 0, 0);
  // The width may be fractional: a factor of 1.5 gives 15 * 1.5 = 22.5, written as 22.5px.
  m_pList->verticalScrollBar()->setStyleSheet(QString("QScrollBar{width:%1px;}").arg(15.0 * s.fx(), 0, 'g'));
  auto* effect = new QGraphicsOpacityEffect(m_pList->verticalScrollBar());
  effect->setOpacity(0.5);
  m_pList->verticalScrollBar()->setGraphicsEffect(effect);
  m_pList->setStyleSheet(
      "QListView::item:hover,QListWidget::Item:selected{background-color:transparent;} "
      "QListView{outline:0px;;}");
}

void SelectCameraWnd::AddCameraItem(const QString& text, const QString& key, int index, bool isNet,
                                    bool marked) {
  auto* item = new QListWidgetItem();
  // Made without a parent, since setItemWidget hands the row to the list; the item must already be
  // in the list by then. The row gets the raw screen size and works out its own scale.
  auto* row = new SelectCameraItemWnd(text, key, index, isNet, marked, nullptr, m_screen);
  connect(row, &SelectCameraItemWnd::listItemClicked, this, &SelectCameraWnd::onCameraListClicked);
  item->setSizeHint(QSize(m_scale.X(395), m_scale.X(60)));
  m_pList->addItem(item);
  m_pList->setItemWidget(item, row);
  if (marked) m_pCurrent = row;
}

void SelectCameraWnd::ClearCameraItems() {
  while (m_pList->count() > 0) {
    QListWidgetItem* item = m_pList->item(0);
    // Fetched first, because the list no longer returns the widget after removeItemWidget.
    // takeItem gives up ownership of the item, so it is deleted here.
    QWidget* row = m_pList->itemWidget(item);
    m_pList->removeItemWidget(item);
    delete m_pList->takeItem(0);
    delete row;
  }
  // The row it pointed to is gone; GetCurrentName and the next click would otherwise use a deleted
  // widget.
  m_pCurrent = nullptr;
}

SelectCameraItemWnd* SelectCameraWnd::Row(int row) const {
  QListWidgetItem* item = m_pList->item(row);
  // An index outside the list gives a null item and so a null row, which SetItemChecked ignores.
  return item ? qobject_cast<SelectCameraItemWnd*>(m_pList->itemWidget(item)) : nullptr;
}

void SelectCameraWnd::SetItemChecked(int row, bool marked) {
  SelectCameraItemWnd* r = Row(row);
  if (!r) return;
  m_pCurrent = r;
  r->SetChecked(marked);
}

QString SelectCameraWnd::GetCurrentName() const {
  return m_pCurrent ? m_pCurrent->GetName() : QString();
}

void SelectCameraWnd::onCloseClicked(bool) {
  hide();
}

void SelectCameraWnd::onCameraListClicked(SelectCameraItemWnd* row, int index, bool isNet) {
  // Unmarking comes first, so the row ends up checked even if it was already current. The mark
  // moves before cameraClicked goes out, so a directly connected slot gets the new name from
  // GetCurrentName.
  if (m_pCurrent) m_pCurrent->SetChecked(false);
  m_pCurrent = row;
  if (row) row->SetChecked(true);
  emit cameraClicked(index, isNet);
  hide();
}
