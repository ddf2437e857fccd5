// What the fuzz targets share: runs of splayr and gathr on an in-memory host,
// and a stop that tells why an input broke a promise.
#ifndef ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_
#define ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <string>

#include "common/hosts/memory/memory_host.h"

using Bytes = std::string;

// Runs splayr (or gathr) on host with the one argument path; stops the fuzzer
// unless it exits with status 0. Returns what it printed after the banner.
std::string run_splayr(MemoryHost& host, const std::string& path);
std::string run_gathr(MemoryHost& host, const std::string& path);

// Stops the fuzzer with why when ok is false.
void require(bool ok, const std::string& why);

// Returns whether name is "ICON<n>.<kind>" with n in decimal without leading
// zeros; stores n and kind ("ICO" or "PNG").
bool parse_member_name(const std::string& name, uint32_t* n, std::string* kind);

// Returns the little-endian value of width bytes at at.
uint32_t le_at(const Bytes& bytes, size_t at, int width);

#endif  // ICONTOOLS_FUZZ_FUZZ_SUPPORT_H_
