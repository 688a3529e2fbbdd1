// The about box: the product's title, logo, name, version and copyright line. The user centre
// creates one, hidden, and shows it with setVisible(true); its close button hides it again.
#pragma once

#include "BaseWnd.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

// The box's form, built in code.
struct Ui_AboutWnd {
  QFrame* frame = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* frame_title = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_title = nullptr;
  QSpacerItem* horizontalSpacer = nullptr;
  QPushButton* pushButton_close = nullptr;
  QFrame* frame_3 = nullptr;
  QLabel* label_pix = nullptr;
  QLabel* label_product = nullptr;
  QLabel* label_editionTitle = nullptr;
  QLabel* label_edition = nullptr;
  QLabel* label_copyright = nullptr;

  void setupUi(QWidget* AboutWnd);
  void retranslateUi(QWidget* AboutWnd);
};

class AboutWnd : public BaseWnd {
  Q_OBJECT
 public:
  explicit AboutWnd(QWidget* parent = nullptr);
  ~AboutWnd() override;

  // The version the box shows.
  static const char* Version();

  const Ui_AboutWnd& form() const { return ui; }

 public slots:
  void onCloseClicked(bool bChecked);

 private:
  Ui_AboutWnd ui;
};
