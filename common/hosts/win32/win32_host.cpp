// The Win32 host: KERNEL32 alone, no C runtime. Paths and arguments come
// from Windows as UTF-16 and live in the core as UTF-8; the process's entry
// point is here too.
#include <windows.h>

#include "common/bytes.h"
#include "common/console.h"
#include "common/host.h"
#include "common/names.h"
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

// Stores path in wide as UTF-16; false when it does not fit. Paths are
// valid UTF-8: the arguments' UTF-16 was checked before it was converted,
// and member names are ASCII. (Windows 2000 before its fourth service pack
// refuses MB_ERR_INVALID_CHARS with UTF-8.)
bool to_wide(const char* path, wchar_t* wide) {
  return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, PATH_BYTES + 1) > 0;
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The temporary file to remove if Ctrl+C or Ctrl+Break ends the program,
// and whether it is still to be removed. The console's handler runs on a
// thread of its own.
wchar_t leftover[PATH_BYTES + 1];
volatile LONG leftover_armed = 0;

// Removes the temporary file, then lets Windows end the program as it
// would have, so that whoever started it sees how it ended.
BOOL WINAPI end_by_control(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) &&
      InterlockedCompareExchange(&leftover_armed, 0, 1) == 1) {
    // Created with FILE_SHARE_DELETE, it goes when its last handle closes.
    DeleteFileW(leftover);
  }
  return FALSE;
}

// The folders held open, by number; a held folder cannot be renamed or
// removed, so its path keeps naming it.
constexpr int HELD_FOLDERS = 4;
struct HeldFolder {
  bool used = false;
  HANDLE handle = nullptr;
  PathBuffer path;
};
HeldFolder held[HELD_FOLDERS];

// Where paths are put together, a name in its folder.
PathBuffer joined;

class Win32Host final : public Host {
 public:
  bool takes_path(const char* path, size_t folder_length, size_t name_length) override {
    return text_length(path) <= PATH_MAX_BYTES && folder_length + 1 + name_length <= PATH_BYTES;
  }
  bool is_separator(char c) const override { return c == '/' || c == '\\' || c == ':'; }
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

