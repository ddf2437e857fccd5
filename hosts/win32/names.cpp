// How the Win32 host takes a path: as Windows means it (made full by
// Windows's own rules, the dots and spaces that end a name dropped), and
// the names Windows lists files by, UTF-16 on Windows's side and UTF-8 on
// the core's.
#include "core/names.h"

#include "core/bytes.h"
#include "hosts/win32/win32_host.h"

namespace win32 {

wchar_t wide_given[WIDE_UNITS];
wchar_t wide_from[WIDE_UNITS];
wchar_t wide_to[WIDE_UNITS];

size_t wide_length(const wchar_t* wide) {
  size_t length = 0;
  while (wide[length] != 0) {
    ++length;
  }
  return length;
}

bool starts_with(const wchar_t* wide, const wchar_t* prefix) {
  for (; *prefix != 0; ++wide, ++prefix) {
    if (*wide != *prefix) {
      return false;
    }
  }
  return true;
}

// Paths are valid UTF-8: the arguments' UTF-16 was checked before it was
// converted, and member names are ASCII. (Windows 2000 before its fourth
// service pack refuses MB_ERR_INVALID_CHARS with UTF-8.)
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

bool system_path(const char* path, wchar_t* wide) {
  return to_wide(path, wide_given) && system_path(wide_given, wide);
}

// Windows names a file by its long name, whichever name reached it, and
// drops the dots and spaces that end a path; it makes a path full by its
// own rules, which decide where the path given leads.
bool Win32Host::system_name(const char* path, PathBuffer* named) {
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
bool Win32Host::takes_path(const char* path, size_t, size_t name_length) {
  if (text_length(path) > PATH_MAX_BYTES || !to_wide(path, wide_given)) {
    return false;
  }
  // A path Windows cannot make full at all (an empty one) is not too
  // long: opening it fails, and says so.
  const DWORD full = GetFullPathNameW(wide_given, 0, nullptr, nullptr);
  return full == 0 || full + 8 + 1 + name_length < WIDE_UNITS;
}

bool Win32Host::is_separator(char c) const {
  return c == '/' || c == '\\';
}

size_t Win32Host::drive_length(const char* path) const {
  return drive_letter_length(path);
}

// Stores in wide the path Windows means by name in folder; false when
// there is no such folder or the path does not fit.
bool Win32Host::in_folder(HostFolder folder, const char* name, wchar_t* wide) {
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

// Stores at name, where it fits in room units, the name the folder lists
// the existing file at path by (its long name, in the case it was made
// in); leaves name as it is where there is none.
void Win32Host::list_name(const wchar_t* path, wchar_t* name, size_t room) {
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
bool Win32Host::opened_path(HANDLE file, wchar_t* path) {
  const DWORD length =
      final_path_by_handle == nullptr ? 0 : final_path_by_handle(file, path, WIDE_UNITS, 0);
  return length > 0 && length < WIDE_UNITS;
}

// Returns the path as a user would write it: without its \\?\ mark, and
// a UNC path with its two backslashes (in wide_given).
const wchar_t* Win32Host::shown_form(const wchar_t* path) {
  if (starts_with(path, L"\\\\?\\UNC\\")) {
    wide_given[0] = L'\\';
    copy_bytes(wide_given + 1, path + 7, (wide_length(path + 7) + 1) * sizeof(wchar_t));
    return wide_given;
  }
  return starts_with(path, L"\\\\?\\") ? path + 4 : path;
}

// Stores the UTF-16 text at wide in text as UTF-8; false when it does not
// fit.
bool Win32Host::to_utf8(const wchar_t* wide, PathBuffer* text) {
  static char bytes[PATH_BYTES + 1];
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes, sizeof bytes, nullptr, nullptr);
  return size > 0 && text->assign(bytes);
}

}  // namespace win32
