// Placeholder until the library's own sources land.
extern "C" __attribute__((visibility("default"))) const char* Ferrit_ModuleName() {
  return "Ferrit";
}
