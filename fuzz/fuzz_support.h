// What the fuzz targets share: a fresh folder per run, a listing of what a
// run left there, and a stop that tells why an input broke a promise.
#ifndef ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_
#define ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <map>
#include <string>

using Bytes = std::string;

// A fresh temporary folder, removed with its contents at the end of scope.
class FuzzDir {
 public:
  FuzzDir();
  ~FuzzDir();
  FuzzDir(const FuzzDir&) = delete;
  FuzzDir& operator=(const FuzzDir&) = delete;

  // Returns the absolute path of rel inside the folder.
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // Writes contents to rel.
  void write(const std::string& rel, const Bytes& contents) const;
  // Returns every file below the folder by relative path; folders end in '/'.
  std::map<std::string, Bytes> files() const;

 private:
  std::string root_;
};

// Stops the fuzzer with why when ok is false.
void require(bool ok, const std::string& why);

// Returns what out holds after the banner; stops when there is no banner.
std::string after_banner(const std::string& out);

// Returns whether name is "ICON<n>.<kind>" with n in decimal without leading
// zeros; stores n and kind ("ICO" or "PNG").
bool parse_member_name(const std::string& name, uint32_t* n, std::string* kind);

// Returns the little-endian value of width bytes at at.
uint32_t le_at(const Bytes& bytes, size_t at, int width);

#endif  // ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_
