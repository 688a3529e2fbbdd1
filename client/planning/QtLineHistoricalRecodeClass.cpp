/*
 * Shows a frameless pop-up list of stored meetings and reports the code of the one picked. The
 * constructor builds the frame, header and empty list; initHistorialList must then be called to
 * load the entries from HistoryRecorder and size the frame to them. Each entry becomes a row
 * widget that carries its own meeting code, so a selection is answered from the row and the store
 * is not read again. Clearing empties both the store and the list, which also lets the next
 * initHistorialList call load afresh.
 */
#include "QtLineHistoricalRecodeClass.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "HistoryRecorder.h"
#include "MessageBoxForm.h"
#include "ScreenScale.h"
#include "PlainText.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

// The code is kept in a member as well as shown in a label, so the selection handler can read it
// without parsing displayed text.
HistoryRecodeItemWnd::HistoryRecodeItemWnd(QString title, QString code, QWidget* parent)
    : QWidget(parent), m_strZovavirCode(code) {
  setObjectName("HistoryRecodeItemWnd");
  setWindowTitle("HistoryRecodeItemWnd");
  auto* layout = new QHBoxLayout(this);
  layout->setObjectName("horizontalLayout");
  layout->setSpacing(6);
  layout->setContentsMargins(11, 11, 11, 11);
  m_pTitle = new QLabel(this);
  m_pTitle->setObjectName("label_title");
  m_pCode = new QLabel(this);
  m_pCode->setObjectName("label_code");
  layout->addWidget(m_pTitle);
  layout->addWidget(m_pCode);
  // Adding to the existing flags keeps the row an embedded child widget; the Window type is not
  // set here.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground, true);
  const ScreenScale scale = ScreenScale::Primary(ScreenScale::kLarger);
  const QString text = Css("QLabel").Add("background:transparent;").Font(scale.X(14)).Color("#000000");
  m_pTitle->setStyleSheet(text);
  m_pCode->setStyleSheet(text);
  m_pCode->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Titles come from the store (and the server before that): shown as plain text.
  m_pTitle->setTextFormat(Qt::PlainText);
  m_pCode->setTextFormat(Qt::PlainText);
  corvane::SetPlainText(m_pTitle, title);
  corvane::SetPlainText(m_pCode, code);
}

QtLineHistoricalRecodeClass::QtLineHistoricalRecodeClass(QWidget* parent) : QWidget(parent) {
  setObjectName("QtLineHistoricalRecodeClass");
  setWindowTitle("QtLineHistoricalRecodeClass");
  resize(400, 300);
  m_pFrame = new QFrame(this);
  m_pFrame->setObjectName("frame");
  m_pFrame->setGeometry(9, 10, 381, 271);
  m_pFrame->setFrameShape(QFrame::StyledPanel);
  m_pFrame->setFrameShadow(QFrame::Raised);
  auto* vertical = new QVBoxLayout(m_pFrame);
  vertical->setObjectName("verticalLayout");
  m_pHeader = new QFrame(m_pFrame);
  m_pHeader->setObjectName("frame_2");
  m_pHeader->setFrameShape(QFrame::StyledPanel);
  m_pHeader->setFrameShadow(QFrame::Raised);
  auto* horizontal = new QHBoxLayout(m_pHeader);
  horizontal->setObjectName("horizontalLayout");
  m_pLabel = new QLabel(m_pHeader);
  m_pLabel->setObjectName("label");
  m_pClean = new QPushButton(m_pHeader);
  m_pClean->setObjectName("pushButton_clean");
  horizontal->addWidget(m_pLabel);
  horizontal->addWidget(m_pClean);
  m_pList = new QListWidget(m_pFrame);
  m_pList->setObjectName("listWidget");
  vertical->addWidget(m_pHeader);
  vertical->addWidget(m_pList);

  // Qt::Window makes this a top-level window even when it has a parent. The call replaces all
  // flags, so the next one must start from windowFlags() to keep them.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  // Kept as a member so that initHistorialList sizes rows with the same factor the header and
  // fonts got here.
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& scale = m_scale;
  const int px = scale.X(13);

  m_pHeader->setFixedHeight(scale.X(37));
  m_pLabel->setText(QString::fromUtf8("最近加入的会议"));
  m_pLabel->setStyleSheet(Css("QLabel")
                              .Font(px)
                              .Add("font-weight:400;")
                              .Color("rgba(149,149,149, 1)")
                              .Add("background-color:transparent;"));
  m_pClean->setText(QString::fromUtf8("清空"));
  m_pClean->setStyleSheet(Css("QPushButton")
                              .Font(px)
                              .Add("background-color:transparent;font-weight:400;")
                              .Color("rgba(29,107,174,1)")
                              .Add("text-align:right;border:0px;"));
  m_pFrame->setStyleSheet("QFrame{border-radius:0px;background-color: rgb(255, 255, 255);}");
  horizontal->setContentsMargins(scale.X(10), 0, scale.X(10), 0);
  horizontal->setSpacing(0);
  vertical->setContentsMargins(0, 0, 0, 0);
  vertical->setSpacing(0);
  connect(m_pClean, &QPushButton::clicked, this, &QtLineHistoricalRecodeClass::onCleanClicked);
  corvane::ui::AddDropShadow(m_pFrame, this, Qt::gray, scale.Xf(4));
  connect(m_pList, &QListWidget::currentRowChanged, this, &QtLineHistoricalRecodeClass::listWidgetSelected);
}

