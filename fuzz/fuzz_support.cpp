#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "common/console.h"
#include "extract/splayr_run.h"
#include "pack/gathr_run.h"

namespace {

// Returns what out holds after the banner; stops when there is no banner.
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

std::string run(MemoryHost& host, const std::string& path, bool splayr) {
  const char* values[] = {path.c_str()};
  const Arguments args = {1, values};
  host.start_run();
  int status;
  {
    Console out(host);
    status = splayr ? splayr_run(args, host, out) : gathr_run(args, host, out);
  }
  require(status == 0, "exit status");
  require(host.open_files() == 0, "a file left open");
  return after_banner(host.standard_output());
}

}  // namespace

std::string run_splayr(MemoryHost& host, const std::string& path) {
  return run(host, path, true);
}

std::string run_gathr(MemoryHost& host, const std::string& path) {
  return run(host, path, false);
}

void require(bool ok, const std::string& why) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", why.c_str());
    std::abort();
  }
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
