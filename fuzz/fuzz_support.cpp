/*
 * Runs either tool in-process on one path and hands back its output past the banner, once exit
 * status, open files and banner have passed their checks. Both runners share run(), and a failed
 * check goes through require() to fail(), which aborts. The other helpers keep no state.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "core/console.h"
#include "extract/splayr_run.h"
#include "pack/gathr_run.h"

namespace {

// Returns what out holds after the banner; stops when there is no banner.
std::string_view after_banner(std::string_view out) {
  size_t at = 0;
  for (int line = 0; line < 4; ++line) {
    at = out.find('\n', at);
    require(at != std::string_view::npos, "no banner");
    ++at;
  }
  // at is just past the fourth newline, so a newline at at - 2 means the fourth line is empty.
  require(out.substr(0, 8) == "Windows " && out[at - 2] == '\n', "malformed banner");
  return out.substr(at);
}

std::string_view run(MemoryHost& host, const std::string& path, bool splayr) {
  const char* values[] = {path.c_str()};
  const Arguments args = {1, values};
  host.start_run();
  int status;
  {
    // The inner block destroys the console before the host's files and output are checked.
    Console out(host);
    status = splayr ? splayr_run(args, host, out) : gathr_run(args, host, out);
  }
  require(status == 0, "exit status");
  require(host.open_files() == 0, "a file left open");
  return after_banner(host.standard_output());
}

}  // namespace

std::string_view run_splayr(MemoryHost& host, const std::string& path) {
  return run(host, path, true);
}

std::string_view run_gathr(MemoryHost& host, const std::string& path) {
  return run(host, path, false);
}

bool reports_success(std::string_view report) {
  constexpr std::string_view SUCCESS = "Icon data sucessfully written.\n";
  // Size first: for a shorter report the subtraction would wrap and substr would throw.
  return report.size() >= SUCCESS.size() &&
         report.substr(report.size() - SUCCESS.size()) == SUCCESS;
}

void require(bool ok, const char* why) {
  if (!ok) {
    fail(why);
  }
}

void fail(const std::string& why) {
  std::fprintf(stderr, "broken promise: %s\n", why.c_str());
  std::abort();
}

bool parse_member_name(std::string_view name, uint32_t* n, std::string_view* kind) {
  if (name.size() < 9 || name.substr(0, 4) != "ICON") {
    return false;
  }
  const size_t dot = name.find('.');
  // One to five digits, so value stays within 99999; "ICON0.ICO" passes, "ICON07.ICO" does not.
  if (dot == std::string_view::npos || dot < 5 || dot > 9 || (name[4] == '0' && dot > 5)) {
    return false;
  }
  uint32_t value = 0;
  for (size_t i = 4; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return false;
    }
    value = value * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  *kind = name.substr(dot + 1);
  *n = value;
  return *kind == "ICO" || *kind == "PNG";
}

uint32_t le_at(std::string_view bytes, size_t at, int width) {
  uint32_t value = 0;
  // Highest byte first: 34 12 gives 0x12, then 0x1234. The caller keeps at + width within bytes.
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  }
  return value;
}
