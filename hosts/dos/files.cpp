// The DOS host's files and folders: opened, created, read, written, cut and
// grown, replaced, through handles; folders kept as the full paths DOS makes
// of them, as DOS holds none open.
#include "core/bytes.h"
#include "core/temporary_name.h"
#include "hosts/dos/dos_host.h"

namespace dos_host {

HeldFolder held[HELD_FOLDERS];
PathBuffer joined;
PathBuffer joined_to;
char call_buffer[FIND_RECORD_BYTES + 1];

HostFile DosHost::open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                             NotOpened* why) {
  *why = NotOpened::ABSENT;
  const char* path = in_folder(folder, name, &joined);
  uint16_t attributes;
  if (path == nullptr) {
    return NO_FILE;
  }
  if (!looked) {
    if (!get_attributes(path, &attributes)) {
      *why = why_not();
      return NO_FILE;
    }
    if ((attributes & ATTRIBUTE_DIRECTORY) != 0) {
      return NO_FILE;
    }
  }
  const HostFile file = open_existing(path, MODE_READ_PRIVATE);
  if (file == NO_FILE) {
    *why = why_not();
    // Opened at once, a folder is refused as no access: it is no file.
    if (looked && *why == NotOpened::FAILED && get_attributes(path, &attributes) &&
        (attributes & ATTRIBUTE_DIRECTORY) != 0) {
      *why = NotOpened::ABSENT;
    }
    return NO_FILE;
  }
  // CON, NUL, AUX and the like open like files: no icon is read from them.
  if (is_device(static_cast<uint16_t>(file)) || !this->stamp(file, stamp)) {
    close(file);
    return NO_FILE;
  }
  return file;
}

HostFile DosHost::create_new(HostFolder folder, const char* name, Creation* result, bool guarded) {
  *result = Creation::FAILED;
  const char* path = in_folder(folder, name, &joined);
  if (path == nullptr) {
    return NO_FILE;
  }
  Registers r;
  bool failed;
  if (long_names_) {
    r.ax = 0x716C;
    r.bx = MODE_READ_WRITE_PRIVATE;
    r.cx = 0;  // a plain file, not read-only: owner read and write
    r.dx = ACTION_CREATE_ONLY;
    r.si = offset_of(path);
    failed = dos_preset_carry(r);
  } else {
    r.ax = 0x5B00;  // create a new file; fails where the name exists
    r.cx = 0;
    r.dx = offset_of(path);
    failed = dos(r);
  }
  if (failed) {
    // A directory of that name is reported as access denied.
    if (r.ax == ERROR_FILE_EXISTS ||
        (r.ax == ERROR_ACCESS_DENIED && kind_of(START_FOLDER, path) != PathKind::NOTHING)) {
      *result = Creation::TAKEN;
    }
    return NO_FILE;
  }
  if (guarded) {
    leftover.armed = 0;
    copy_bytes(leftover.path, path, text_length(path) + 1);
    leftover.handle = r.ax;
    leftover.long_names = long_names_;
    leftover.armed = 1;
  }
  *result = Creation::CREATED;
  return r.ax;
}

HostFile DosHost::create_temporary(HostFolder folder, PathBuffer* name) {
  Registers clock;
  clock.ax = 0x2C00;  // the time of day: a seed that differs between runs
  dos(clock);
  return create_short_temporary(*this, folder, name,
                                (static_cast<uint32_t>(clock.cx) << 16) ^ clock.dx);
}

int32_t DosHost::read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) {
  return transfer(0x3F00, file, position, buffer, size);
}

int32_t DosHost::write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) {
  // A write of no bytes would cut the file at the position.
  return size == 0 ? 0 : transfer(0x4000, file, position, buffer, size);
}

bool DosHost::sync(HostFile file) {
  Registers r;
  r.ax = 0x6800;  // commit the file to the disk
  r.bx = static_cast<uint16_t>(file);
  return !dos(r);
}

Room DosHost::reserve(HostFile file, uint64_t size, uint64_t length) {
  if (length <= size) {
    return Room::RESERVED;
  }
  return length <= 0xFFFFFFFFu && has_room(file, size, length) && write_zeros(file, size, length)
             ? Room::RESERVED
             : Room::REFUSED;
}

