/*
 * Builds the strip of pen and eraser settings and reports the user's changes as signals. For each
 * of the two widths a hidden spin box holds the value: slider and setter write to it, and its
 * valueChanged repaints the preview and emits the matching draw signal. Colours go through an
 * exclusive button group whose ids 0 to 4 match the rows of kColorImages. The event filter draws
 * the preview dots, and showEvent picks the pen rows or the eraser row from m_nTab.
 */
#include "PropertysWnd.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

const char* const kImageFolder = ":/Settings/UI/UIImages/VideoMenu/";
// Normal and checked picture of the five colour buttons.
const char* const kColorImages[5][2] = {{"red.png", "red_select.png"},
                                        {"green.png", "green_selected.png"},
                                        {"blue.png", "blue_selected.png"},
                                        {"white.png", "white_selected.png"},
                                        {"black.png", "black_selected.png"}};

QString Image(const char* name) {
  return QString(kImageFolder) + name;
}

// Holds a width although it is not displayed. QSpinBox clamps to its range, so a request for 20 is
// stored as 12 and one for 0 as 2. It starts at 2, because setRange lifts the default value of 0.
QSpinBox* WidthSpin(QWidget* parent, const char* name) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(2, 12);
  spin->setSingleStep(1);
  spin->setFont(QFont("Agency FB", 6));
  spin->hide();
  return spin;
}

// The range has to equal the one in WidthSpin. The two are linked both ways, so with different
// limits one would clamp the other's value.
QSlider* WidthSlider(QWidget* parent, const char* name, const QString& handle, int height) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(name);
  slider->setRange(2, 12);
  slider->setSingleStep(1);
  slider->setFixedHeight(height);
  slider->setStyleSheet(handle);
  return slider;
}

}  // namespace

PropertysWnd::PropertysWnd(QWidget* parent) : QPlainWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowOpacity(0.8);
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  // Needs m_scale for its sizes, and has to come before the code below, which uses the buttons,
  // spin boxes and labels it creates. Connecting afterwards also keeps the value changes made
  // while building from being emitted as draw signals.
  SetupUi();

  m_pColorGroup = new QButtonGroup(this);
  m_pColorGroup->setExclusive(true);
  QPushButton* colours[5] = {ui.pushButton_color_0, ui.pushButton_color_1, ui.pushButton_color_2,
                             ui.pushButton_color_3, ui.pushButton_color_4};
  // The loop index becomes the button's id, so id 2 is the button with blue.png and the value sent
  // in drawPenColorChanged.
  for (int i = 0; i < 5; ++i)
    m_pColorGroup->addButton(colours[i], i);
  // idClicked reports clicks, not setChecked, so SetPenColor can select a button without causing
  // drawPenColorChanged.
  connect(m_pColorGroup, &QButtonGroup::idClicked, this, &PropertysWnd::onPenColorChanged);
  connect(ui.spinBox_pen_width, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &PropertysWnd::onPenWidthChanged);
  connect(ui.spinBox_eraser_width, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &PropertysWnd::onEraserWidthChanged);
  ui.label_pen_width_preview->installEventFilter(this);
  ui.label_eraser_width_preview->installEventFilter(this);
  hide();
}

PropertysWnd::~PropertysWnd() = default;