// iWidth is in unscaled design units, not screen pixels. A list that already has rows is left as
// it is, so entries stored since then do not appear until it has been cleared.
void QtLineHistoricalRecodeClass::initHistorialList(int iWidth) {
  if (m_pList->count() > 0) return;
  HistoryRecorder::List list;
  HistoryRecorder::Instance()->Load(list);
  const int n = list.size();
  // Also in design units: 42 per row plus 60 for the rest. Three entries give 186, and an empty
  // store gives 60.
  const int height = 42 * n + 60;
  const ScreenScale& s = m_scale;
  // Walks from the last entry to the first. The end iterator points at no entry, so it is stepped
  // back before use; an empty list skips the loop.
  for (auto it = list.end(); it != list.begin();) {
    --it;
    auto* item = new QListWidgetItem(nullptr, 0);
    // The map value is the title and its key the meeting code. The row starts without a parent
    // because setItemWidget hands it to the list, which deletes it along with its item.
    auto* row = new HistoryRecodeItemWnd(it.value(), it.key(), nullptr);
    item->setSizeHint(QSize(s.X(iWidth - 4), s.X(42)));
    // The item has to be in the list before setItemWidget can attach a row to it.
    m_pList->addItem(item);
    row->setFixedHeight(s.X(42));
    m_pList->setItemWidget(item, row);
  }
  // Insets the frame by 2 units on each side: a width of 300 gives a frame from 2 to 298, before
  // scaling.
  m_pFrame->setGeometry(s.X(2), s.X(2), s.X(iWidth - 4), s.X(height - 4));
}

void QtLineHistoricalRecodeClass::onCleanClicked() {
  // Saving an empty list overwrites the stored history, so the entries do not return on the next
  // load.
  HistoryRecorder::Instance()->Save(HistoryRecorder::List());
  m_pList->clear();
}

void QtLineHistoricalRecodeClass::listWidgetSelected(int currentRow) {
  // Clearing the list while a row is current reports row -1, which must not be taken for a choice.
  if (currentRow < 0) return;
  // The cast gives null when the item has no row widget, and then nothing is emitted.
  auto* row = qobject_cast<HistoryRecodeItemWnd*>(m_pList->itemWidget(m_pList->item(currentRow)));
  if (row) emit selectZovavir(row->GetZovavirCode());
}
