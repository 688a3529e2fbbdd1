/*
 * Builds the panel in code and turns its controls into change signals. SetupUi creates the widgets
 * and couples each slider with its spin box; the constructor connects the reporting slots only
 * afterwards, so the starting values settle without a report. A width change updates a preview
 * label, whose paint event reaches eventFilter, and that draws the dot from the spin box's value.
 * The colour buttons report through one button group by index. Scaled lengths follow the screen
 * width alone.
 */
#include "SettingsWnd.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// Takes up the free width of a row, so that what comes after it moves to the right; the layout it
// is added to owns it.
QSpacerItem* Spacer() {
  return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QHBoxLayout* Row(const char* name, int spacing) {
  auto* h = new QHBoxLayout();
  h->setObjectName(name);
  h->setSpacing(spacing);
  return h;
}

void SetTopBottom(QHBoxLayout* h, int top, int bottom) {
  QMargins m = h->contentsMargins();
  m.setTop(top);
  m.setBottom(bottom);
  h->setContentsMargins(m);
}

}  // namespace

SettingsWnd::SettingsWnd(QWidget* parent) : QPlainWidget(parent) {
  m_pColorGroup = new QButtonGroup(this);
  const ScreenScale s = ScreenScale::Primary(ScreenScale::kHorizontal);
  SetupUi(s);
  // The labels exist only once SetupUi has run. The panel draws their dots itself, so it has to
  // see their paint events.
  label_pen_width_preview->installEventFilter(this);
  label_eraser_width_preview->installEventFilter(this);
  // The array index becomes the button's id, which is the number a click sends out through
  // drawPenColorChanged: 0 to 8.
  for (int i = 0; i < 9; ++i)
    m_pColorGroup->addButton(pushButton_color[i], i);

  connect(m_pColorGroup, &QButtonGroup::idClicked, this, &SettingsWnd::onPenColorChanged);
  // toggled also fires when code changes the box, while clicked does not fire on setChecked.
  // SetDesktopAudioCapture therefore emits the panel's signal when it changes the state, and the
  // setters of the two eraser options stay silent.
  connect(checkBox_audio_capture_on, &QCheckBox::toggled, this, &SettingsWnd::desktopAudioCaptureChecked);
  connect(checkBox_clear_midbtn, &QCheckBox::clicked, this, &SettingsWnd::drawMidClearChecked);
  connect(checkBox_clear_confirm, &QCheckBox::clicked, this, &SettingsWnd::drawClearConfirmChecked);
  connect(spinBox_pen_width, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &SettingsWnd::onPenWidthChanged);
  connect(spinBox_eraser_width, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &SettingsWnd::onEraserWidthChanged);

  QFile qss(":/qss/UI/UIQss/SettingsWnd.qss");
  if (qss.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(qss.readAll()));

  resize(s.X(354), s.X(568));
  // Qt allows no widget size above QWIDGETSIZE_MAX, which is 16777215. A factor above 1 would pass
  // it, so the width is capped.
  setMaximumSize(std::min(s.X(16777215), QWIDGETSIZE_MAX), s.X(594));
  // The size is truncated to whole pixels: at 2560 wide, 14 * 1.333 = 18.67 gives 18px.
  const QString labelFont = Css("QLabel").FontSize(s.X(14));
  for (QLabel* l : {label_pen_width, label_eraser_width, label_pen_color, label_desktop})
    l->setStyleSheet(labelFont);
  checkBox_audio_capture_on->setStyleSheet(Css("QCheckBox").FontSize(s.X(14)));
  checkBox_clear_midbtn->setStyleSheet(Css("QCheckBox").FontSize(s.X(13)));
  checkBox_clear_confirm->setStyleSheet(Css("QCheckBox").FontSize(s.X(13)));
}

SettingsWnd::~SettingsWnd() = default;

