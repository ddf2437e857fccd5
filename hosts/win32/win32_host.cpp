// The Win32 host: KERNEL32 alone, no C runtime. Paths and arguments come
// from Windows as UTF-16 and live in the core as UTF-8; every path handed to
// Windows is first made the path Windows means by it, marked \\?\ so that
// no 260-character limit applies. The process's entry point is here too.
#include <windows.h>

#include "core/bytes.h"
#include "core/console.h"
#include "core/host.h"
#include "core/names.h"
#include "core/program.h"
#include "core/temporary_name.h"

namespace {

// The longest argument path, in UTF-8 bytes.
constexpr size_t PATH_MAX_BYTES = 4095;
static_assert(PATH_BYTES >= PATH_MAX_BYTES + 32, "the build gives paths room for member names");

// The longest path Windows takes, in UTF-16 units, its NUL counted: a
// path marked \\?\ may be that long.
constexpr DWORD WIDE_UNITS = 32768;

// Where paths are made: the UTF-16 of a path as given, a path as Windows
// takes it, and a second one for the calls that take two.
wchar_t wide_given[WIDE_UNITS];
wchar_t wide_from[WIDE_UNITS];
wchar_t wide_to[WIDE_UNITS];

// Returns the length of the text at wide, its NUL not counted.
size_t wide_length(const wchar_t* wide) {
  size_t length = 0;
  while (wide[length] != 0) {
    ++length;
  }
  return length;
}

// Returns whether wide starts with prefix.
bool starts_with(const wchar_t* wide, const wchar_t* prefix) {
  for (; *prefix != 0; ++wide, ++prefix) {
    if (*wide != *prefix) {
      return false;
    }
  }
  return true;
}

// Stores path in wide as UTF-16; false when it does not fit. Paths are
// valid UTF-8: the arguments' UTF-16 was checked before it was converted,
// and member names are ASCII. (Windows 2000 before its fourth service pack
// refuses MB_ERR_INVALID_CHARS with UTF-8.)
bool to_wide(const char* path, wchar_t* wide) {
  return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, WIDE_UNITS) > 0;
}

// Stores in wide the path Windows means by given: made full by Windows's
// own rules (the drive's current folder put before a relative path, "."
// and ".." taken out, the spaces and dots that end it dropped), then marked
// \\?\, so that the calls take it as it is, past 260 characters too. A
// device's path (\\.\CON) stays as Windows gives it. Returns false when it
// does not fit.
bool system_path(const wchar_t* given, wchar_t* wide) {
  static wchar_t full[WIDE_UNITS];
  const DWORD length = GetFullPathNameW(given, WIDE_UNITS, full, nullptr);
  if (length == 0 || length >= WIDE_UNITS) {
    return false;
  }
  const wchar_t* mark = L"\\\\?\\";
  const wchar_t* rest = full;
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
    mark = L"";
  } else if (starts_with(full, L"\\\\")) {
    mark = L"\\\\?\\UNC\\";
    rest = full + 2;
  }
  const size_t marked = wide_length(mark);
  if (marked + wide_length(rest) >= WIDE_UNITS) {
    return false;
  }
  copy_bytes(wide, mark, marked * sizeof(wchar_t));
  copy_bytes(wide + marked, rest, (wide_length(rest) + 1) * sizeof(wchar_t));
  return true;
}

