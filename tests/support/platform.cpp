/*
 * Turns the test environment into answers about the programs under test. The DOS checks and the
 * drive letter build on platform_under_test(), which reads through setting() on each call, so a
 * changed variable takes effect at once.
 */
#include "tests/support/platform.h"

#include <cstdlib>

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

Platform platform_under_test() {
  const std::string name = setting("ICONTOOLS_PLATFORM", "");
  if (name == "windows") {
    return Platform::WINDOWS;
  }
  // Any other value counts as native, so "Windows" with a capital does too.
  return name == "dos" ? Platform::DOS : Platform::NATIVE;
}

bool dos_long_names() {
  return platform_under_test() == Platform::DOS && setting("ICONTOOLS_DOS_LONG_NAMES", "0") == "1";
}

bool dos_fat_disk() {
  return platform_under_test() == Platform::DOS && setting("ICONTOOLS_DOS_DISK", "") == "fat";
}

char working_drive() {
  switch (platform_under_test()) {
    case Platform::NATIVE:
      return '\0';
    case Platform::WINDOWS:
      return 'Z';
    case Platform::DOS:
      return dos_fat_disk() ? 'A' : 'C';
  }
  return '\0';
}
