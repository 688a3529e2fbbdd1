// Placeholder until the library's own sources land.
extern "C" __attribute__((visibility("default"))) const char* Echona_ModuleName() {
  return "Echona";
}