// Stores in wide the path Windows means by the UTF-8 path; false when it
// does not fit.
bool system_path(const char* path, wchar_t* wide) {
  return to_wide(path, wide_given) && system_path(wide_given, wide);
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Returns whether the name at path opens as something other than a file on
// a disk: a FIFO or device, which Wine gives no attributes.
bool opens_as_no_disk_file(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool no_disk_file = GetFileType(file) != FILE_TYPE_DISK;
  CloseHandle(file);
  return no_disk_file;
}

// The guarded file (the temporary file made last, or a member being
// written), removed if Ctrl+C, Ctrl+Break or closing the console ends the
// program while it is armed. The console's handler runs on a thread of its
// own: while interrupts are held it waits, and a program that holds them
// once an interruption has begun waits for its end instead.
wchar_t temporary_file[WIDE_UNITS];
volatile LONG temporary_armed = 0;
volatile LONG interrupts_held = 0;
volatile LONG interrupting = 0;

// Removes the guarded file, then lets Windows end the program as it would
// have, so that whoever started it sees how it ended.
BOOL WINAPI end_by_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  InterlockedExchange(&interrupting, 1);
  while (InterlockedCompareExchange(&interrupts_held, 0, 0) != 0) {
    Sleep(10);
  }
  if (InterlockedCompareExchange(&temporary_armed, 0, 1) == 1) {
    // Created with FILE_SHARE_DELETE, it goes when its last handle closes.
    DeleteFileW(temporary_file);
  }
  return FALSE;
}

// The folders held open, by number, each with the path Windows means by it
// (links and junctions on the way followed as Windows follows them). A held
// folder cannot be renamed or removed, so its path keeps naming it.
constexpr int HELD_FOLDERS = 4;
struct HeldFolder {
  bool used = false;
  HANDLE handle = nullptr;
  wchar_t path[WIDE_UNITS] = {};
};
HeldFolder held[HELD_FOLDERS];

// The file the output path names: the old file a new one is to replace.
wchar_t old_file[WIDE_UNITS];

// GetFinalPathNameByHandleW, where KERNEL32 has it (Windows Vista on).
using FinalPathByHandle = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD, DWORD);
FinalPathByHandle final_path_by_handle = nullptr;

class Win32Host final : public Host {
 public:
  // Windows names a file by its long name, whichever name reached it, and
  // drops the dots and spaces that end a path; it makes a path full by its
  // own rules, which decide where the path given leads.
  bool system_name(const char* path, PathBuffer* named) override {
    static wchar_t full[WIDE_UNITS];
    static PathBuffer final_name;
    wchar_t* final = nullptr;
    const DWORD made =
        to_wide(path, wide_given) ? GetFullPathNameW(wide_given, WIDE_UNITS, full, &final) : 0;
    if (made == 0 || made >= WIDE_UNITS || final == nullptr) {
      // No file can be named so: opening it fails, and says so.
      return named->assign(path);
    }
    // An existing file: the name its folder lists it by.
    if (system_path(full, wide_from) && is_plain_file(GetFileAttributesW(wide_from))) {
      list_name(wide_from, final, WIDE_UNITS - static_cast<size_t>(final - full));
    }
    // The folder part as given, where Windows takes it to the same place.
    if (!to_utf8(final, &final_name)) {
      return false;
    }
    const size_t length = wide_length(full);
    if (named->assign(path, parent_length_of(path, text_length(path), *this)) &&
        named->append(final_name.c_str()) && to_wide(named->c_str(), wide_given) &&
        GetFullPathNameW(wide_given, WIDE_UNITS, wide_to, nullptr) == length &&
        same_bytes(wide_to, full, length * sizeof(wchar_t))) {
      return true;
    }
    return to_utf8(full, named);
  }

  // Every path a run forms from the argument (a member or temporary name in
  // its folder) must fit what Windows takes once made full.
  bool takes_path(const char* path, size_t, size_t name_length) override {
    if (text_length(path) > PATH_MAX_BYTES || !to_wide(path, wide_given)) {
      return false;
    }
    // A path Windows cannot make full at all (an empty one) is not too
    // long: opening it fails, and says so.
    const DWORD full = GetFullPathNameW(wide_given, 0, nullptr, nullptr);
    return full == 0 || full + 8 + 1 + name_length < WIDE_UNITS;
  }
  bool is_separator(char c) const override { return c == '/' || c == '\\'; }
  size_t drive_length(const char* path) const override { return drive_letter_length(path); }
  const char* line_end() const override { return "\r\n"; }
  const char* help_option() const override { return "/?"; }
  const char* version_option() const override { return nullptr; }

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

  HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                      NotOpened* why) override {
    // Looked at first, unless just seen as a file: a device or pipe is not
    // opened.
    *why = NotOpened::FAILED;
    if (!in_folder(folder, name, wide_from)) {
      return NO_FILE;
    }
    if (!looked) {
      const DWORD attributes = GetFileAttributesW(wide_from);
      if (!is_plain_file(attributes)) {
        *why = attributes != INVALID_FILE_ATTRIBUTES || is_missing(GetLastError())
                   ? NotOpened::ABSENT
                   : NotOpened::FAILED;
        return NO_FILE;
      }
    }
    const HANDLE file =
        CreateFileW(wide_from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *why = is_missing(GetLastError()) ? NotOpened::ABSENT : NotOpened::FAILED;
      return NO_FILE;
    }
    if (GetFileType(file) != FILE_TYPE_DISK || !this->stamp(to_host(file), stamp)) {
      *why = NotOpened::ABSENT;
      CloseHandle(file);
      return NO_FILE;
    }
    return to_host(file);
  }

  HostFile create_new(HostFolder folder, const char* name, Creation* result,
                      bool guarded) override {
    *result = Creation::FAILED;
    if (!in_folder(folder, name, wide_from)) {
      return NO_FILE;
    }
    // Held from before it is made until the guard is armed: Ctrl+C between
    // the two waits, then removes it.
    if (guarded) {
      hold_interrupts();
    }
    // CREATE_NEW fails on any name that exists, a link included; the new
    // file is not read-only, which is all owner read and write means here.
    const HANDLE file =
        CreateFileW(wide_from, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE && guarded) {
      InterlockedExchange(&temporary_armed, 0);
      copy_bytes(temporary_file, wide_from, (wide_length(wide_from) + 1) * sizeof(wchar_t));
      InterlockedExchange(&temporary_armed, 1);
    }
    if (guarded) {
      release_interrupts();
    }
    if (file == INVALID_HANDLE_VALUE) {
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        *result = Creation::TAKEN;
      }
      return NO_FILE;
    }
    *result = Creation::CREATED;
    return to_host(file);
  }

  HostFile create_temporary(HostFolder folder, PathBuffer* name) override {
    return create_short_temporary(*this, folder, name, temporary_seed());
  }

  void keep_if_interrupted() override { InterlockedExchange(&temporary_armed, 0); }

  // Holds nest: remove() holds them inside the replacement's hold.
  void hold_interrupts() override {
    if (InterlockedIncrement(&interrupts_held) == 1 &&
        InterlockedCompareExchange(&interrupting, 0, 0) != 0) {
      // Too late: the handler is ending the program.
      InterlockedDecrement(&interrupts_held);
      Sleep(INFINITE);
    }
  }

  void release_interrupts() override {
    if (InterlockedDecrement(&interrupts_held) == 0 &&
        InterlockedCompareExchange(&interrupting, 0, 0) != 0) {
      // The handler acts now, and ends the program.
      Sleep(INFINITE);
    }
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

  bool sync(HostFile file) override { return FlushFileBuffers(to_handle(file)) != 0; }

  // Windows writes a block over in place.
  bool room_to_write_over(HostFile, uint64_t) override { return true; }

  bool cut(HostFile file, uint64_t length) override {
    return length <= static_cast<uint64_t>(INT64_MAX) && set_end(to_handle(file), length);
  }

  // Zeros written, each count checked: Windows gives a file room for what
  // is written to it, where setting its end past the old one may not (Wine
  // makes a sparse file).
  bool grow(HostFile file, uint64_t size, uint64_t length) override {
    return length <= static_cast<uint64_t>(INT64_MAX) && write_zeros(to_handle(file), size, length);
  }

  // No block of a file is shared through KERNEL32.
  Change share(HostFile, HostFile, uint64_t) override { return Change::NOT_MADE; }

  bool stamp(HostFile file, FileStamp* stamp) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(to_handle(file), &info)) {
      return false;
    }
    stamp->length = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->modified = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    stamp->changed = 0;
    stamp->identity[0] = info.dwVolumeSerialNumber;
    stamp->identity[1] = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

  bool close(HostFile file) override { return CloseHandle(to_handle(file)) != 0; }

  HostFolder open_folder(const char* path) override {
    return system_path(path, wide_from) ? hold_folder(wide_from) : NO_FOLDER;
  }

  HostFolder open_temporary_folder(PathBuffer* path) override {
    static wchar_t given[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 1, given);
    if (length == 0 || length > MAX_PATH + 1 || !system_path(given, wide_from) ||
        !to_utf8(given, path)) {
      return NO_FOLDER;
    }
    return hold_folder(wide_from);
  }

  void close_folder(HostFolder folder) override {
    if (folder >= 0 && folder < HELD_FOLDERS && held[folder].used) {
      CloseHandle(held[folder].handle);
      held[folder].used = false;
    }
  }

  bool make_directory(const char* path) override {
    return system_path(path, wide_from) && CreateDirectoryW(wide_from, nullptr) != 0;
  }

  // One listing of the folder, each entry by its long name and, where it
  // has one, by its short one too (either opens it). Looking each name up
  // instead would cost a whole search of the folder for every name that is
  // not there, where the system searches without regard to case (Wine).
  bool list_folder(HostFolder folder, void (*visit)(void* context, const char* name, Listed what),
                   void* context) override {
    static PathBuffer name;
    if (!in_folder(folder, "*", wide_from)) {
      return false;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide_from, &found);
    if (search == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
      // Wine lists a FIFO or device as a plain empty file: an empty one is
      // looked at.
      Listed what = Listed::FILE;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          (is_plain_file(found.dwFileAttributes) && found.nFileSizeLow == 0 &&
           found.nFileSizeHigh == 0)) {
        what = Listed::UNKNOWN;
      } else if (!is_plain_file(found.dwFileAttributes)) {
        what = Listed::NOT_FILE;
      }
      if (to_utf8(found.cFileName, &name)) {
        visit(context, name.c_str(), what);
      }
      if (found.cAlternateFileName[0] != L'\0' && to_utf8(found.cAlternateFileName, &name)) {
        visit(context, name.c_str(), what);
      }
    } while (FindNextFileW(search, &found));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return complete;
  }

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

  // Wine's DeleteFileW removes the file a link leads to and leaves the
  // link, where a renaming replaces the link itself: an empty file of this
  // program's takes the name first, and that file is removed. A read-only
  // file stays, as DeleteFileW would leave it. (A link that leads nowhere,
  // which Wine shows as nothing at all, goes too.)
  // A file this program made with CREATE_NEW is no link: it goes directly,
  // with no stand-in, which a folder with no free entry could not take.
  bool remove_created(HostFolder folder, const char* name) override {
    return in_folder(folder, name, wide_from) && DeleteFileW(wide_from) != 0;
  }

  bool remove(HostFolder folder, const char* name) override {
    static wchar_t target[WIDE_UNITS];
    static PathBuffer stand_in;
    if (!in_folder(folder, name, target)) {
      return false;
    }
    const DWORD attributes = GetFileAttributesW(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return false;
    }
    const HostFile file = create_short_temporary(*this, folder, &stand_in, temporary_seed(), false);
    if (file == NO_FILE || !close(file) || !in_folder(folder, stand_in.c_str(), wide_from)) {
      return false;
    }
    // Until the stand-in is gone, an interruption waits: it leaves neither
    // it nor an empty file under the name.
    hold_interrupts();
    const bool replaced = MoveFileExW(wide_from, target, MOVEFILE_REPLACE_EXISTING) != 0;
    const bool removed = DeleteFileW(replaced ? target : wide_from) != 0 && replaced;
    release_interrupts();
    return removed;
  }

  // Looked at by its attributes where only that is asked; else opened (for
  // its attributes alone), so that its identity is known too.
  bool look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
            NotOpened* why) override {
    *why = NotOpened::FAILED;
    if (!in_folder(folder, name, wide_from)) {
      return false;
    }
    const DWORD attributes = GetFileAttributesW(wide_from);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      *why = is_missing(GetLastError()) || opens_as_no_disk_file(wide_from) ? NotOpened::ABSENT
                                                                            : NotOpened::FAILED;
      return false;
    }
    *why = NotOpened::ABSENT;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((link && !follow_links) || (!link && !is_plain_file(attributes))) {
      return false;
    }
    if (!link && stamp == nullptr) {
      return true;
    }
    const HANDLE file = CreateFileW(wide_from, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *why = is_missing(GetLastError()) ? NotOpened::ABSENT : NotOpened::FAILED;
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    FileStamp found;
    const bool known =
        GetFileInformationByHandle(file, &info) && this->stamp(to_host(file), &found);
    CloseHandle(file);
    if (!known) {
      *why = NotOpened::FAILED;
      return false;
    }
    if (!is_plain_file(info.dwFileAttributes)) {
      return false;
    }
    if (stamp != nullptr) {
      *stamp = found;
    }
    return true;
  }

  // The path is taken as Windows means it; the folder it names is held
  // before anything is created there. A link is taken as the file it leads
  // to, which is replaced where it is; the link stays a link.
  bool open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) override {
    if (!system_path(path, wide_to) || !shown->assign(path)) {
      return false;
    }
    size_t start = 0;
    HostFolder folder = hold_parent(wide_to, &start);
    if (folder == NO_FOLDER) {
      return false;
    }
    const DWORD attributes = GetFileAttributesW(wide_to);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (is_missing(GetLastError())) {
        file = CreateFileW(wide_to, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      }
    } else if (is_plain_file(attributes)) {
      // Opened for writing as the plain create would, links followed, which
      // is where the system checks the permission to write it; nothing is
      // cut.
      file = CreateFileW(wide_to, GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
      }
      list_name(wide_to, wide_to + start, WIDE_UNITS - start);
      // Where the file opened is elsewhere (the path is a link), its own
      // folder is held, and the name there must lead to it.
      if (file != INVALID_HANDLE_VALUE && opened_path(file, wide_from) &&
          lstrcmpiW(wide_from, wide_to) != 0) {
        close_folder(folder);
        copy_bytes(wide_to, wide_from, (wide_length(wide_from) + 1) * sizeof(wchar_t));
        folder = hold_parent(wide_to, &start);
        list_name(wide_to, wide_to + start, WIDE_UNITS - start);
        if (folder == NO_FOLDER || !to_utf8(shown_form(wide_to), shown) ||
            !to_utf8(wide_to + start, name) || !names_file(folder, name->c_str(), to_host(file))) {
          CloseHandle(file);
          file = INVALID_HANDLE_VALUE;
        }
      }
    }
    if (file == INVALID_HANDLE_VALUE || !to_utf8(wide_to + start, name)) {
      if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
      }
      close_folder(folder);
      return false;
    }
    copy_bytes(old_file, wide_to, (wide_length(wide_to) + 1) * sizeof(wchar_t));
    output->file = to_host(file);
    output->folder = folder;
    return true;
  }

  bool names_file(HostFolder folder, const char* name, HostFile file) override {
    if (!in_folder(folder, name, wide_from)) {
      return false;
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

  // The renaming (ReplaceFileW) keeps the old file's security, attributes,
  // creation time, short name and streams: the new file may take the old
  // one's place where the system lets this program delete the old one. Its
  // attributes are given to the new file beforehand too, for systems whose
  // replacement does not carry them over.
  bool take_owner(HostFile, HostFile) override {
    const HANDLE deletable =
        CreateFileW(old_file, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (deletable == INVALID_HANDLE_VALUE) {
      return false;
    }
    CloseHandle(deletable);
    // Hidden and system go with the icon; the new contents are marked for
    // the next backup (archive), as any file written is.
    const DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = GetFileAttributesW(old_file);
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & carried) == 0 ||
           SetFileAttributesW(temporary_file, (attributes & carried) | FILE_ATTRIBUTE_ARCHIVE) != 0;
  }

  uint32_t name_count(HostFile file) override {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(to_handle(file), &info) ? info.nNumberOfLinks : UINT32_MAX;
  }

  // Onto a file, ReplaceFileW, which keeps the old file's identity; onto
  // nothing, a plain renaming, written through to the disk.
  Renaming rename(HostFolder folder, const char* from, const char* to) override {
    if (!in_folder(folder, from, wide_from) || !in_folder(folder, to, wide_to)) {
      return Renaming::FAILED;
    }
    if (GetFileAttributesW(wide_to) == INVALID_FILE_ATTRIBUTES) {
      return MoveFileExW(wide_from, wide_to, MOVEFILE_WRITE_THROUGH) != 0 ? Renaming::DONE
                                                                          : Renaming::FAILED;
    }
    if (ReplaceFileW(wide_to, wide_from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
      return Renaming::DONE;
    }
    // Where the old file was moved away and the new one could not take its
    // name, the new one is complete under its own.
    const DWORD error = GetLastError();
    return error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
               ? Renaming::FAILED_LOST
               : Renaming::FAILED;
  }

  // The folder itself is flushed: NTFS takes a flush of a folder opened
  // for adding files, and Wine syncs the folder on the Linux side. Where
  // the system opens no folder so, its names are left to the flushes of the
  // files named in it, which NTFS journals them with.
  bool sync_folder(HostFolder folder, const char*) override {
    if (folder < 0 || folder >= HELD_FOLDERS || !held[folder].used) {
      return false;
    }
    const HANDLE handle = CreateFileW(held[folder].path, FILE_ADD_FILE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return true;
    }
    const bool flushed = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return flushed;
  }

  void set_owner_read_write(const char* path) override {
    if (!system_path(path, wide_from)) {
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

  // Stores the length of the open file in length; false on failure.
  static bool length_of(HANDLE file, uint64_t* length) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
      return false;
    }
    *length = static_cast<uint64_t>(size.QuadPart);
    return true;
  }

  // Makes the open file end at byte length; false on failure.
  static bool set_end(HANDLE file, uint64_t length) {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  }

  // Writes zeros to the open file from byte from up to byte to; false when
  // a write fails or writes nothing.
  static bool write_zeros(HANDLE file, uint64_t from, uint64_t to) {
    static const char zeros[4096] = {};
    while (from < to) {
      const DWORD part = to - from < sizeof zeros ? static_cast<DWORD>(to - from) : sizeof zeros;
      OVERLAPPED at = at_position(from);
      DWORD put = 0;
      if (!WriteFile(file, zeros, part, &put, &at) || put == 0) {
        return false;
      }
      from += put;
    }
    return true;
  }

  static bool is_plain_file(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  }

  // Stores in wide the path Windows means by name in folder; false when
  // there is no such folder or the path does not fit.
  static bool in_folder(HostFolder folder, const char* name, wchar_t* wide) {
    if (folder == START_FOLDER) {
      return system_path(name, wide);
    }
    if (folder < 0 || folder >= HELD_FOLDERS || !held[folder].used || !to_wide(name, wide_given)) {
      return false;
    }
    const wchar_t* path = held[folder].path;
    const size_t length = wide_length(path);
    const bool separated = length > 0 && path[length - 1] == L'\\';
    const size_t name_length = wide_length(wide_given);
    if (length + 1 + name_length >= WIDE_UNITS) {
      return false;
    }
    copy_bytes(wide, path, length * sizeof(wchar_t));
    size_t at = length;
    if (!separated) {
      wide[at++] = L'\\';
    }
    copy_bytes(wide + at, wide_given, (name_length + 1) * sizeof(wchar_t));
    return true;
  }

  // A seed for a temporary file's name that differs between runs.
  static uint32_t temporary_seed() { return GetTickCount() ^ (GetCurrentProcessId() << 16); }

  // Holds the folder of the file at path, a path Windows takes as it is
  // (\\?\C:\ for a root), and stores where the file's name starts in
  // start. The name is never empty, and never a stream of a file
  // ("app.ico:zone.ico"), which no renaming can replace. Returns the
  // folder, or NO_FOLDER.
  static HostFolder hold_parent(wchar_t* path, size_t* start) {
    size_t at = wide_length(path);
    while (at > 0 && path[at - 1] != L'\\') {
      --at;
    }
    for (size_t i = at; path[i] != 0; ++i) {
      if (path[i] == L':') {
        return NO_FOLDER;
      }
    }
    if (at < 2 || path[at] == 0) {
      return NO_FOLDER;
    }
    const bool root = path[at - 2] == L':' || path[at - 2] == L'?';
    const size_t end = root ? at : at - 1;
    const wchar_t kept = path[end];
    path[end] = 0;
    const HostFolder folder = hold_folder(path);
    path[end] = kept;
    *start = at;
    return folder;
  }

  // Stores at name, where it fits in room units, the name the folder lists
  // the existing file at path by (its long name, in the case it was made
  // in); leaves name as it is where there is none.
  static void list_name(const wchar_t* path, wchar_t* name, size_t room) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      const size_t length = wide_length(found.cFileName);
      if (length < room) {
        copy_bytes(name, found.cFileName, (length + 1) * sizeof(wchar_t));
      }
    }
  }

  // Stores in path the path, marked \\?\, of the file opened, as the system
  // finds it from the handle; false where it cannot (before Windows Vista,
  // which has no links to files).
  static bool opened_path(HANDLE file, wchar_t* path) {
    const DWORD length =
        final_path_by_handle == nullptr ? 0 : final_path_by_handle(file, path, WIDE_UNITS, 0);
    return length > 0 && length < WIDE_UNITS;
  }

  // Returns the path as a user would write it: without its \\?\ mark, and
  // a UNC path with its two backslashes (in wide_given).
  static const wchar_t* shown_form(const wchar_t* path) {
    if (starts_with(path, L"\\\\?\\UNC\\")) {
      wide_given[0] = L'\\';
      copy_bytes(wide_given + 1, path + 7, (wide_length(path + 7) + 1) * sizeof(wchar_t));
      return wide_given;
    }
    return starts_with(path, L"\\\\?\\") ? path + 4 : path;
  }

  // Holds the folder at path, a path Windows takes as it is, open: links and
  // junctions on the way followed as Windows follows them. Returns it, or
  // NO_FOLDER when it is no folder.
  static HostFolder hold_folder(const wchar_t* path) {
    int slot = 0;
    while (slot < HELD_FOLDERS && held[slot].used) {
      ++slot;
    }
    const size_t length = wide_length(path);
    if (slot == HELD_FOLDERS || length >= WIDE_UNITS) {
      return NO_FOLDER;
    }
    // Held without FILE_SHARE_DELETE: nobody renames or removes it meanwhile.
    const HANDLE handle =
        CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return NO_FOLDER;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(handle);
      return NO_FOLDER;
    }
    copy_bytes(held[slot].path, path, (length + 1) * sizeof(wchar_t));
    held[slot].used = true;
    held[slot].handle = handle;
    return slot;
  }

  // Stores the UTF-16 text at wide in text as UTF-8; false when it does not
  // fit.
  static bool to_utf8(const wchar_t* wide, PathBuffer* text) {
    static char bytes[PATH_BYTES + 1];
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes, sizeof bytes, nullptr, nullptr);
    return size > 0 && text->assign(bytes);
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
  final_path_by_handle = reinterpret_cast<FinalPathByHandle>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"KERNEL32.DLL"), "GetFinalPathNameByHandleW")));
  int status = 1;
  if (command_line.split()) {
    Console out(host);
    status = run_program(command_line.arguments(), host, out);
    out.flush();
  }
  ExitProcess(static_cast<UINT>(status));
}
