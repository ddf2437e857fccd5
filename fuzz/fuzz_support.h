// What the fuzz targets share: runs of splayr and gathr on an in-memory host,
// and a stop that tells why an input broke a promise.
#ifndef ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_
#define ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/memory/memory_host.h"

using Bytes = std::string;

// Runs splayr (or gathr) on host with the one argument path; stops the fuzzer
// unless it exits with status 0. Returns what it printed after the banner,
// which stays in host until its next run.
std::string_view run_splayr(MemoryHost& host, const std::string& path);
std::string_view run_gathr(MemoryHost& host, const std::string& path);

// Returns whether gathr's report ends in its message of success.
bool reports_success(std::string_view report);

// Stops the fuzzer with why when ok is false. (Text, not a string: checks run
// millions of times, and must cost nothing when they hold.)
void require(bool ok, const char* why);
// Stops the fuzzer with why.
[[noreturn]] void fail(const std::string& why);

// Returns whether name is "ICON<n>.<kind>" with n in decimal without leading
// zeros; stores n and kind ("ICO" or "PNG").
bool parse_member_name(std::string_view name, uint32_t* n, std::string_view* kind);

// Returns the little-endian value of width bytes at at.
uint32_t le_at(std::string_view bytes, size_t at, int width);

#endif  // ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_
