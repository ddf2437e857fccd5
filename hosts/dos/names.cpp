// How the DOS host takes a path: short (8.3) names where DOS has no long
// ones, the full path DOS makes of a path (its true name), the long name a
// file is listed by, and the length DOS counts.
#include "core/bytes.h"
#include "hosts/dos/dos_host.h"

namespace dos_host {

namespace {

// Returns whether c may stand in a DOS short name.
bool is_short_name_char(char c) {
  const uint8_t u = static_cast<uint8_t>(c);
  if (u < 0x20) {
    return false;
  }
  for (const char* bad = " \"*+,/:;<=>?[\\]|"; *bad != '\0'; ++bad) {
    if (c == *bad) {
      return false;
    }
  }
  return true;
}

// Returns whether every component of path is a short name: up to eight
// characters, then perhaps a '.' and up to three. Without long-name
// services DOS cuts longer names silently, which would open another file.
}  // namespace

bool is_short_path(const char* path) {
  const char* p = path + drive_letter_length(path);
  // A drive alone ("C:") is its current folder.
  if (*p == '\0') {
    return p != path;
  }
  while (*p != '\0') {
    const char* start = p;
    while (*p != '\0' && *p != '/' && *p != '\\') {
      ++p;
    }
    const size_t length = static_cast<size_t>(p - start);
    const bool dots =
        (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
    if (!dots && length > 0) {
      size_t name = 0;
      size_t extension = 0;
      bool in_extension = false;
      for (const char* c = start; c < p; ++c) {
        if (*c == '.' && !in_extension) {
          in_extension = true;
        } else if (!is_short_name_char(*c) || *c == '.') {
          return false;
        } else if (in_extension) {
          ++extension;
        } else {
          ++name;
        }
      }
      if (name == 0 || name > 8 || extension > 3) {
        return false;
      }
    }
    if (*p != '\0') {
      ++p;
    }
  }
  return true;
}

namespace {

// The longest full path DOS takes (drive, folders and name, NUL not
// counted): with the long-name services, and without them. Windows' DOS
// takes 259 characters; DOSBox-X says the same through 71A0h, but finds no
// file past 255 and reports its path not found: 255 is the limit every one
// of them keeps.
constexpr size_t LONGEST_LONG_PATH = 255;
constexpr size_t LONGEST_SHORT_PATH = 79;
// The longest member name a short-name DOS can create: ICON9999.ICO.
constexpr size_t LONGEST_SHORT_MEMBER = 12;

}  // namespace

// Asks once whether the long-name services are there.
void DosHost::detect_long_names() {
  Registers r;
  r.ax = 0x7147;  // get the current directory, long form
  r.dx = 0;       // of the default drive
  r.si = offset_of(call_buffer);
  long_names_ = !dos_preset_carry(r) || (r.ax != 0x7100 && r.ax != 0x7147);
}

// With the long-name services DOS lists a file by its long name,
// whichever name reached it, and makes a full path by its own rules;
// without them it takes a name as it is given.
bool DosHost::system_name(const char* path, PathBuffer* named) {
  if (!long_names_ || !true_name(path, &joined_to)) {
    return named->assign(path);
  }
  // The final name, in joined: the one listed, else the true name's.
  const size_t parent = parent_length_of(joined_to.c_str(), joined_to.length(), *this);
  if (!listed_name(path, &joined) && !listed_name(without_end_dots(path), &joined) &&
      !joined.assign(joined_to.c_str() + parent)) {
    return false;
  }
  // The folder part as given, where DOS takes it to the same folder.
  const char* full = nullptr;
  if (named->assign(path, parent_length_of(path, text_length(path), *this)) &&
      named->append(joined.c_str()) && (full = true_name(named->c_str())) != nullptr &&
      parent_length_of(full, text_length(full), *this) == parent &&
      same_bytes(full, joined_to.c_str(), parent)) {
    return true;
  }
  joined_to.truncate(parent);
  return joined_to.append(joined.c_str()) && named->assign(joined_to.c_str());
}

// DOS refuses a full path past its limit: the argument, and its folder
// with the longest member name in it, must both be within it, counted
// from the drive and its current folder as DOS counts them. No argument
// of a command line cut short is taken.
bool DosHost::takes_path(const char* path, size_t folder_length, size_t name_length) {
  if (line_cut_) {
    return false;
  }
  const size_t limit = long_names_ ? LONGEST_LONG_PATH : LONGEST_SHORT_PATH;
  if (!long_names_ && name_length > LONGEST_SHORT_MEMBER) {
    name_length = LONGEST_SHORT_MEMBER;
  }
  size_t whole = 0;
  size_t folder = 0;
  if (!full_length(path, text_length(path), &whole) || !full_length(path, folder_length, &folder)) {
    // No such drive, say: the run fails on its own terms.
    return true;
  }
  // Short names on the way may stand for long ones, which DOS counts: the
  // folder part is as long as DOS's long form of it.
  size_t parent = 0;
  if (long_names_ && full_length(path, parent_length_of(path, text_length(path), *this), &parent) &&
      containing_folder(path, *this, &joined) && true_name(joined.c_str(), &joined_to) &&
      joined_to.length() > parent) {
    whole += joined_to.length() - parent;
    folder += joined_to.length() - parent;
  }
  return whole <= limit && folder + 1 + name_length <= limit;
}

// Puts the path of name in folder together in path; returns it, or null
// when there is no such folder, it does not fit, or DOS cannot take it.
const char* DosHost::in_folder(HostFolder folder, const char* name, PathBuffer* path) const {
  if (folder == START_FOLDER) {
    return usable(name) ? name : nullptr;
  }
  return folder >= 0 && folder < HELD_FOLDERS && held[folder].used &&
                 path_in_folder(path, held[folder].path.c_str(), name, '\\', *this) &&
                 usable(path->c_str())
             ? path->c_str()
             : nullptr;
}

// Stores in full the full path DOS makes of path: its drive, its folders
// from the root, '.' and '..' taken out, as DOS names them (TRUENAME).
// Returns false when DOS cannot make one.
bool DosHost::true_name(const char* path, PathBuffer* full) {
  const char* name = true_name(path);
  return name != nullptr && full->assign(name);
}

// Returns the true name of path, held in call_buffer until the next call
// that fills it, or null when DOS cannot make one.
const char* DosHost::true_name(const char* path) {
  Registers r;
  if (long_names_) {
    r.ax = 0x7160;
    r.cx = 0x8002;  // the long name, a SUBSTed drive's own letter kept
  } else {
    r.ax = 0x6000;
  }
  r.si = offset_of(path);
  r.di = offset_of(call_buffer);  // ES:DI, and ES is this segment
  return call(r) ? call_buffer : nullptr;
}

// Returns path without the dots and spaces that end it, which DOSBox-X's
// long-name services keep in a true name and drop when they open a file,
// as Windows's do in both (held in joined).
const char* DosHost::without_end_dots(const char* path) {
  size_t length = text_length(path);
  while (length > 0 && (path[length - 1] == '.' || path[length - 1] == ' ')) {
    --length;
  }
  return joined.assign(path, length) ? joined.c_str() : path;
}

// Stores in name the long name the folder lists the file path by (a file,
// not a folder, found by the long-name search); false when there is none.
// A path with wildcards names no one file.
bool DosHost::listed_name(const char* path, PathBuffer* name) {
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '*' || *c == '?') {
      return false;
    }
  }
  Registers r;
  r.ax = 0x714E;
  r.cx = 0x0027;  // any file, read-only, hidden or system too; no folder
  r.dx = offset_of(path);
  r.di = offset_of(call_buffer);  // ES:DI, and ES is this segment
  r.si = 1;                       // times as DOS keeps them
  call_buffer[FIND_RECORD_BYTES] = '\0';
  if (!call(r)) {
    return false;
  }
  Registers close;
  close.ax = 0x71A1;  // end the search
  close.bx = r.ax;
  dos_preset_carry(close);
  return call_buffer[FIND_LONG_NAME] != '\0' && name->assign(call_buffer + FIND_LONG_NAME);
}

