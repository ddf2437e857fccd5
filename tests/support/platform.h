// Which build of the programs the end-to-end tests run, as the environment
// says: ICONTOOLS_PLATFORM is "windows" for the Windows programs (run
// through Wine), "dos" for the DOS programs (run through DOSBox), and unset
// for the programs this build made.
#ifndef ICONTOOLS_TESTS_SUPPORT_PLATFORM_H_
#define ICONTOOLS_TESTS_SUPPORT_PLATFORM_H_

#include <string>

enum class Platform { NATIVE, WINDOWS, DOS };

// Returns the platform of the programs under test.
Platform platform_under_test();

// Returns whether the DOS under test offers the long-file-name services
// (ICONTOOLS_DOS_LONG_NAMES is 1).
bool dos_long_names();

// Returns whether the DOS under test runs on a FAT disk image rather than a
// host folder (ICONTOOLS_DOS_DISK is "fat").
bool dos_fat_disk();

// Returns the drive letter the programs under test find the scratch folder
// on: Z (Wine's drive for /), C (DOSBox's host folder), A (the FAT disk
// image); '\0' where paths have no drives.
char working_drive();

// Returns the environment variable name, or fallback when it is unset or empty.
std::string setting(const char* name, const char* fallback);

#endif  // ICONTOOLS_TESTS_SUPPORT_PLATFORM_H_
