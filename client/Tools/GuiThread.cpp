#include "GuiThread.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::gui {

void WrongThread(const char* where) {
  fprintf(stderr, "GUI-only method called off the GUI thread: %s\n", where);
  fflush(stderr);
  std::abort();
}

}  // namespace corvane::gui