// Stores in length how long the first length bytes of path are as a full
// path: its drive, then the drive's current directory unless the path
// starts at the root, then its components, '.' and '..' taken as DOS
// takes them. Returns false when DOS does not know the drive.
bool DosHost::full_length(const char* path, size_t length, size_t* full) {
  Registers r;
  uint8_t drive;
  if (length >= 2 && path[1] == ':') {
    drive = static_cast<uint8_t>((path[0] | 0x20) - 'a' + 1);
    path += 2;
    length -= 2;
  } else {
    r.ax = 0x1900;  // the current drive, 0 for A:
    dos(r);
    drive = static_cast<uint8_t>((r.ax & 0xFF) + 1);
  }
  // Component lengths, deepest last: enough for any path DOS could take.
  static uint8_t parts[140];
  size_t count = 0;
  if (length == 0 || (path[0] != '\\' && path[0] != '/')) {
    r.ax = long_names_ ? 0x7147 : 0x4700;
    r.dx = drive;
    r.si = offset_of(call_buffer);
    if (!call(r)) {
      return false;
    }
    count = split(call_buffer, text_length(call_buffer), parts, 0);
  }
  count = split(path, length, parts, count);
  // "C:" and each component after a separator; the root alone is "C:\".
  size_t total = 2;
  for (size_t i = 0; i < count; ++i) {
    total += 1 + parts[i];
  }
  *full = count == 0 ? 3 : total;
  return true;
}

// Adds the lengths of the components of the length bytes at path to the
// count parts already held, dropping each '.' and stepping back at each
// '..'; returns the new count.
size_t DosHost::split(const char* path, size_t length, uint8_t* parts, size_t count) {
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && path[end] != '\\' && path[end] != '/') {
      ++end;
    }
    const size_t size = end - at;
    if (size == 2 && path[at] == '.' && path[at + 1] == '.') {
      count -= count > 0 ? 1 : 0;
    } else if (size > 0 && !(size == 1 && path[at] == '.') && count < 140) {
      parts[count++] = static_cast<uint8_t>(size > 255 ? 255 : size);
    }
    at = end + 1;
  }
  return count;
}

}  // namespace dos_host
