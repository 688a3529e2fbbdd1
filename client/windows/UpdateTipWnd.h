// The prompt that offers a program update: "升级" starts the updater program "Renfal" from the
// program folder, detached, and then ends the client; "忽略" closes the prompt.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QHBoxLayout;

class UpdateTipWnd : public QDialog {
  Q_OBJECT
 public:
  explicit UpdateTipWnd(QWidget* parent = nullptr);
  ~UpdateTipWnd() override;

  // Shows `strText` and runs the prompt modally; returns the result of the run. With
  // `nTimeout` > 0 an unanswered prompt closes itself after that many seconds with the result
  // rejected; with 0 it waits for a button.
  Q_INVOKABLE int ShowMessage(const QString& strText, int nTimeout = 0);

  // The updater started by "升级" (default: "Renfal" in the program's folder).
  void SetUpdaterPath(const QString& strPath) { m_strUpdater = strPath; }
  QString UpdaterPath() const { return m_strUpdater; }
  // How the client ends once the updater runs (default: leave the event loops with code 0, so
  // that the program shuts down in order).
  void SetExitHandler(std::function<void(int)> handler) { m_exit = std::move(handler); }

 signals:
  // The updater is running and the client is about to end.
  void updaterStarted();

 public slots:
  void Update();

 private:
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* label_tip = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* pushButton_update = nullptr;
  QPushButton* pushButton_cancel = nullptr;
  QTimer* m_pCloseTimer = nullptr;
  QString m_strUpdater;
  std::function<void(int)> m_exit;
};