void SettingsWnd::SetupUi(const ScreenScale& s) {
  setObjectName("SettingsWnd");
  setWindowTitle("SettingsWnd");
  auto* verticalLayout_3 = new QVBoxLayout(this);
  verticalLayout_3->setObjectName("verticalLayout_3");
  verticalLayout_3->setSpacing(0);
  verticalLayout_3->setContentsMargins(s.X(25), 0, s.X(20), 0);

  // Builds one width row and stores the new widgets in the members passed by reference, so pen and
  // eraser get the same structure: on the left the label and spin box above the slider, on the
  // right the preview.
  auto widthRow = [&](const char* rowName, const char* columnName, const char* headName, QLabel*& label,
                      const char* labelName, const char* text, QSpinBox*& spin, const char* spinName, int lo,
                      int hi, QSlider*& slider, const char* sliderName, QLabel*& preview,
                      const char* previewName) {
    QHBoxLayout* row = Row(rowName, s.X(10));
    SetTopBottom(row, row->contentsMargins().top(), s.X(30));
    auto* column = new QVBoxLayout();
    column->setObjectName(columnName);
    column->setSpacing(s.X(6));
    QHBoxLayout* head = Row(headName, 6);
    label = new QLabel(QString::fromUtf8(text), this);
    label->setObjectName(labelName);
    spin = new QSpinBox(this);
    spin->setObjectName(spinName);
    spin->setFixedSize(60, 20);
    // A new spin box holds 0, so the range lifts it to lo at once: 2 for the pen, 4 for the
    // eraser.
    spin->setRange(lo, hi);
    spin->setSingleStep(1);
    spin->setAlignment(Qt::AlignCenter);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    head->addWidget(label);
    head->addItem(Spacer());
    head->addWidget(spin);
    column->addLayout(head);
    slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(sliderName);
    // Slider ranges are scaled, the spin boxes' are not: each control clamps what it cannot hold.
    slider->setRange(s.X(lo), s.X(hi));
    column->addWidget(slider);
    row->addLayout(column);
    preview = new QLabel(this);
    preview->setObjectName(previewName);
    preview->setFixedSize(s.X(90), s.X(50));
    row->addWidget(preview);
    row->setStretch(0, s.X(41));
    row->setStretch(1, s.X(18));
    return row;
  };

  QHBoxLayout* row0 = Row("horizontalLayout", 0);
  SetTopBottom(row0, 22, 22);
  // The last argument is the row's share of the spare height: 0 leaves it to the other rows, and a
  // width row with 100 weighs far more than a heading with 16.
  verticalLayout_3->addLayout(row0, 0);
  verticalLayout_3->addLayout(
      widthRow("horizontalLayout_10", "verticalLayout", "horizontalLayout_11", label_pen_width,
               "label_pen_width", "画笔粗细", spinBox_pen_width, "spinBox_pen_width", 2, 12,
               horizontalSlider_pen_width, "horizontalSlider_pen_width", label_pen_width_preview,
               "label_pen_width_preview"),
      100);
  spinBox_pen_width->setFont(QFont("Agency FB", 6));
  verticalLayout_3->addLayout(
      widthRow("horizontalLayout_12", "verticalLayout_2", "horizontalLayout_13", label_eraser_width,
               "label_eraser_width", "板擦粗细", spinBox_eraser_width, "spinBox_eraser_width", 4, 14,
               horizontalSlider_eraser_width, "horizontalSlider_eraser_width", label_eraser_width_preview,
               "label_eraser_width_preview"),
      100);
  spinBox_eraser_width->setFrame(true);

  auto headingRow = [&](const char* rowName, QLabel*& label, const char* labelName, const char* text) {
    QHBoxLayout* row = Row(rowName, s.X(6));
    label = new QLabel(QString::fromUtf8(text), this);
    label->setObjectName(labelName);
    row->addWidget(label);
    row->addItem(Spacer());
    return row;
  };
  verticalLayout_3->addLayout(
      headingRow("horizontalLayout_2", label_pen_color, "label_pen_color", "画笔颜色"), 16);

  QHBoxLayout* row4 = Row("horizontalLayout_3", s.X(25));
  SetTopBottom(row4, s.X(20), s.X(30));
  label_color_selected = new QLabel(this);
  label_color_selected->setObjectName("label_color_selected");
  label_color_selected->setFrameShape(QFrame::NoFrame);
  label_color_selected->setFixedSize(s.X(24), s.X(24));
  row4->addWidget(label_color_selected);
  QHBoxLayout* colours = Row("horizontalLayout_4", s.X(5));
  for (int i = 0; i < 9; ++i) {
    pushButton_color[i] = new QPushButton(this);
    pushButton_color[i]->setObjectName(QString("pushButton_color_%1").arg(i));
    pushButton_color[i]->setFixedSize(s.X(24), s.X(24));
    pushButton_color[i]->setIconSize(QSize(s.X(24), s.X(24)));
    colours->addWidget(pushButton_color[i]);
  }
  row4->addLayout(colours);
  verticalLayout_3->addLayout(row4, 74);

  verticalLayout_3->addLayout(
      headingRow("horizontalLayout_5", label_desktop, "label_desktop", "桌面共享方式"), 16);
  // Contains a spacer and no control, so it is an empty strip under the heading.
  QHBoxLayout* row6 = Row("horizontalLayout_6", s.X(20));
  SetTopBottom(row6, s.X(20), row6->contentsMargins().bottom());
  row6->addItem(Spacer());
  verticalLayout_3->addLayout(row6, 0);
  QHBoxLayout* row7 = Row("horizontalLayout_7", 4);
  SetTopBottom(row7, s.X(13), s.X(30));
  checkBox_audio_capture_on = new QCheckBox(QString::fromUtf8("开启桌面音频采集"), this);
  checkBox_audio_capture_on->setObjectName("checkBox_audio_capture_on");
  checkBox_audio_capture_on->setFixedSize(s.X(140), s.X(22));
  row7->addWidget(checkBox_audio_capture_on);
  row7->addItem(Spacer());
  verticalLayout_3->addLayout(row7, 60);
  verticalLayout_3->addLayout(headingRow("horizontalLayout_8", label_eraser, "label_eraser", "板擦"), 16);
  QHBoxLayout* row9 = Row("horizontalLayout_9", 15);
  SetTopBottom(row9, s.X(20), s.X(20));
  checkBox_clear_midbtn = new QCheckBox(QString::fromUtf8("开启鼠标中键擦除"), this);
  checkBox_clear_midbtn->setObjectName("checkBox_clear_midbtn");
  checkBox_clear_midbtn->setFixedSize(s.X(150), s.X(22));
  checkBox_clear_confirm = new QCheckBox(QString::fromUtf8("擦除时确认"), this);
  checkBox_clear_confirm->setObjectName("checkBox_clear_confirm");
  checkBox_clear_confirm->setFixedSize(s.X(140), s.X(22));
  row9->addWidget(checkBox_clear_midbtn);
  row9->addWidget(checkBox_clear_confirm);
  verticalLayout_3->addLayout(row9, 65);

  // Each pair is linked both ways and still comes to rest, because setValue emits nothing when the
  // value stays the same. These links must be made before the constructor connects the reporting
  // slots: Qt calls slots in the order of connection, so the slider can correct the spin box
  // first. In the reverse order onPenWidthChanged would report a value that the pair then gives
  // up.
  connect(horizontalSlider_eraser_width, &QSlider::valueChanged, spinBox_eraser_width, &QSpinBox::setValue);
  connect(horizontalSlider_pen_width, &QSlider::valueChanged, spinBox_pen_width, &QSpinBox::setValue);
  connect(spinBox_pen_width, QOverload<int>::of(&QSpinBox::valueChanged), horizontalSlider_pen_width,
          &QSlider::setValue);
  connect(spinBox_eraser_width, QOverload<int>::of(&QSpinBox::valueChanged), horizontalSlider_eraser_width,
          &QSlider::setValue);
  // The coupled pair settles inside both ranges (a scaled slider minimum can be above the spin's).
  horizontalSlider_pen_width->setValue(spinBox_pen_width->value());
  // At 3840 wide the factor is 2: the slider's range of 4 to 24 puts it at 4 and refuses the spin
  // box's 2, and this line then lifts the spin box to 4.
  spinBox_pen_width->setValue(horizontalSlider_pen_width->value());
  horizontalSlider_eraser_width->setValue(spinBox_eraser_width->value());
  spinBox_eraser_width->setValue(horizontalSlider_eraser_width->value());
}