  HostFile open_input(HostFolder folder, const char* name, uint64_t* length,
                      NotOpened* why) override {
    // Looked at first: a device or pipe is not opened.
    *why = NotOpened::FAILED;
    if (!in_folder(folder, name, wide_from)) {
      return NO_FILE;
    }
    const DWORD attributes = GetFileAttributesW(wide_from);
    if (!is_plain_file(attributes)) {
      *why = attributes != INVALID_FILE_ATTRIBUTES || is_missing(GetLastError())
                 ? NotOpened::ABSENT
                 : NotOpened::FAILED;
      return NO_FILE;
    }
    const HANDLE file =
        CreateFileW(wide_from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *why = is_missing(GetLastError()) ? NotOpened::ABSENT : NotOpened::FAILED;
      return NO_FILE;
    }
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
      *why = NotOpened::ABSENT;
      CloseHandle(file);
      return NO_FILE;
    }
    *length = static_cast<uint64_t>(size.QuadPart);
    return to_host(file);
  }

  HostFile create_new(HostFolder folder, const char* name, Creation* result) override {
    *result = Creation::FAILED;
    if (!in_folder(folder, name, wide_from)) {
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

  HostFile create_temporary(HostFolder folder, PathBuffer* name) override {
    const HostFile file =
        create_short_temporary(*this, folder, name, GetTickCount() ^ (GetCurrentProcessId() << 16));
    if (file != NO_FILE && in_folder(folder, name->c_str(), leftover)) {
      InterlockedExchange(&leftover_armed, 1);
    }
    return file;
  }

  void release_temporary() override { InterlockedExchange(&leftover_armed, 0); }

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

  bool sync(HostFile file) override { return FlushFileBuffers(to_handle(file)) != 0; }

  bool truncate(HostFile file, uint64_t length) override {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    return length <= static_cast<uint64_t>(INT64_MAX) &&
           SetFilePointerEx(to_handle(file), end, nullptr, FILE_BEGIN) &&
           SetEndOfFile(to_handle(file));
  }

  bool close(HostFile file) override { return CloseHandle(to_handle(file)) != 0; }

  HostFolder open_folder(const char* path) override {
    int slot = 0;
    while (slot < HELD_FOLDERS && held[slot].used) {
      ++slot;
    }
    if (slot == HELD_FOLDERS || !to_wide(path, wide_from) || !held[slot].path.assign(path)) {
      return NO_FOLDER;
    }
    // Held without FILE_SHARE_DELETE: nobody renames or removes it meanwhile.
    // A link (a reparse point) is opened as itself, and refused.
    const HANDLE handle = CreateFileW(
        wide_from, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return NO_FOLDER;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(handle);
      return NO_FOLDER;
    }
    held[slot].used = true;
    held[slot].handle = handle;
    return slot;
  }

  void close_folder(HostFolder folder) override {
    if (folder >= 0 && folder < HELD_FOLDERS && held[folder].used) {
      CloseHandle(held[folder].handle);
      held[folder].used = false;
    }
  }

  bool make_directory(const char* path) override {
    return to_wide(path, wide_from) && CreateDirectoryW(wide_from, nullptr) != 0;
  }

  // Names are found whatever their case here: they are looked up one by one.
  bool list_folder(HostFolder, void (*)(void*, const char*), void*) override { return false; }

  PathKind kind_of(HostFolder folder, const char* name) override {
    if (!in_folder(folder, name, wide_from)) {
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

  bool remove(HostFolder folder, const char* name) override {
    return in_folder(folder, name, wide_from) && DeleteFileW(wide_from) != 0;
  }

  bool length_of(HostFolder folder, const char* name, uint64_t* length) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!in_folder(folder, name, wide_from) ||
        !GetFileAttributesExW(wide_from, GetFileExInfoStandard, &data) ||
        !is_plain_file(data.dwFileAttributes)) {
      return false;
    }
    *length = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
  }

  // Links are taken as the files they name: the file at path is replaced,
  // a link there by a file.
  bool open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) override {
    const size_t length = text_length(path);
    const size_t start = parent_length_of(path, length, *this);
    if (start == length || !to_wide(path, wide_from) || !name->assign(path + start) ||
        !shown->assign(path)) {
      return false;
    }
    const DWORD attributes = GetFileAttributesW(wide_from);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      Creation result = Creation::FAILED;
      if (is_missing(GetLastError())) {
        file = to_handle(create_new(START_FOLDER, path, &result));
      }
    } else if (is_plain_file(attributes)) {
      // Opened for writing as the plain create would, which is where the
      // system checks the permission to write it; nothing is cut.
      file = CreateFileW(wide_from, GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
      }
    }
    if (file == INVALID_HANDLE_VALUE) {
      return false;
    }
    output->folder =
        containing_folder(path, *this, &joined) ? open_folder(joined.c_str()) : NO_FOLDER;
    if (output->folder == NO_FOLDER) {
      CloseHandle(file);
      return false;
    }
    output->file = to_host(file);
    return true;
  }

  bool names_file(HostFolder folder, const char* name, HostFile file) override {
    if (!in_folder(folder, name, wide_from)) {
      return false;
    }
    if (file == NO_FILE) {
      return GetFileAttributesW(wide_from) == INVALID_FILE_ATTRIBUTES && is_missing(GetLastError());
    }
    const HANDLE named = CreateFileW(
        wide_from, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
      return false;
    }
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool same = GetFileInformationByHandle(named, &a) &&
                      GetFileInformationByHandle(to_handle(file), &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
  }

  // A new file gets the folder's inherited permissions: nothing to carry over.
  bool take_owner(HostFile, HostFile) override { return true; }

  uint32_t name_count(HostFile file) override {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(to_handle(file), &info) ? info.nNumberOfLinks : UINT32_MAX;
  }

  Renaming rename(HostFolder folder, const char* from, const char* to) override {
    if (!in_folder(folder, from, wide_from) || !in_folder(folder, to, wide_to)) {
      return Renaming::FAILED;
    }
    return MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? Renaming::DONE
               : Renaming::FAILED;
  }

  // MOVEFILE_WRITE_THROUGH returned once the renaming was on the disk.
  bool sync_folder(HostFolder) override { return true; }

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

  static bool is_plain_file(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  }

  // Stores in wide, as UTF-16, the path of name in folder; false when there
  // is no such folder or the path does not fit.
  bool in_folder(HostFolder folder, const char* name, wchar_t* wide) const {
    if (folder == START_FOLDER) {
      return to_wide(name, wide);
    }
    return folder >= 0 && folder < HELD_FOLDERS && held[folder].used &&
           path_in_folder(&joined, held[folder].path.c_str(), name, '\\', *this) &&
           to_wide(joined.c_str(), wide);
  }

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

}  // namespace

// The process starts here, with no C runtime to set anything up.
extern "C" [[noreturn]] void icontools_start() {
  static Win32Host host;
  static CommandLine command_line;
  SetConsoleCtrlHandler(end_by_control, TRUE);
  int status = 1;
  if (command_line.split()) {
    Console out(host);
    status = run_program(command_line.arguments(), host, out);
    out.flush();
  }
  ExitProcess(static_cast<UINT>(status));
}