// DOS keeps a file's length and the date and time of its last change,
// to two seconds.
bool DosHost::stamp(HostFile file, FileStamp* stamp) {
  uint64_t size = 0;
  Registers r;
  r.ax = 0x5700;  // get the file's date and time
  r.bx = static_cast<uint16_t>(file);
  if (!file_length(file, &size) || dos(r)) {
    return false;
  }
  stamp->length = size;
  stamp->modified = (static_cast<uint32_t>(r.dx) << 16) | r.cx;
  stamp->changed = 0;
  stamp->identity[0] = 0;
  stamp->identity[1] = 0;
  return true;
}

bool DosHost::close(HostFile file) {
  if (file == leftover.handle) {
    leftover.handle = NO_HANDLE;
  }
  Registers r;
  r.ax = 0x3E00;
  r.bx = static_cast<uint16_t>(file);
  return !dos(r);
}

// The folder is held as the full path DOS makes of path (its true name):
// every path formed from it names what DOS made and opened. A drive's
// root, which has no directory entry to look at, is a folder like any
// other.
HostFolder DosHost::open_folder(const char* path) {
  int slot = 0;
  while (slot < HELD_FOLDERS && held[slot].used) {
    ++slot;
  }
  if (slot == HELD_FOLDERS || !usable(path) || !true_name(path, &held[slot].path)) {
    return NO_FOLDER;
  }
  const PathBuffer& full = held[slot].path;
  uint16_t attributes;
  const bool root = full.length() == 3 && full[1] == ':' && full[2] == '\\';
  if (!root &&
      (!get_attributes(full.c_str(), &attributes) || (attributes & ATTRIBUTE_DIRECTORY) == 0)) {
    return NO_FOLDER;
  }
  held[slot].used = true;
  return slot;
}

void DosHost::close_folder(HostFolder folder) {
  if (folder >= 0 && folder < HELD_FOLDERS) {
    held[folder].used = false;
  }
}

bool DosHost::make_directory(const char* path) {
  if (!usable(path)) {
    return false;
  }
  Registers r;
  r.ax = long_names_ ? 0x7139 : 0x3900;
  r.dx = offset_of(path);
  return call(r);
}

