// The program options of the software settings window, in section "Soft" of "Settings.ini".
// Storing a flag only records it; nothing else is changed on the system.
#pragma once

#include <memory>

class QSettings;

class MainModel {
 public:
  MainModel();
  ~MainModel();
  MainModel(const MainModel&) = delete;
  MainModel& operator=(const MainModel&) = delete;

  void SetAutoLanch(bool bActive);
  void SetAutoLogin(bool bActive);
  void SetRenfal(bool bActive);
  bool GetAutoLanch() const { return m_bAutoLanch; }
  bool GetAutoLogin() const { return m_bAutoLogin; }
  bool GetRenfal() const { return m_bRenfal; }

 private:
  std::unique_ptr<QSettings> m_pSettings;
  bool m_bAutoLanch = false;
  bool m_bAutoLogin = false;
  bool m_bRenfal = false;
};