void PropertysWnd::SetupUi() {
  const ScreenScale& s = m_scale;
  setObjectName("PropertysWnd");
  setWindowTitle("PropertysWnd");
  resize(s.X(550), s.Y(44));
  setStyleSheet("QWidget{ background-color:#ffffff;  border-radius:0px; border-bottom-left-radius:0px}");

  ui.widget_func = new QWidget(this);
  ui.widget_func->setObjectName("widget_func");
  ui.widget_func->setGeometry(0, 0, s.X(550), s.Y(44));
  ui.frame = new QFrame(ui.widget_func);
  ui.frame->setObjectName("frame");
  ui.frame->setFrameShape(QFrame::StyledPanel);
  ui.frame->setFrameShadow(QFrame::Raised);
  ui.frame->setGeometry(s.X(12), s.Y(6), s.X(526), s.Y(32));
  ui.frame->setStyleSheet(QString("QWidget{border-radius:%1px;background-color:#D2E8FB;}").arg(s.X(2)));

  const QString labelStyle = Css("QLabel").Font(s.X(14)).Color("#1e476a");
  const QString sizeStyle = Css("QLabel").Font(s.X(25));
  // Builds one row of label, slider and preview for a width, used for both the pen and the eraser.
  // The pointers are taken by reference, so the call fills the members of ui directly. The column
  // and inner layouts are created without a parent and get their owner when they are added to the
  // layout around them.
  auto widthRow = [&](QWidget*& row, const char* rowName, int rowWidth, QHBoxLayout*& outer,
                      const char* outerName, QVBoxLayout*& column, const char* columnName,
                      QHBoxLayout*& inner, const char* innerName, QLabel*& size, const char* sizeName,
                      QSpinBox*& spin, const char* spinName, QLabel*& label, const char* labelName,
                      const char* text, QSlider*& slider, const char* sliderName, const QString& handle,
                      QLabel*& preview, const char* previewName, int outerSpacing) {
    row = new QWidget(ui.frame);
    row->setObjectName(rowName);
    row->setGeometry(0, 0, s.X(rowWidth), s.Y(35));
    row->setStyleSheet("QWidget{background:transparent;}");
    outer = new QHBoxLayout(row);
    outer->setObjectName(outerName);
    outer->setSpacing(outerSpacing);
    outer->setContentsMargins(s.X(6), 0, 0, 0);
    column = new QVBoxLayout();
    column->setObjectName(columnName);
    column->setSpacing(s.X(1));
    inner = new QHBoxLayout();
    inner->setObjectName(innerName);
    inner->setSpacing(s.X(6));
    size = new QLabel(row);
    size->setObjectName(sizeName);
    size->setStyleSheet(sizeStyle);
    size->hide();
    spin = WidthSpin(row, spinName);
    label = new QLabel(QString::fromUtf8(text), row);
    label->setObjectName(labelName);
    label->setStyleSheet(labelStyle);
    inner->addWidget(size);
    inner->addWidget(spin);
    inner->addWidget(label);
    slider = WidthSlider(row, sliderName, handle, s.Y(16));
    // Leaves 90 units of the row for the text, preview and gaps: 160 for the pen row of 250, 260
    // for the eraser row of 350.
    slider->setMinimumWidth(s.X(rowWidth - 90));
    inner->addWidget(slider);
    column->addLayout(inner);
    outer->addLayout(column);
    preview = new QLabel(row);
    preview->setObjectName(previewName);
    preview->setMaximumSize(s.X(30), s.Y(35));
    preview->setMinimumSize(s.X(30), s.Y(35));
    outer->addWidget(preview);
    // The form ties each slider and its spin box both ways.
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    // The loop between the two ends by itself, since setValue with the present value emits
    // nothing. Dragging the slider to 7 sets the spin box to 7, which calls the slider with 7
    // again, and there it stops.
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
  };

  widthRow(ui.layoutWidget, "layoutWidget", 250, ui.horizontalLayout_5, "horizontalLayout_5",
           ui.verticalLayout, "verticalLayout", ui.horizontalLayout, "horizontalLayout", ui.label_pen_size,
           "label_pen_size", ui.spinBox_pen_width, "spinBox_pen_width", ui.label_pen_width, "label_pen_width",
           "画笔粗细", ui.horizontalSlider_pen_width, "horizontalSlider_pen_width",
           "QSlider::handle:horizontal{background:rgb(94,148,194);width:8px;height:16px;}",
           ui.label_pen_width_preview, "label_pen_width_preview", s.X(2));

  ui.layoutWidget1 = new QWidget(ui.frame);
  ui.layoutWidget1->setObjectName("layoutWidget1");
  ui.layoutWidget1->setGeometry(260, 0, s.X(230), s.Y(35));
  ui.layoutWidget1->setStyleSheet("QWidget{background:transparent;}");
  ui.verticalLayout_2 = new QVBoxLayout(ui.layoutWidget1);
  ui.verticalLayout_2->setObjectName("verticalLayout_2");
  ui.verticalLayout_2->setContentsMargins(0, 0, 0, 0);
  ui.horizontalLayout_3 = new QHBoxLayout();
  ui.horizontalLayout_3->setObjectName("horizontalLayout_3");
  ui.horizontalLayout_3->setSpacing(s.X(3));
  ui.label_2 = new QLabel(QString::fromUtf8("  画笔颜色"), ui.layoutWidget1);
  ui.label_2->setObjectName("label_2");
  ui.label_2->setStyleSheet(labelStyle);
  ui.label_color_selected = new QLabel(ui.layoutWidget1);
  ui.label_color_selected->setObjectName("label_color_selected");
  ui.label_color_selected->setMaximumSize(s.X(24), s.Y(24));
  ui.label_color_selected->hide();
  ui.horizontalLayout_3->addWidget(ui.label_2);
  ui.horizontalLayout_3->addWidget(ui.label_color_selected);
  ui.horizontalLayout_2 = new QHBoxLayout();
  ui.horizontalLayout_2->setObjectName("horizontalLayout_2");
  ui.horizontalLayout_2->setSpacing(10);
  QPushButton** buttons[9] = {&ui.pushButton_color_0, &ui.pushButton_color_1, &ui.pushButton_color_2,
                              &ui.pushButton_color_3, &ui.pushButton_color_4, &ui.pushButton_color_5,
                              &ui.pushButton_color_6, &ui.pushButton_color_7, &ui.pushButton_color_8};
  // The first five become checkable colour buttons in the row. The other four are created and
  // hidden outside the layout, so their ui pointers are valid although they take no space.
  for (int i = 0; i < 9; ++i) {
    auto* button = new QPushButton(ui.layoutWidget1);
    button->setObjectName(QString("pushButton_color_%1").arg(i));
    button->setMaximumSize(s.X(24), s.Y(24));
    button->setMinimumSize(s.X(24), s.Y(24));
    if (i < 5) {
      button->setCheckable(true);
      button->setStyleSheet(QString("QPushButton{border-image:url(%1);border-radius:0px;}"
                                    "QPushButton:checked{border-image:url(%2);border-radius:0px;}")
                                .arg(Image(kColorImages[i][0]), Image(kColorImages[i][1])));
      // Stored on the button so that SetPenColor and onPenColorChanged can load the normal picture
      // again, which cannot be read back from the style sheet as an icon.
      button->setProperty("colorImage", Image(kColorImages[i][0]));
      ui.horizontalLayout_2->addWidget(button);
    } else {
      button->hide();
    }
    *buttons[i] = button;
  }
  ui.horizontalLayout_3->addLayout(ui.horizontalLayout_2);
  ui.horizontalLayout_3->addStretch(1);
  ui.verticalLayout_2->addLayout(ui.horizontalLayout_3);

  // Sits at the same origin in ui.frame as the pen row, so the two must not be visible together;
  // showEvent sees to that.
  widthRow(ui.layoutWidget2, "layoutWidget2", 350, ui.horizontalLayout_6, "horizontalLayout_6",
           ui.verticalLayout_3, "verticalLayout_3", ui.horizontalLayout_4, "horizontalLayout_4",
           ui.label_eraser_size, "label_eraser_size", ui.spinBox_eraser_width, "spinBox_eraser_width",
           ui.label_eraser_width, "label_eraser_width", "橡皮大小", ui.horizontalSlider_eraser_width,
           "horizontalSlider_eraser_width",
           "QSlider::handle:horizontal{background:rgb(94,148,194);width:24px;height:4px;margin:-5px 6px;"
           "border-radius:21px;}",
           ui.label_eraser_width_preview, "label_eraser_width_preview", s.X(6));
}

