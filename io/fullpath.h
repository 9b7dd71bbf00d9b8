// The full path shown in a file message: a relative name joined to the
// working folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace sw {

inline std::string FullPath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.string();
}

}  // namespace sw
