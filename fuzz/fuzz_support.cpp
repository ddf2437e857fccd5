#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

FuzzDir::FuzzDir() {
  std::string pattern = (fs::temp_directory_path() / "icontools-fuzz-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  require(mkdtemp(buffer.data()) != nullptr, "cannot create a temporary folder");
  root_ = buffer.data();
}

FuzzDir::~FuzzDir() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FuzzDir::write(const std::string& rel, const Bytes& contents) const {
  std::ofstream out(path(rel), std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  require(out.good(), "cannot write " + rel);
}

std::map<std::string, Bytes> FuzzDir::files() const {
  std::map<std::string, Bytes> found;
  for (const auto& item : fs::recursive_directory_iterator(root_)) {
    const std::string rel = fs::relative(item.path(), root_).generic_string();
    if (item.is_directory()) {
      found[rel + "/"] = "";
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      found[rel] = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return found;
}

void require(bool ok, const std::string& why) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", why.c_str());
    std::abort();
  }
}

std::string after_banner(const std::string& out) {
  size_t at = 0;
  for (int line = 0; line < 4; ++line) {
    at = out.find('\n', at);
    require(at != std::string::npos, "no banner");
    ++at;
  }
  require(out.compare(0, 8, "Windows ") == 0 && out[at - 2] == '\n', "malformed banner");
  return out.substr(at);
}

bool parse_member_name(const std::string& name, uint32_t* n, std::string* kind) {
  if (name.size() < 9 || name.compare(0, 4, "ICON") != 0) {
    return false;
  }
  const size_t dot = name.find('.');
  const std::string digits = name.substr(4, dot == std::string::npos ? 0 : dot - 4);
  if (digits.empty() || digits.size() > 5 || (digits[0] == '0' && digits.size() > 1) ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *kind = name.substr(dot + 1);
  *n = static_cast<uint32_t>(std::stoul(digits));
  return *kind == "ICO" || *kind == "PNG";
}

uint32_t le_at(const Bytes& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  }
  return value;
}