PathKind DosHost::kind_of(HostFolder folder, const char* name) {
  const char* path = in_folder(folder, name, &joined);
  uint16_t attributes;
  if (path == nullptr) {
    return PathKind::OTHER;
  }
  if (!get_attributes(path, &attributes)) {
    // A look that fails (a critical error answered Fail, a path DOS cannot
    // reach) is no sign that nothing is there.
    return why_not() == NotOpened::ABSENT ? PathKind::NOTHING : PathKind::OTHER;
  }
  if ((attributes & ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::DIRECTORY;
  }
  if (names_device(path)) {
    return PathKind::OTHER;
  }
  return (attributes & ATTRIBUTE_READ_ONLY) != 0 ? PathKind::READ_ONLY_FILE : PathKind::FILE;
}

bool DosHost::remove(HostFolder folder, const char* name) {
  const char* path = in_folder(folder, name, &joined);
  return path != nullptr && remove_path(path);
}

// DOS has no links. Its attributes tell whether a file is there; what
// it is, the file opened.
bool DosHost::look(HostFolder folder, const char* name, bool, FileStamp* stamp, NotOpened* why) {
  *why = NotOpened::ABSENT;
  const char* path = in_folder(folder, name, &joined);
  uint16_t attributes;
  if (path == nullptr) {
    return false;
  }
  if (!get_attributes(path, &attributes)) {
    *why = why_not();
    return false;
  }
  if ((attributes & ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  if (stamp == nullptr) {
    return true;
  }
  const HostFile file = open_input(folder, name, true, stamp, why);
  return file != NO_FILE && close(file);
}

// DOS has no links: the file at path, by the name DOS lists it by, is the
// one replaced. Its folder is held first, so that nothing is made where
// the run cannot go on.
bool DosHost::open_output(const char* given, Output* output, PathBuffer* name, PathBuffer* shown) {
  if (!system_name(given, shown)) {
    return false;
  }
  const char* path = shown->c_str();
  const size_t length = text_length(path);
  const size_t start = parent_length_of(path, length, *this);
  if (start == length || !usable(path) || !name->assign(path + start) ||
      !containing_folder(path, *this, &joined)) {
    return false;
  }
  const HostFolder folder = open_folder(joined.c_str());
  const char* file_path = in_folder(folder, name->c_str(), &joined);
  uint16_t attributes;
  HostFile file = NO_FILE;
  if (file_path == nullptr) {
    // No such folder, or a path DOS cannot take.
  } else if (!get_attributes(file_path, &attributes)) {
    Creation result;
    file = why_not() == NotOpened::ABSENT ? create_new(START_FOLDER, file_path, &result, false)
                                          : NO_FILE;
  } else if ((attributes & ATTRIBUTE_DIRECTORY) == 0) {
    // Opened for writing, which is where DOS checks the read-only
    // attribute; nothing is cut.
    file = open_existing(file_path, MODE_WRITE_PRIVATE);
    if (file != NO_FILE && is_device(static_cast<uint16_t>(file))) {
      close(file);
      file = NO_FILE;
    }
  }
  if (file == NO_FILE) {
    close_folder(folder);
    return false;
  }
  output->file = file;
  output->folder = folder;
  return true;
}

// DOS tells files apart by name alone.
bool DosHost::names_file(HostFolder folder, const char* name, HostFile file) {
  const PathKind kind = kind_of(folder, name);
  return file != NO_FILE && (kind == PathKind::FILE || kind == PathKind::READ_ONLY_FILE);
}

// DOS renames only onto a free name: the old file goes first. Until the
// rename, the new file is complete under its temporary name.
Renaming DosHost::rename(HostFolder folder, const char* from, const char* to) {
  const char* from_path = in_folder(folder, from, &joined);
  const char* to_path = in_folder(folder, to, &joined_to);
  if (from_path == nullptr || to_path == nullptr) {
    return Renaming::FAILED;
  }
  uint16_t attributes;
  bool removed = false;
  if (get_attributes(to_path, &attributes)) {
    if (!remove_path(to_path)) {
      return Renaming::FAILED;
    }
    removed = true;
    // From here on the file to rename is the only one: an interruption
    // leaves it.
    leftover.armed = 0;
  }
  Registers r;
  r.ax = long_names_ ? 0x7156 : 0x5600;
  r.dx = offset_of(from_path);
  r.di = offset_of(to_path);  // ES:DI, and ES is this segment
  if (!call(r)) {
    return removed ? Renaming::FAILED_LOST : Renaming::FAILED;
  }
  // The new file takes the old one's hidden and system attributes
  // (read-only is the final permission's to clear), and is marked for the
  // next backup as any file written is; a file that keeps the ones DOS
  // gave it is no failure.
  if (removed) {
    set_attributes(to_path, (attributes & KEPT_ATTRIBUTES) | ATTRIBUTE_ARCHIVE);
  }
  return Renaming::DONE;
}

// Owner read and write on DOS: the read-only attribute cleared.
void DosHost::set_owner_read_write(const char* path) {
  uint16_t attributes;
  if (!usable(path) || !get_attributes(path, &attributes) ||
      (attributes & (ATTRIBUTE_DIRECTORY | ATTRIBUTE_READ_ONLY)) != ATTRIBUTE_READ_ONLY ||
      names_device(path)) {
    return;
  }
  set_attributes(path, attributes & static_cast<uint16_t>(~ATTRIBUTE_READ_ONLY));
}

// Stores the open file's length in length (leaving the file's position at
// its end, which nothing here relies on); returns false on failure.
bool DosHost::file_length(HostFile file, uint64_t* length) {
  Registers r;
  r.ax = 0x4202;  // to the end, which is where the length is read
  r.bx = static_cast<uint16_t>(file);
  if (dos(r)) {
    return false;
  }
  *length = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return true;
}

// Returns whether the drive file is on has the free clusters that file
// needs to grow from size to length bytes.
bool DosHost::has_room(HostFile file, uint64_t size, uint64_t length) {
  Registers r;
  r.ax = 0x4400;  // the handle's device information: its drive, 0 for A:
  r.bx = static_cast<uint16_t>(file);
  if (dos(r) || (r.dx & DEVICE_INFO_IS_DEVICE) != 0) {
    return false;
  }
  Registers free;
  free.ax = 0x3600;
  free.dx = static_cast<uint16_t>((r.dx & 0x3F) + 1);
  dos(free);
  const uint32_t cluster = static_cast<uint32_t>(free.ax) * free.cx;
  if (free.ax == 0xFFFF || cluster == 0) {
    return false;
  }
  // Both are 32-bit lengths: DOS's.
  const auto clusters = [cluster](uint64_t bytes) {
    const uint32_t b = static_cast<uint32_t>(bytes);
    return b / cluster + (b % cluster != 0 ? 1 : 0);
  };
  return clusters(length) - clusters(size) <= free.bx;
}

// Writes zeros to file from byte from up to byte to, in order; false when
// a write fails or falls short.
bool DosHost::write_zeros(HostFile file, uint64_t from, uint64_t to) {
  fill_bytes(call_buffer, 0, sizeof call_buffer);
  while (from < to) {
    const uint32_t part =
        to - from < sizeof call_buffer ? static_cast<uint32_t>(to - from) : sizeof call_buffer;
    if (transfer(0x4000, file, from, call_buffer, part) != static_cast<int32_t>(part)) {
      return false;
    }
    from += part;
  }
  return true;
}

// Opens the existing file path with mode (3Dh's AL); returns it or NO_FILE.
HostFile DosHost::open_existing(const char* path, uint16_t mode) {
  Registers r;
  if (long_names_) {
    r.ax = 0x716C;
    r.bx = mode;
    r.dx = 0x0001;  // open if present, else fail
    r.si = offset_of(path);
  } else {
    r.ax = static_cast<uint16_t>(0x3D00 | mode);
    r.dx = offset_of(path);
  }
  return call(r) ? r.ax : NO_FILE;
}

bool DosHost::remove_path(const char* path) {
  Registers r;
  r.ax = long_names_ ? 0x7141 : 0x4100;
  r.dx = offset_of(path);
  r.si = 0;  // no wildcards (the long-name call asks)
  return call(r);
}

// Reads (3Fh) or writes (40h) up to size bytes at position; returns the
// count moved, or -1 on failure.
int32_t DosHost::transfer(uint16_t function, HostFile file, uint64_t position, const void* buffer,
                          uint32_t size) {
  if (!seek(file, position)) {
    return -1;
  }
  Registers r;
  r.ax = function;
  r.bx = static_cast<uint16_t>(file);
  r.cx = clamp(size);
  r.dx = offset_of(buffer);
  return dos(r) ? -1 : r.ax;
}

bool DosHost::seek(HostFile file, uint64_t position) {
  if (position > 0xFFFFFFFFu) {
    return false;
  }
  Registers r;
  r.ax = 0x4200;
  r.bx = static_cast<uint16_t>(file);
  r.cx = static_cast<uint16_t>(position >> 16);
  r.dx = static_cast<uint16_t>(position);
  return !dos(r);
}

// Returns whether handle is a character device rather than a file.
bool DosHost::is_device(uint16_t handle) {
  Registers r;
  r.ax = 0x4400;
  r.bx = handle;
  return !dos(r) && (r.dx & DEVICE_INFO_IS_DEVICE) != 0;
}

// Returns whether path names a device such as NUL or CON.
bool DosHost::names_device(const char* path) {
  Registers r;
  r.ax = 0x3D00 | MODE_READ_PRIVATE;
  r.dx = offset_of(path);
  if (dos(r)) {
    return false;
  }
  const uint16_t handle = r.ax;
  const bool device = is_device(handle);
  close(handle);
  return device;
}

// Gives the file path the attributes; returns false on failure.
bool DosHost::set_attributes(const char* path, uint16_t attributes) {
  Registers r;
  r.ax = long_names_ ? 0x7143 : 0x4301;
  r.bx = 1;  // set (the long-name call asks)
  r.cx = attributes;
  r.dx = offset_of(path);
  return call(r);
}

bool DosHost::get_attributes(const char* path, uint16_t* attributes) {
  Registers r;
  r.ax = long_names_ ? 0x7143 : 0x4300;
  r.bx = 0;  // get (the long-name call asks)
  r.dx = offset_of(path);
  const bool done = call(r);
  *attributes = r.cx;
  return done;
}

}  // namespace dos_host
