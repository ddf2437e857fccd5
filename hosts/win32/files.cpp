// The Win32 host's files and folders: opened, created, read, written, cut
// and grown, replaced (ReplaceFileW), and folders held open by handle.
#include "core/bytes.h"
#include "core/names.h"
#include "core/temporary_name.h"
#include "hosts/win32/guard.h"
#include "hosts/win32/win32_host.h"

namespace win32 {

HeldFolder held[HELD_FOLDERS];
wchar_t old_file[WIDE_UNITS];
FinalPathByHandle final_path_by_handle = nullptr;

// ERROR_NO_SUCH_DEVICE, "A device which does not exist was specified", which
// MinGW's headers lack.
constexpr DWORD NO_SUCH_DEVICE = 433;

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool opens_as_no_disk_file(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == NO_SUCH_DEVICE;
  }
  const bool no_disk_file = GetFileType(file) != FILE_TYPE_DISK;
  CloseHandle(file);
  return no_disk_file;
}

HostFile Win32Host::open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                               NotOpened* why) {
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
    // Wine lists a socket on the Linux side as an empty file, and opens it
    // as no device at all: it is no file.
    const DWORD error = GetLastError();
    *why = is_missing(error) || error == NO_SUCH_DEVICE ? NotOpened::ABSENT : NotOpened::FAILED;
    return NO_FILE;
  }
  if (GetFileType(file) != FILE_TYPE_DISK || !this->stamp(to_host(file), stamp)) {
    *why = NotOpened::ABSENT;
    CloseHandle(file);
    return NO_FILE;
  }
  return to_host(file);
}

