#include "core/banner.h"

namespace {

// When the program was built, "Mmm dd yyyy" (a space before a single-digit
// day) and "hh:mm:ss" in GMT+01:00: the build gives them (from
// SOURCE_DATE_EPOCH, so that two builds of one source are the same, or from
// the time it was configured).
#if !defined(ICONTOOLS_BUILD_DATE) || !defined(ICONTOOLS_BUILD_TIME)
#error "the build sets ICONTOOLS_BUILD_DATE and ICONTOOLS_BUILD_TIME"
#endif
const char BUILD_DATE[] = ICONTOOLS_BUILD_DATE;
const char BUILD_TIME[] = ICONTOOLS_BUILD_TIME;

}  // namespace

void print_banner(Console& out, const char* title) {
  out << title << "\n"
      << "By the splayr and gathr developers.\n"
      << "Build Date:" << BUILD_DATE << "  " << BUILD_TIME << " GMT+01:00\n"
      << "\n";
}