// Returns null for an id outside the group, which includes the hidden buttons 5 to 8, so callers
// have to test the result.
QPushButton* PropertysWnd::ColorButton(int id) const {
  return m_pColorGroup ? qobject_cast<QPushButton*>(m_pColorGroup->button(id)) : nullptr;
}

// ---- Values ------------------------------------------------------------------------------

void PropertysWnd::SetPenWidth(int width) {
  // AutoConnection runs setValue at once on the spin box's own thread and queues it from another
  // one. A width that differs from the present one moves the slider and emits drawPenWidthChanged,
  // just as a drag does; an equal one emits nothing.
  QMetaObject::invokeMethod(ui.spinBox_pen_width, "setValue", Qt::AutoConnection, Q_ARG(int, width));
}

void PropertysWnd::SetEraserWidth(int width) {
  QMetaObject::invokeMethod(ui.spinBox_eraser_width, "setValue", Qt::AutoConnection, Q_ARG(int, width));
}

void PropertysWnd::SetPenColor(int id) {
  QPushButton* button = ColorButton(id);
  // An unknown id leaves the current selection as it is.
  if (button == nullptr) return;
  const QPixmap pixmap = QIcon(button->property("colorImage").toString())
                             .pixmap(ui.label_color_selected->size(), QIcon::Normal, QIcon::Off);
  QMetaObject::invokeMethod(ui.label_color_selected, "setPixmap", Qt::AutoConnection, Q_ARG(QPixmap, pixmap));
  button->setChecked(true);
}

