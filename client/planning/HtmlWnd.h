// A small browser dialog the hub creates once and hands to the home window, which titles it
// "选择房间". Nothing shows it or loads a page into it; it holds an empty page area (no web
// engine is started for it) and a button.
#pragma once

#include <QDialog>

class HtmlWnd : public QDialog {
  Q_OBJECT
 public:
  explicit HtmlWnd(QWidget* parent = nullptr);
  QWidget* WebWidget() const { return m_pWebWidget; }

 private:
  QWidget* m_pWebWidget = nullptr;
};
