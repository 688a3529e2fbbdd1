/*
 * Rebuilds the popup's rows from two camera sources in one pass each, carrying the marked row
 * across the rebuild by its key.
 */
#include "CameraList.h"

#include "Lensor.h"
#include "NetCamera.h"
#include "SelectCameraWnd.h"

int FillCameraList(SelectCameraWnd* popup, const std::vector<CameraInfo>& local, NetCamera& net,
                   bool keepSelection, QStringList* devices, QStringList* names) {
  if (!popup) return 0;
  const int localCount = static_cast<int>(local.size());
  const int netCount = net.GetCameraCount();
  // Has to be read before the rows are cleared, as the key belongs to a row about to go.
  const QString current = keepSelection && localCount + netCount > 0 ? popup->GetCurrentName() : QString();
  popup->ClearCameraItems();
  if (localCount + netCount == 0) return 0;
  if (devices) devices->clear();
  if (names) names->clear();
  bool found = false;
  for (int i = 0; i < localCount; ++i) {
    const QString device = QString::fromStdString(local[i].deviceName());
    const QString display = QString::fromStdString(local[i].displayName());
    if (devices) devices->append(device);
    if (names) names->append(display);
    // "found" lets only the first match be marked. Local rows come first, so a local camera
    // displayed as "0" wins over network camera 0.
    const bool selected = keepSelection && !found && display == current;
    found |= selected;
    popup->AddCameraItem(device, display, i, false, selected);
  }
  for (int i = 0; i < netCount; ++i) {
    const QString key = QString::number(i);
    const bool selected = keepSelection && !found && key == current;
    found |= selected;
    popup->AddCameraItem(net.GetName(i), key, i, true, selected);
  }
  // Row 0 exists here, because a total of zero returned earlier.
  if (!found) popup->SetItemChecked(0, true);
  return localCount + netCount;
}
