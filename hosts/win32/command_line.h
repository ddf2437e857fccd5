// The Win32 program's command line, split into arguments by the rules
// Windows programs share, then turned into UTF-8.
#ifndef ICONTOOLS_HOSTS_WIN32_COMMAND_LINE_H_
#define ICONTOOLS_HOSTS_WIN32_COMMAND_LINE_H_

#include <stddef.h>

#include "core/host.h"

namespace win32 {

// The command line split into arguments by the rules Windows programs
// share, then turned into UTF-8. The program's own name comes first.
class CommandLine {
 public:
  // Splits the process's command line; false when no memory was left.
  bool split();
  Arguments arguments() const { return {count_ > 0 ? count_ - 1 : 0, values_ + 1}; }

 private:
  // Adds the argument of length wide units at wide.
  void add(const wchar_t* wide, int length);

  const char** values_ = nullptr;
  int count_ = 0;
  char* text_ = nullptr;  // every argument, NUL-terminated, one after another
  size_t text_used_ = 0;
  size_t text_size_ = 0;
};

}  // namespace win32

#endif  // ICONTOOLS_HOSTS_WIN32_COMMAND_LINE_H_
