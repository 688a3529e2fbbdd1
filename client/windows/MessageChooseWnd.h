// The box in which the user chooses, before a meeting of their own, whether it is pushed live for
// browser viewing and whether it is recorded in the cloud. result() is 1 after "确定", 0 after the
// close button, Escape or the auto-close (3000 ms after construction unless StopTimer is called).
#pragma once

#include <QDialog>

#include "ScreenScale.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

class MessageChooseWnd : public QDialog {
  Q_OBJECT
 public:
  explicit MessageChooseWnd(QWidget* parent = nullptr);
  ~MessageChooseWnd() override;

  // Centres the box and runs it modally; the texts are not shown. Returns the result of the run.
  Q_INVOKABLE int ShowMessage(const QString& strText, const QString& strAccept, const QString& strReject,
                              int nTimeout = 0);

  void StartTimer();
  void StopTimer();
  void SetPushFlashEnabled(bool bEnabled);
  void SetPrivacyPermEnabled(bool bEnabled);
  void SetPushFlashTip(const QString& strTip);
  void SetPrivacyPermTip(const QString& strTip);
  void SetPushFlashChecked(bool bChecked);
  void SetPrivacyPermChecked(bool bChecked);
  void SetPushFlashFlag(bool bFlag) { m_bPushFlash = bFlag; }
  void SetPrivacyPermFlag(bool bFlag) { m_bPrivacyPerm = bFlag; }
  bool IsPushFlash() const { return m_bPushFlash; }
  bool IsPrivacyPerm() const { return m_bPrivacyPerm; }

 protected slots:
  void onClose();
  void SetPushFlash();
  void SetPrivacyPerm();

 private:
  void SetOptionEnabled(QPushButton* button, QLabel* label, bool bEnabled);

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* widget = nullptr;
  QFrame* frame = nullptr;
  QLabel* label_tip = nullptr;
  QWidget* widget_2 = nullptr;
  QLabel* label_2 = nullptr;
  QLabel* label_3 = nullptr;
  QPushButton* pushButton_close = nullptr;
  QLabel* label_tip_2 = nullptr;
  QPushButton* pushButton_comfirm = nullptr;
  QPushButton* pushButton_ok = nullptr;
  QPushButton* pushButton_ok_2 = nullptr;

  QTimer* m_pAutoClose = nullptr;
  corvane::ui::ScreenScale m_scale;
  bool m_bPushFlash = false;
  bool m_bPrivacyPerm = false;
};
