// The Win32 host's standard output: on the console, as text in UTF-16, the
// console's own way; elsewhere (a file, a pipe), the bytes as they are.
// Lines end with CR LF.
#include "hosts/win32/win32_host.h"

namespace win32 {

const char* Win32Host::line_end() const {
  return "\r\n";
}

void Win32Host::write_standard_output(const char* bytes, size_t size) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD mode;
  if (GetConsoleMode(out, &mode)) {
    write_console(out, bytes, size);
    return;
  }
  while (size > 0) {
    DWORD put = 0;
    const DWORD part = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!WriteFile(out, bytes, part, &put, nullptr) || put == 0) {
      return;
    }
    bytes += put;
    size -= put;
  }
}

bool Win32Host::standard_output_is_interactive() {
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

// Writes UTF-8 text to a console as UTF-16, so that names outside the
// console's code page show as they are.
void Win32Host::write_console(HANDLE console, const char* bytes, size_t size) {
  static wchar_t wide[512];
  while (size > 0) {
    // Cut at a character boundary: never in the middle of a UTF-8 sequence.
    size_t part = size > 256 ? 256 : size;
    while (part < size && part > 0 && (static_cast<uint8_t>(bytes[part]) & 0xC0) == 0x80) {
      --part;
    }
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(part), wide, 512);
    DWORD put = 0;
    if (count <= 0 || !WriteConsoleW(console, wide, static_cast<DWORD>(count), &put, nullptr)) {
      return;
    }
    bytes += part;
    size -= part;
  }
}

}  // namespace win32
