/*
 * Checks the text a Console sends to a MemoryHost: numbers at the ends of their ranges, a text of
 * over 5000 characters, and line ends written the host's way.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/memory/memory_host.h"

namespace {

std::string printed(void (*print)(Console&), const char* line_end = "\n") {
  MemoryHost host;
  host.set_line_end(line_end);
  {
    // The Console's scope ends before the output is read, so whatever its destructor writes is
    // included.
    Console out(host);
    print(out);
  }
  return std::string(host.standard_output());
}

TEST(Console, PrintsDecimalNumbersWithoutPadding) {
  EXPECT_EQ(printed([](Console& out) {
              out << 0u << " " << 7u << " " << 4294967295u << " " << int32_t{-1} << " "
                  << int32_t{INT32_MIN} << " " << int32_t{INT32_MAX} << " " << int32_t{0};
            }),
            "0 7 4294967295 -1 -2147483648 2147483647 0");
}

TEST(Console, KeepsEverythingPastItsBuffer) {
  std::string long_text(5000, 'x');
  long_text += "\nend\n";
  // Only a lambda that captures nothing converts to printed()'s function pointer, so the text is
  // built again inside.
  EXPECT_EQ(printed([](Console& out) {
              std::string text(5000, 'x');
              out << text.c_str() << "\nend\n";
            }),
            long_text);
}

TEST(Console, EndsLinesTheHostsWay) {
  const auto print = [](Console& out) { out << "one\n\ntwo " << 2u << "\n"; };
  EXPECT_EQ(printed(print), "one\n\ntwo 2\n");
  EXPECT_EQ(printed(print, "\r\n"), "one\r\n\r\ntwo 2\r\n");
}

}  // namespace
