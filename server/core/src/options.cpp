/*
 * Keeps command-line options as text by name and converts them when they are read. Parse fills the
 * map, Set overrides single entries, and GetInt and GetBool both read through Get, so an option
 * stored as empty text counts as not given. A mutex guards each access to the map; the typed
 * readers must not hold it themselves, because Get locks it.
 */
#include "zovavir/options.h"

#include <cerrno>
#include <cstdlib>

namespace zovavir {

bool Options::Parse(int argc, const char* const* argv, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (error) *error = "unexpected argument: " + arg;
      return false;
    }
    arg.erase(0, 2);
    // A name without = takes the next word as its value unless that starts with two dashes: --demo
    // yes stores yes, --demo --bind stores 1.
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
      values_[arg.substr(0, eq)] = arg.substr(eq + 1);
    } else if (i + 1 < argc && std::string(argv[i + 1]).compare(0, 2, "--") != 0) {
      values_[arg] = argv[++i];
    } else {
      values_[arg] = "1";
    }
  }
  return true;
}

bool Options::Has(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.count(name) != 0;
}

std::string Options::Get(const std::string& name, const std::string& fallback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

long Options::GetInt(const std::string& name, long fallback, long lo, long hi, bool* ok) const {
  if (ok) *ok = true;
  const std::string text = Get(name, std::string());
  if (text.empty()) return fallback;
  // strtol reports overflow only through errno and does not clear it, so it must be zero
  // beforehand.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < lo || value > hi) {
    if (ok) *ok = false;
    return fallback;
  }
  return value;
}

bool Options::GetBool(const std::string& name, bool fallback) const {
  const std::string text = Get(name, std::string());
  if (text.empty()) return fallback;
  // Any other text, such as off, is false and does not bring back the fallback.
  return text == "1" || text == "true" || text == "yes" || text == "on";
}

void Options::Set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[name] = value;
}

std::vector<std::string> Options::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& kv : values_)
    names.push_back(kv.first);
  return names;
}

}  // namespace zovavir
