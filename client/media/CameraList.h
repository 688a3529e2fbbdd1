// The rows of the camera switch popup: the local cameras first, in the library's order (label:
// device name, key: display name), then the saved network cameras (label: the remark they were
// saved with, key: their number in decimal). Each row carries the number its kind is opened
// with: a local row its place among the local cameras, a network row its number in the saved
// list (the index that NetCamera::Connect and VideoPresenter::InitCameraSelect take).
//
//   QStringList devices, names;
//   FillCameraList(popup, CameraInfo::availableCameras(), netReader, true, &devices, &names);
//
// With keepSelection the row whose key equals the popup's current key stays marked (the first
// match); otherwise, or when none matches, row 0 is marked. With no camera at all the popup is
// emptied and the two lists are left as they were.
#pragma once

#include <QStringList>
#include <vector>

class CameraInfo;
class NetCamera;
class SelectCameraWnd;

// Returns the number of rows added.
int FillCameraList(SelectCameraWnd* popup, const std::vector<CameraInfo>& local, NetCamera& net,
                   bool keepSelection, QStringList* devices, QStringList* names);
