// The Win32 host: KERNEL32 alone, no C runtime. Paths and arguments come
// from Windows as UTF-16 and live in the core as UTF-8; every path handed to
// Windows is first made the path Windows means by it, marked \\?\ so that
// no 260-character limit applies. Its class spans the files of this folder,
// one concept each: files.cpp (files and folders: opened, created, read,
// written, cut and grown, replaced), names.cpp (how a path is taken as
// Windows means it, and the names Windows lists), guard.cpp (what Ctrl+C,
// Ctrl+Break or a closed console leaves to remove), console.cpp (standard
// output, the console's own way where it is one), command_line.cpp (the
// command line, split as Windows programs split it) and start.cpp (the
// process's entry point).
#ifndef ICONTOOLS_HOSTS_WIN32_WIN32_HOST_H_
#define ICONTOOLS_HOSTS_WIN32_WIN32_HOST_H_

#include <windows.h>

#include "core/host.h"
#include "core/path.h"

namespace win32 {

// The longest argument path, in UTF-8 bytes.
constexpr size_t PATH_MAX_BYTES = 4095;
static_assert(PATH_BYTES >= PATH_MAX_BYTES + 32, "the build gives paths room for member names");

// The longest path Windows takes, in UTF-16 units, its NUL counted: a
// path marked \\?\ may be that long.
constexpr DWORD WIDE_UNITS = 32768;

// Where paths are made: the UTF-16 of a path as given, a path as Windows
// takes it, and a second one for the calls that take two.
extern wchar_t wide_given[WIDE_UNITS];
extern wchar_t wide_from[WIDE_UNITS];
extern wchar_t wide_to[WIDE_UNITS];

// Returns the length of the text at wide, its NUL not counted.
size_t wide_length(const wchar_t* wide);
// Returns whether wide starts with prefix.
bool starts_with(const wchar_t* wide, const wchar_t* prefix);
// Stores path in wide as UTF-16; false when it does not fit.
bool to_wide(const char* path, wchar_t* wide);
// Stores in wide the path Windows means by given (or by the UTF-8 path):
// made full by Windows's own rules, marked \\?\; false when it does not fit.
bool system_path(const wchar_t* given, wchar_t* wide);
bool system_path(const char* path, wchar_t* wide);
// Returns whether a failure's error says there is no such file or folder.
bool is_missing(DWORD error);
// Returns whether the name at path opens as something other than a file on
// a disk: a FIFO or device, which Wine gives no attributes, or a socket,
// which Wine opens as no device at all.
bool opens_as_no_disk_file(const wchar_t* path);

// The folders held open, by number, each with the path the system gives
// the handle (links and junctions on the way followed once, as Windows
// followed them when it opened the folder). A held folder cannot be renamed
// or removed, so its path keeps naming it.
constexpr int HELD_FOLDERS = 4;
struct HeldFolder {
  bool used = false;
  HANDLE handle = nullptr;
  wchar_t path[WIDE_UNITS] = {};
};
extern HeldFolder held[HELD_FOLDERS];

// The file the output path names: the old file a new one is to replace.
extern wchar_t old_file[WIDE_UNITS];

// GetFinalPathNameByHandleW, where KERNEL32 has it (Windows Vista on).
using FinalPathByHandle = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD, DWORD);
extern FinalPathByHandle final_path_by_handle;

class Win32Host final : public Host {
 public:
  // names.cpp
  bool system_name(const char* path, PathBuffer* named) override;
  bool takes_path(const char* path, size_t, size_t name_length) override;
  bool is_separator(char c) const override;
  size_t drive_length(const char* path) const override;

  // console.cpp
  const char* line_end() const override;
  void write_standard_output(const char* bytes, size_t size) override;
  bool standard_output_is_interactive() override;

  // command_line.cpp
  const char* help_option() const override;
  const char* version_option() const override;

  // guard.cpp
  void keep_if_interrupted() override;
  void hold_interrupts() override;
  void release_interrupts() override;

  // files.cpp
  HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                      NotOpened* why) override;
  HostFile create_new(HostFolder folder, const char* name, Creation* result, bool guarded) override;
  HostFile create_temporary(HostFolder folder, PathBuffer* name) override;
  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override;
  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override;
  bool sync(HostFile file) override;
  Room reserve(HostFile file, uint64_t size, uint64_t length) override;
  bool cut(HostFile file, uint64_t length) override;
  Change share(HostFile, HostFile, uint64_t) override;
  bool stamp(HostFile file, FileStamp* stamp) override;
  bool close(HostFile file) override;
  HostFolder open_folder(const char* path) override;
  void close_folder(HostFolder folder) override;
  bool make_directory(const char* path) override;
  bool list_folder(HostFolder folder, void (*visit)(void* context, const char* name, Listed what),
                   void* context) override;
  PathKind kind_of(HostFolder folder, const char* name) override;
  bool remove_created(HostFolder folder, const char* name) override;
  bool remove(HostFolder folder, const char* name) override;
  bool look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
            NotOpened* why) override;
  bool open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) override;
  bool names_file(HostFolder folder, const char* name, HostFile file) override;
  bool take_owner(HostFile, HostFile) override;
  uint32_t name_count(HostFile file) override;
  Renaming rename(HostFolder folder, const char* from, const char* to) override;
  static void remove_files_left_by_replacement(HostFolder folder, FILETIME since);
  bool sync_folder(HostFolder folder, const char*) override;
  void set_owner_read_write(const char* path) override;

 private:
  static HostFile to_host(HANDLE handle) { return reinterpret_cast<HostFile>(handle); }
  static HANDLE to_handle(HostFile file) { return reinterpret_cast<HANDLE>(file); }
  static DWORD clamp(uint32_t size) { return size > (1u << 30) ? (1u << 30) : size; }
  static bool is_plain_file(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  }
  // files.cpp
  static bool length_of(HANDLE file, uint64_t* length);
  static bool set_end(HANDLE file, uint64_t length);
  static bool write_zeros(HANDLE file, uint64_t from, uint64_t to);
  static uint32_t temporary_seed();
  static HostFolder hold_parent(wchar_t* path, size_t* start);
  static HostFolder hold_folder(const wchar_t* path);
  static OVERLAPPED at_position(uint64_t position);

  // names.cpp
  static bool in_folder(HostFolder folder, const char* name, wchar_t* wide);
  static void list_name(const wchar_t* path, wchar_t* name, size_t room);
  static bool to_utf8(const wchar_t* wide, PathBuffer* text);
  static const wchar_t* shown_form(const wchar_t* path);
  static bool opened_path(HANDLE file, wchar_t* path);

  // console.cpp
  static void write_console(HANDLE console, const char* bytes, size_t size);
};

}  // namespace win32

#endif  // ICONTOOLS_HOSTS_WIN32_WIN32_HOST_H_