HostFile Win32Host::create_new(HostFolder folder, const char* name, Creation* result,
                               bool guarded) {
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

HostFile Win32Host::create_temporary(HostFolder folder, PathBuffer* name) {
  return create_short_temporary(*this, folder, name, temporary_seed());
}

int32_t Win32Host::read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) {
  OVERLAPPED at = at_position(position);
  DWORD got = 0;
  if (!ReadFile(to_handle(file), buffer, clamp(size), &got, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<int32_t>(got);
}

int32_t Win32Host::write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) {
  OVERLAPPED at = at_position(position);
  DWORD put = 0;
  if (!WriteFile(to_handle(file), buffer, clamp(size), &put, &at)) {
    return -1;
  }
  return static_cast<int32_t>(put);
}

bool Win32Host::sync(HostFile file) {
  return FlushFileBuffers(to_handle(file)) != 0;
}

// Windows writes a block a file holds over in place, but for a sparse or
// compressed file, whose blocks written may take new room. Wine hides the
// disk below it (a copy-on-write one writes no block over in place), and
// says NTFS of every disk. The growth is zeros written, each count checked:
// Windows gives a file room for what is written to it, where setting its
// end past the old one may not (Wine makes a sparse file).
Room Win32Host::reserve(HostFile file, uint64_t size, uint64_t length) {
  constexpr DWORD MAY_TAKE_ROOM_TO_WRITE = FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED;
  BY_HANDLE_FILE_INFORMATION info;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (length > static_cast<uint64_t>(INT64_MAX) ||
      (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) ||
      !GetFileInformationByHandle(to_handle(file), &info) ||
      (info.dwFileAttributes & MAY_TAKE_ROOM_TO_WRITE) != 0) {
    return Room::CANNOT_RESERVE;
  }
  return length <= size || write_zeros(to_handle(file), size, length) ? Room::RESERVED
                                                                      : Room::REFUSED;
}

bool Win32Host::cut(HostFile file, uint64_t length) {
  return length <= static_cast<uint64_t>(INT64_MAX) && set_end(to_handle(file), length);
}

// No block of a file is shared through KERNEL32.
Change Win32Host::share(HostFile, HostFile, uint64_t) {
  return Change::NOT_MADE;
}

bool Win32Host::stamp(HostFile file, FileStamp* stamp) {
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

bool Win32Host::close(HostFile file) {
  return CloseHandle(to_handle(file)) != 0;
}

HostFolder Win32Host::open_folder(const char* path) {
  return system_path(path, wide_from) ? hold_folder(wide_from) : NO_FOLDER;
}

void Win32Host::close_folder(HostFolder folder) {
  if (folder >= 0 && folder < HELD_FOLDERS && held[folder].used) {
    CloseHandle(held[folder].handle);
    held[folder].used = false;
  }
}

bool Win32Host::make_directory(const char* path) {
  return system_path(path, wide_from) && CreateDirectoryW(wide_from, nullptr) != 0;
}

// One listing of the folder, each entry by its long name and, where it
// has one, by its short one too (either opens it). Looking each name up
// instead would cost a whole search of the folder for every name that is
// not there, where the system searches without regard to case (Wine).
bool Win32Host::list_folder(HostFolder folder,
                            void (*visit)(void* context, const char* name, Listed what),
                            void* context) {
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

PathKind Win32Host::kind_of(HostFolder folder, const char* name) {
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
bool Win32Host::remove_created(HostFolder folder, const char* name) {
  return in_folder(folder, name, wide_from) && DeleteFileW(wide_from) != 0;
}

bool Win32Host::remove(HostFolder folder, const char* name) {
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
bool Win32Host::look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
                     NotOpened* why) {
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
  const bool known = GetFileInformationByHandle(file, &info) && this->stamp(to_host(file), &found);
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
bool Win32Host::open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) {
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
    file =
        CreateFileW(wide_to, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool Win32Host::names_file(HostFolder folder, const char* name, HostFile file) {
  if (!in_folder(folder, name, wide_from)) {
    return false;
  }
  const HANDLE named = CreateFileW(
      wide_from, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
bool Win32Host::take_owner(HostFile, HostFile) {
  const HANDLE deletable =
      CreateFileW(old_file, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

uint32_t Win32Host::name_count(HostFile file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(to_handle(file), &info) ? info.nNumberOfLinks : UINT32_MAX;
}

// Wine's ReplaceFileW first makes an empty file beside the file it
// replaces, named as GetTempFileNameW names them (rfXXXX.tmp), to move that
// file to, and leaves it where the move is refused (a file mounted there):
// each such file made since the call began (its times kept to two seconds,
// as FAT keeps them) is removed. Windows makes none.
void Win32Host::remove_files_left_by_replacement(HostFolder folder, FILETIME since) {
  static const char PATTERN[] = "rf????.tmp";
  static wchar_t path[WIDE_UNITS];
  if (!in_folder(folder, PATTERN, path)) {
    return;
  }
  const size_t name_at = wide_length(path) - (sizeof PATTERN - 1);
  ULARGE_INTEGER start;
  start.LowPart = since.dwLowDateTime;
  start.HighPart = since.dwHighDateTime;
  start.QuadPart -= 2 * 10000000ULL;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    ULARGE_INTEGER made;
    made.LowPart = found.ftCreationTime.dwLowDateTime;
    made.HighPart = found.ftCreationTime.dwHighDateTime;
    const size_t name_length = wide_length(found.cFileName);
    if (found.nFileSizeLow == 0 && found.nFileSizeHigh == 0 && made.QuadPart >= start.QuadPart &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        name_at + name_length < WIDE_UNITS) {
      copy_bytes(path + name_at, found.cFileName, (name_length + 1) * sizeof(wchar_t));
      DeleteFileW(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Onto a file, ReplaceFileW, which keeps the old file's identity; onto
// nothing, a plain renaming, written through to the disk.
Renaming Win32Host::rename(HostFolder folder, const char* from, const char* to) {
  if (!in_folder(folder, from, wide_from) || !in_folder(folder, to, wide_to)) {
    return Renaming::FAILED;
  }
  if (GetFileAttributesW(wide_to) == INVALID_FILE_ATTRIBUTES) {
    return MoveFileExW(wide_from, wide_to, MOVEFILE_WRITE_THROUGH) != 0 ? Renaming::DONE
                                                                        : Renaming::FAILED;
  }
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  if (ReplaceFileW(wide_to, wide_from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                   nullptr)) {
    return Renaming::DONE;
  }
  // Where the old file was moved away and the new one could not take its
  // name, the new one is complete under its own.
  const DWORD error = GetLastError();
  remove_files_left_by_replacement(folder, before);
  return error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
             ? Renaming::FAILED_LOST
             : Renaming::FAILED;
}

// The folder itself is flushed: NTFS takes a flush of a folder opened
// for adding files, and Wine syncs the folder on the Linux side. Where
// the system opens no folder so, its names are left to the flushes of the
// files named in it, which NTFS journals them with.
bool Win32Host::sync_folder(HostFolder folder, const char*) {
  if (folder < 0 || folder >= HELD_FOLDERS || !held[folder].used) {
    return false;
  }
  const HANDLE handle = CreateFileW(held[folder].path, FILE_ADD_FILE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return true;
  }
  const bool flushed = FlushFileBuffers(handle) != 0;
  CloseHandle(handle);
  return flushed;
}

void Win32Host::set_owner_read_write(const char* path) {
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

// Stores the length of the open file in length; false on failure.
bool Win32Host::length_of(HANDLE file, uint64_t* length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    return false;
  }
  *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

// Makes the open file end at byte length; false on failure.
bool Win32Host::set_end(HANDLE file, uint64_t length) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Writes zeros to the open file from byte from up to byte to; false when
// a write fails or writes nothing.
bool Win32Host::write_zeros(HANDLE file, uint64_t from, uint64_t to) {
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

// A seed for a temporary file's name that differs between runs.
uint32_t Win32Host::temporary_seed() {
  return GetTickCount() ^ (GetCurrentProcessId() << 16);
}

// Holds the folder of the file at path, a path Windows takes as it is
// (\\?\C:\ for a root), and stores where the file's name starts in
// start. The name is never empty, and never a stream of a file
// ("app.ico:zone.ico"), which no renaming can replace. Returns the
// folder, or NO_FOLDER.
HostFolder Win32Host::hold_parent(wchar_t* path, size_t* start) {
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

// Holds the folder at path, a path Windows takes as it is, open: links and
// junctions on the way followed as Windows follows them, once. Returns it,
// or NO_FOLDER when it is no folder.
HostFolder Win32Host::hold_folder(const wchar_t* path) {
  int slot = 0;
  while (slot < HELD_FOLDERS && held[slot].used) {
    ++slot;
  }
  const size_t length = wide_length(path);
  if (slot == HELD_FOLDERS || length >= WIDE_UNITS) {
    return NO_FOLDER;
  }
  // Held without FILE_SHARE_DELETE: nobody renames or removes it meanwhile.
  const HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return NO_FOLDER;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    return NO_FOLDER;
  }
  // Its members are reached through the folder opened, by the path the
  // system gives the handle, whatever becomes of a link or junction on the
  // way; before Windows Vista, by the path as given.
  if (!opened_path(handle, held[slot].path)) {
    copy_bytes(held[slot].path, path, (length + 1) * sizeof(wchar_t));
  }
  held[slot].used = true;
  held[slot].handle = handle;
  return slot;
}

OVERLAPPED Win32Host::at_position(uint64_t position) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

}  // namespace win32
