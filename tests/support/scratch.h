// A scratch folder of the test's own under the system's temporary folder,
// removed with everything in it (read-only entries included) when it goes.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace swtest {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "seamwright-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    // A test may take away the folder's write or search permission.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The full name of `name` in the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` (any contiguous range of bytes) as `name`; returns its full name.
  template <class Bytes>
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string file = File(name);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(std::data(bytes)),
               static_cast<std::streamsize>(std::size(bytes) * sizeof(*std::data(bytes))));
    return file;
  }
  // The names in the folder, sorted, so that a left-over file shows.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace swtest
