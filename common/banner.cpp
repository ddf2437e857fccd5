#include "common/banner.h"

namespace {

// When the program was built, "Mmm dd yyyy" (a space before a single-digit
// day) and "hh:mm:ss": given by the build where it fixes them (from
// SOURCE_DATE_EPOCH, so that two builds of one source are the same), else
// the compiler's.
#ifdef ICONTOOLS_BUILD_DATE
const char BUILD_DATE[] = ICONTOOLS_BUILD_DATE;
const char BUILD_TIME[] = ICONTOOLS_BUILD_TIME;
#else
const char BUILD_DATE[] = __DATE__;
const char BUILD_TIME[] = __TIME__;
#endif

}  // namespace

void print_banner(Console& out, const char* title) {
  out << title << "\n"
      << "By the splayr and gathr developers.\n"
      << "Build Date:" << BUILD_DATE << "  " << BUILD_TIME << " GMT+01:00\n"
      << "\n";
}
