/*
 * Keeps three boolean settings in memory and in the settings file; the constructor reads them
 * once, and each setter updates its member, writes the key and syncs.
 */
#include "MainModel.h"

#include <QSettings>

#include "SettingsModel.h"

MainModel::MainModel()
    : m_pSettings(std::make_unique<QSettings>(corvane::SettingsFilePath(), QSettings::IniFormat)) {
  // The group stays open, so the setters' bare keys also land under "Soft".
  m_pSettings->beginGroup("Soft");
  m_bAutoLanch = m_pSettings->value("AutoLanch", false).toBool();
  m_bAutoLogin = m_pSettings->value("AutoLogin", false).toBool();
  m_bRenfal = m_pSettings->value("Renfal", false).toBool();
}

MainModel::~MainModel() = default;

void MainModel::SetAutoLanch(bool bActive) {
  m_bAutoLanch = bActive;
  m_pSettings->setValue("AutoLanch", bActive);
  m_pSettings->sync();
}

void MainModel::SetAutoLogin(bool bActive) {
  m_bAutoLogin = bActive;
  m_pSettings->setValue("AutoLogin", bActive);
  m_pSettings->sync();
}

void MainModel::SetRenfal(bool bActive) {
  m_bRenfal = bActive;
  m_pSettings->setValue("Renfal", bActive);
  m_pSettings->sync();
}
