// A text map of what the client shows, for driving the real program from outside (tests and
// scripted demonstrations under Xvfb): when the environment variable CORVANE_WIDGET_MAP names a
// file, the visible top-level windows and their named child widgets are written there a few
// times a second, one line each:
//   <window object name>/<widget object name>\t<class>\t<x>,<y>,<w>,<h>\t<enabled>\t<text>
// with global screen coordinates and the text of labels, buttons and line edits (password fields
// are never written). Without the variable nothing runs.
#pragma once

#include <QString>

namespace corvane {
// Starts the map writer when the variable is set; call once after the application exists.
void StartWidgetMap();
// The map as text (also used by the writer).
QString WidgetMapText();
}  // namespace corvane
