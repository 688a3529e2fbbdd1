/*
 * Lays out a stay-on-top dialog with an empty, focusable page area above a button that has no
 * text, sized to the primary screen.
 */
#include "HtmlWnd.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "ScreenScale.h"

using corvane::ui::ScreenScale;

HtmlWnd::HtmlWnd(QWidget* parent) : QDialog(parent) {
  setObjectName("HtmlWnd");
  resize(760, 406);
  setStyleSheet("QWidget#HtmlWnd\n{\n\tbackground:#FFFFFF;\n}");
  setWindowTitle(QString::fromUtf8("用户中心"));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  const ScreenScale scale = ScreenScale::Primary(ScreenScale::kLarger);
  resize(scale.X(775), scale.X(320));
  // Created without a parent: setLayout below makes the dialog the owner of both widgets in the
  // layout.
  m_pWebWidget = new QWidget(nullptr);
  m_pWebWidget->setObjectName("webWidget");
  m_pWebWidget->setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout();
  layout->addWidget(m_pWebWidget);
  layout->addWidget(new QPushButton());
  setLayout(layout);
}
