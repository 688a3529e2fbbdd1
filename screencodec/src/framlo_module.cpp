// Placeholder until the library's own sources land.
extern "C" __attribute__((visibility("default"))) const char* Framlo_ModuleName() {
  return "Framlo";
}