void SettingsWnd::SetDesktopAudioCapture(bool bChecked) {
  checkBox_audio_capture_on->setChecked(bChecked);
}
void SettingsWnd::SetDrawMidClear(bool bChecked) {
  checkBox_clear_midbtn->setChecked(bChecked);
}
void SettingsWnd::SetDrawClearConfirm(bool bChecked) {
  checkBox_clear_confirm->setChecked(bChecked);
}

// A value the coupled slider could not hold is corrected before this slot runs for it; only the
// value the pair settles on is reported, so the stored width is the one shown.
void SettingsWnd::onPenWidthChanged(int nWidth) {
  // At 3840 wide, with 8 shown, setting the spin box to 3 makes the slider stop at 4 and write 4
  // back. The nested call reports 4; the outer call, still carrying 3, finds 4 in the spin box and
  // ends here.
  if (nWidth != spinBox_pen_width->value()) return;
  label_pen_width_preview->update();
  emit drawPenWidthChanged(nWidth);
}

void SettingsWnd::onEraserWidthChanged(int nWidth) {
  if (nWidth != spinBox_eraser_width->value()) return;
  label_eraser_width_preview->update();
  emit drawEraserWidthChanged(nWidth);
}

void SettingsWnd::onPenColorChanged(int nIndex) {
  QAbstractButton* button = m_pColorGroup->button(nIndex);
  // An index outside 0 to 8 finds no button and leaves the picture alone, but the signal still
  // goes out with it.
  if (button) label_color_selected->setPixmap(button->icon().pixmap(label_color_selected->size()));
  emit drawPenColorChanged(nIndex);
}

// Sees the events before the labels do. Returning false lets them go on, so each label still does
// its own painting after the dot.
bool SettingsWnd::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint &&
      (watched == label_pen_width_preview || watched == label_eraser_width_preview)) {
    auto* label = static_cast<QLabel*>(watched);
    // The width serves as the radius in unscaled pixels: a width of 12 gives a dot about 24 pixels
    // across.
    const int radius =
        watched == label_pen_width_preview ? spinBox_pen_width->value() : spinBox_eraser_width->value();
    QPainter painter(label);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
    painter.drawEllipse(QPoint(30, 24), radius, radius);
  }
  return false;
}
