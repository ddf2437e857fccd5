// The Win32 program's command line, split as Windows programs split it;
// the option the system's own commands answer (/?).
#include "hosts/win32/command_line.h"

#include <windows.h>

#include "hosts/win32/win32_host.h"

namespace win32 {

bool CommandLine::split() {
  const wchar_t* line = GetCommandLineW();
  size_t length = 0;
  while (line[length] != 0) {
    ++length;
  }
  // No argument is longer than the line, and each is separated by at least
  // one character: these bound what is needed.
  const HANDLE heap = GetProcessHeap();
  wchar_t* word = static_cast<wchar_t*>(HeapAlloc(heap, 0, (length + 1) * sizeof(wchar_t)));
  values_ = static_cast<const char**>(HeapAlloc(heap, 0, (length / 2 + 2) * sizeof(char*)));
  text_size_ = 3 * length + length / 2 + 2;
  text_ = static_cast<char*>(HeapAlloc(heap, 0, text_size_));
  if (word == nullptr || values_ == nullptr || text_ == nullptr) {
    return false;
  }
  const wchar_t* p = line;
  // The program's name: up to the next quote if it starts with one, else up
  // to white space; backslashes are plain characters there.
  int used = 0;
  if (*p == L'"') {
    ++p;
    while (*p != 0 && *p != L'"') {
      word[used++] = *p++;
    }
    if (*p == L'"') {
      ++p;
    }
  } else {
    while (*p != 0 && *p != L' ' && *p != L'\t') {
      word[used++] = *p++;
    }
  }
  add(word, used);
  for (;;) {
    while (*p == L' ' || *p == L'\t') {
      ++p;
    }
    if (*p == 0) {
      return true;
    }
    used = 0;
    bool quoted = false;
    while (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) {
      int backslashes = 0;
      while (*p == L'\\') {
        ++backslashes;
        ++p;
      }
      if (*p == L'"') {
        // 2n backslashes and a quote: n backslashes, and the quote opens or
        // closes a quoted part; 2n+1: n backslashes and a quote.
        for (int i = 0; i < backslashes / 2; ++i) {
          word[used++] = L'\\';
        }
        if (backslashes % 2 == 1) {
          word[used++] = L'"';
        } else if (quoted && p[1] == L'"') {
          // Two quotes inside a quoted part stand for one.
          word[used++] = L'"';
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        for (int i = 0; i < backslashes; ++i) {
          word[used++] = L'\\';
        }
        if (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) {
          word[used++] = *p++;
        }
      }
    }
    add(word, used);
  }
}

// Returns whether the length units at wide are valid UTF-16: every
// surrogate in a pair. (WideCharToMultiByte checks this itself only from
// Windows Vista on.)
bool is_valid_utf16(const wchar_t* wide, int length) {
  for (int i = 0; i < length; ++i) {
    if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      ++i;
    } else if (wide[i] >= 0xD800 && wide[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void CommandLine::add(const wchar_t* wide, int length) {
  char* out = text_ + text_used_;
  const size_t room = text_size_ - text_used_ - 1;
  int size = 0;
  // An argument that is no valid UTF-16 names no file: it is passed on
  // empty rather than changed into the name of another file.
  if (length > 0 && is_valid_utf16(wide, length)) {
    size = WideCharToMultiByte(CP_UTF8, 0, wide, length, out, static_cast<int>(room), nullptr,
                               nullptr);
    if (size <= 0) {
      size = 0;
    }
  }
  out[size] = '\0';
  values_[count_++] = out;
  text_used_ += static_cast<size_t>(size) + 1;
}

const char* Win32Host::help_option() const {
  return "/?";
}

const char* Win32Host::version_option() const {
  return nullptr;
}

}  // namespace win32
