// Command-line options of zovavir-server: "--name value" or "--name=value"; "--flag" alone
// means "1". Services read them with defaults, so every port is an option.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zovavir {

class Options {
 public:
  // Parses argv[1..]. On a malformed argument returns false and sets *error.
  bool Parse(int argc, const char* const* argv, std::string* error);

  bool Has(const std::string& name) const;
  std::string Get(const std::string& name, const std::string& fallback) const;
  // Integer option; `fallback` when missing. *ok (when given) turns false for a value that is
  // not a whole number in [lo, hi].
  long GetInt(const std::string& name, long fallback, long lo, long hi, bool* ok = nullptr) const;
  bool GetBool(const std::string& name, bool fallback) const;

  // Services publish what others need to know (for example the port they really bound).
  void Set(const std::string& name, const std::string& value);

  std::vector<std::string> Names() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace zovavir