void PropertysWnd::onPenWidthChanged(int width) {
  ui.label_pen_width_preview->update();
  emit drawPenWidthChanged(width);
}

void PropertysWnd::onEraserWidthChanged(int width) {
  ui.label_eraser_width_preview->update();
  emit drawEraserWidthChanged(width);
}

void PropertysWnd::onPenColorChanged(int id) {
  if (QPushButton* button = ColorButton(id))
    ui.label_color_selected->setPixmap(
        QIcon(button->property("colorImage").toString())
            .pixmap(ui.label_color_selected->size(), QIcon::Normal, QIcon::Off));
  emit drawPenColorChanged(id);
}

// ---- Preview and kind --------------------------------------------------------------------

bool PropertysWnd::eventFilter(QObject* watched, QEvent* event) {
  // The preview labels have no content of their own; their picture is drawn here, on the label,
  // while its paint event is being delivered. That is why the width slots just call update() on
  // them.
  if (event->type() == QEvent::Paint &&
      (watched == ui.label_pen_width_preview || watched == ui.label_eraser_width_preview)) {
    const bool pen = watched == ui.label_pen_width_preview;
    const int value = pen ? ui.spinBox_pen_width->value() : ui.spinBox_eraser_width->value();
    (pen ? ui.label_pen_size : ui.label_eraser_size)->setText(QString::number(value));
    // Lives in this block so that it is finished before the event goes on and the label may paint
    // itself.
    QPainter painter(static_cast<QWidget*>(watched));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    const QPointF centre(m_scale.Xf(18), 18 * m_scale.fy());
    // The width serves as the radius in both directions. At scale 1 a value of 12 around x = 18
    // covers 6 to 30, which reaches the right edge of the 30 wide label.
    painter.drawEllipse(centre, value, value);
  }
  return QPlainWidget::eventFilter(watched, event);
}

void PropertysWnd::showEvent(QShowEvent* event) {
  QPlainWidget::showEvent(event);
  // Tab 0 is the pen with its width and colour rows; another value shows the eraser row alone.
  // This handler reads m_nTab when the window is shown, so the tab should be set before that.
  const bool eraser = m_nTab != 0;
  ui.layoutWidget2->setVisible(eraser);
  ui.layoutWidget->setVisible(!eraser);
  ui.layoutWidget1->setVisible(!eraser);
}
