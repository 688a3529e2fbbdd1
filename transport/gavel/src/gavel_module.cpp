// Placeholder until the library's own sources land.
extern "C" __attribute__((visibility("default"))) const char* Gavel_ModuleName() {
  return "Gavel";
}
