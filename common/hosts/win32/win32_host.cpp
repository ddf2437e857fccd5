// The Win32 host: KERNEL32 alone, no C runtime. Paths and arguments come
// from Windows as UTF-16 and live in the core as UTF-8; the process's entry
// point is here too.
#include <windows.h>

#include "common/console.h"
#include "common/host.h"
#include "common/program.h"
#include "common/temporary_name.h"

namespace {

// The longest argument path, in UTF-8 bytes.
constexpr size_t PATH_MAX_BYTES = 4095;
static_assert(PATH_BYTES >= PATH_MAX_BYTES + 32, "the build gives paths room for member names");

// Room for any path the core holds, in UTF-16 units (never more than its
// UTF-8 bytes).
wchar_t wide_from[PATH_BYTES + 1];
wchar_t wide_to[PATH_BYTES + 1];

// Stores path in wide as UTF-16; false when it is no valid UTF-8.
bool to_wide(const char* path, wchar_t* wide) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, PATH_BYTES + 1) > 0;
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

class Win32Host final : public Host {
 public:
  size_t path_capacity() const override { return PATH_MAX_BYTES; }
  bool is_separator(char c) const override { return c == '/' || c == '\\' || c == ':'; }
  char separator() const override { return '\\'; }
  const char* line_end() const override { return "\r\n"; }

  void write_standard_output(const char* bytes, size_t size) override {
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

  bool standard_output_is_interactive() override {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
  }

  HostFile open_input(const char* path, uint64_t* length) override {
    if (!to_wide(path, wide_from)) {
      return NO_FILE;
    }
    const HANDLE file =
        CreateFileW(wide_from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return NO_FILE;
    }
    // A device (CON, NUL, COM1, a pipe) is no icon file.
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
      CloseHandle(file);
      return NO_FILE;
    }
    *length = static_cast<uint64_t>(size.QuadPart);
    return to_host(file);
  }

  HostFile create_new(const char* path, Creation* result) override {
    *result = Creation::FAILED;
    if (!to_wide(path, wide_from)) {
      return NO_FILE;
    }
    // CREATE_NEW fails on any name that exists, a link included; the new
    // file is not read-only, which is all owner read and write means here.
    const HANDLE file =
        CreateFileW(wide_from, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        *result = Creation::TAKEN;
      }
      return NO_FILE;
    }
    *result = Creation::CREATED;
    return to_host(file);
  }

  HostFile create_temporary(PathBuffer* path) override {
    return create_short_temporary(*this, path, GetTickCount() ^ (GetCurrentProcessId() << 16));
  }

  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override {
    OVERLAPPED at = at_position(position);
    DWORD got = 0;
    if (!ReadFile(to_handle(file), buffer, clamp(size), &got, &at)) {
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<int32_t>(got);
  }

  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override {
    OVERLAPPED at = at_position(position);
    DWORD put = 0;
    if (!WriteFile(to_handle(file), buffer, clamp(size), &put, &at)) {
      return -1;
    }
    return static_cast<int32_t>(put);
  }

  bool close(HostFile file) override { return CloseHandle(to_handle(file)) != 0; }

  // Names are found whatever their case here: they are looked up one by one.
  bool list_folder(const char*, void (*)(void*, const char*), void*) override { return false; }

  PathKind kind_of(const char* path) override {
    if (!to_wide(path, wide_from)) {
      return PathKind::OTHER;
    }
    const DWORD attributes = GetFileAttributesW(wide_from);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return is_missing(GetLastError()) ? PathKind::NOTHING : PathKind::OTHER;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return PathKind::DIRECTORY;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      return PathKind::OTHER;
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? PathKind::READ_ONLY_FILE : PathKind::FILE;
  }

  // Links are taken as the files they name: a replaced output that is a
  // link becomes a file.
  bool read_link(const char*, PathBuffer*) override { return false; }

  bool remove(const char* path) override {
    return to_wide(path, wide_from) && DeleteFileW(wide_from) != 0;
  }

  bool make_directory(const char* path) override {
    return to_wide(path, wide_from) && CreateDirectoryW(wide_from, nullptr) != 0;
  }

  bool is_usable_directory(const char* path) override {
    if (!to_wide(path, wide_from)) {
      return false;
    }
    const DWORD attributes = GetFileAttributesW(wide_from);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool replace(const char* from, const char* to) override {
    return to_wide(from, wide_from) && to_wide(to, wide_to) &&
           MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  void set_owner_read_write(const char* path) override {
    if (!to_wide(path, wide_from)) {
      return;
    }
    const DWORD attributes = GetFileAttributesW(wide_from);
    const DWORD not_a_file =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & not_a_file) != 0 ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
      return;
    }
    const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(wide_from, writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable);
  }

 private:
  static HostFile to_host(HANDLE handle) { return reinterpret_cast<HostFile>(handle); }
  static HANDLE to_handle(HostFile file) { return reinterpret_cast<HANDLE>(file); }
  static DWORD clamp(uint32_t size) { return size > (1u << 30) ? (1u << 30) : size; }

  static OVERLAPPED at_position(uint64_t position) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
  }

  // Writes UTF-8 text to a console as UTF-16, so that names outside the
  // console's code page show as they are.
  static void write_console(HANDLE console, const char* bytes, size_t size) {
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
};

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

void CommandLine::add(const wchar_t* wide, int length) {
  char* out = text_ + text_used_;
  const size_t room = text_size_ - text_used_ - 1;
  int size = 0;
  if (length > 0) {
    // An argument that is no valid UTF-16 names no file: it is passed on
    // empty rather than changed into the name of another file.
    size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, out,
                               static_cast<int>(room), nullptr, nullptr);
    if (size <= 0) {
      size = 0;
    }
  }
  out[size] = '\0';
  values_[count_++] = out;
  text_used_ += static_cast<size_t>(size) + 1;
}

}  // namespace

// The process starts here, with no C runtime to set anything up.
extern "C" [[noreturn]] void icontools_start() {
  static Win32Host host;
  static CommandLine command_line;
  int status = 1;
  if (command_line.split()) {
    Console out(host);
    status = run_program(command_line.arguments(), host, out);
    out.flush();
  }
  ExitProcess(static_cast<UINT>(status));
}
