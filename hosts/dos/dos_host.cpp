// The DOS host: the DOS services of INT 21h, the long-file-name ones where
// the system offers them and the short-name ones otherwise, and the entry
// point the start code calls. Pointers are offsets in the program's one
// segment (DS = ES = SS), which is what every call below takes.
#include <stddef.h>
#include <stdint.h>

#include "core/bytes.h"
#include "core/console.h"
#include "core/host.h"
#include "core/names.h"
#include "core/program.h"
#include "core/temporary_name.h"
#include "hosts/dos/int21.h"

namespace {

constexpr uint16_t ERROR_FILE_NOT_FOUND = 0x02;
constexpr uint16_t ERROR_PATH_NOT_FOUND = 0x03;
constexpr uint16_t ERROR_FILE_EXISTS = 0x50;
constexpr uint16_t ERROR_ACCESS_DENIED = 0x05;
constexpr uint16_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;
// What a replaced icon keeps: hidden, system.
constexpr uint16_t KEPT_ATTRIBUTES = 0x02 | 0x04;
constexpr uint16_t ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint16_t DEVICE_INFO_IS_DEVICE = 0x80;
// The exit status of a run that Ctrl+C ended.
constexpr int EXIT_BY_BREAK = 255;
// Extended open and create (6Ch, 716Ch), DX: create if absent, else fail.
constexpr uint16_t ACTION_CREATE_ONLY = 0x0010;
// Open mode: read and write, not inherited by child processes.
constexpr uint16_t MODE_READ_WRITE_PRIVATE = 0x0082;
constexpr uint16_t MODE_READ_PRIVATE = 0x0080;
constexpr uint16_t MODE_WRITE_PRIVATE = 0x0081;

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

// The longest full path DOS takes (drive, folders and name, NUL not
// counted): with the long-name services, and without them.
constexpr size_t LONGEST_LONG_PATH = 259;
constexpr size_t LONGEST_SHORT_PATH = 79;
// The longest member name a short-name DOS can create: ICON9999.ICO.
constexpr size_t LONGEST_SHORT_MEMBER = 12;

// The folders in use, by number: DOS holds no folder open, so each is kept
// as its path.
constexpr int HELD_FOLDERS = 3;
struct HeldFolder {
  bool used = false;
  PathBuffer path;
};
HeldFolder held[HELD_FOLDERS];

// Where paths are put together, a name in its folder.
PathBuffer joined;

// Where the calls that fill a buffer of their own choosing write: 7160h a
// full path (261 bytes at most in Windows's DOS, 271 in DOSBox-X, whose
// names may reach 256 bytes and an 8.3 name more), 7147h a current folder
// (up to 260), 714Eh a find record of 318 bytes, the long name at
// FIND_LONG_NAME.
constexpr size_t FIND_RECORD_BYTES = 318;
constexpr size_t FIND_LONG_NAME = 0x2C;
char call_buffer[FIND_RECORD_BYTES + 1];

// What Ctrl+C or Ctrl+Break leaves to remove: the guarded file (the
// temporary file made last, or a member being written), by its handle
// (while it is open) and its full path, as long as it is armed.
constexpr uint16_t NO_HANDLE = 0xFFFF;
struct Leftover {
  volatile uint8_t armed = 0;
  uint16_t handle = NO_HANDLE;
  bool long_names = false;
  char path[PATH_BYTES + 1] = {};
};
Leftover leftover;
PathBuffer joined_to;

// While interrupts are held, Ctrl+C and Ctrl+Break wait: the INT 23h
// handler notes them and lets the program go on.
volatile uint8_t interrupts_held = 0;
volatile uint8_t interrupt_pending = 0;

extern "C" void remove_leftover();

// Returns the offset of the value of the environment variable whose name
// and '=' are name in the environment's segment, or 0 where it is missing.
uint16_t environment_value(const char* name) {
  const uint16_t environment = environment_segment();
  uint16_t at = 0;
  while (far_byte(environment, at) != 0) {
    size_t matched = 0;
    while (name[matched] != '\0' && far_byte(environment, at + matched) == name[matched]) {
      ++matched;
    }
    if (name[matched] == '\0') {
      return static_cast<uint16_t>(at + matched);
    }
    while (far_byte(environment, at) != 0) {
      ++at;
    }
    ++at;
  }
  return 0;
}

class DosHost final : public Host {
 public:
  // Tells that the command line was cut short: no argument of it is taken.
  void set_line_cut(bool cut) { line_cut_ = cut; }

  // Asks once whether the long-name services are there.
  void detect_long_names() {
    Registers r;
    r.ax = 0x7147;  // get the current directory, long form
    r.dx = 0;       // of the default drive
    r.si = offset_of(call_buffer);
    long_names_ = !dos_preset_carry(r) || (r.ax != 0x7100 && r.ax != 0x7147);
  }

  // With the long-name services DOS lists a file by its long name,
  // whichever name reached it, and makes a full path by its own rules;
  // without them it takes a name as it is given.
  bool system_name(const char* path, PathBuffer* named) override {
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
  bool takes_path(const char* path, size_t folder_length, size_t name_length) override {
    if (line_cut_) {
      return false;
    }
    const size_t limit = long_names_ ? LONGEST_LONG_PATH : LONGEST_SHORT_PATH;
    if (!long_names_ && name_length > LONGEST_SHORT_MEMBER) {
      name_length = LONGEST_SHORT_MEMBER;
    }
    size_t whole = 0;
    size_t folder = 0;
    if (!full_length(path, text_length(path), &whole) ||
        !full_length(path, folder_length, &folder)) {
      // No such drive, say: the run fails on its own terms.
      return true;
    }
    // Short names on the way may stand for long ones, which DOS counts: the
    // folder part is as long as DOS's long form of it.
    size_t parent = 0;
    if (long_names_ &&
        full_length(path, parent_length_of(path, text_length(path), *this), &parent) &&
        containing_folder(path, *this, &joined) && true_name(joined.c_str(), &joined_to) &&
        joined_to.length() > parent) {
      whole += joined_to.length() - parent;
      folder += joined_to.length() - parent;
    }
    return whole <= limit && folder + 1 + name_length <= limit;
  }
  bool is_separator(char c) const override { return c == '/' || c == '\\'; }
  size_t drive_length(const char* path) const override { return drive_letter_length(path); }
  const char* line_end() const override { return "\r\n"; }
  const char* help_option() const override { return "/?"; }
  const char* version_option() const override { return nullptr; }

  void write_standard_output(const char* bytes, size_t size) override {
    while (size > 0) {
      const int32_t put = dos_write(1, bytes, static_cast<uint16_t>(size > 0x4000 ? 0x4000 : size));
      if (put <= 0) {
        return;
      }
      bytes += put;
      size -= static_cast<size_t>(put);
    }
  }

  bool standard_output_is_interactive() override { return is_device(1); }

  HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                      NotOpened* why) override {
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

  HostFile create_new(HostFolder folder, const char* name, Creation* result,
                      bool guarded) override {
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

  HostFile create_temporary(HostFolder folder, PathBuffer* name) override {
    Registers clock;
    clock.ax = 0x2C00;  // the time of day: a seed that differs between runs
    dos(clock);
    return create_short_temporary(*this, folder, name,
                                  (static_cast<uint32_t>(clock.cx) << 16) ^ clock.dx);
  }

  void keep_if_interrupted() override { leftover.armed = 0; }

  void hold_interrupts() override { interrupts_held = static_cast<uint8_t>(interrupts_held + 1); }

  // Ctrl+C pressed meanwhile ends the program now, as it would have.
  void release_interrupts() override {
    interrupts_held = static_cast<uint8_t>(interrupts_held - 1);
    if (interrupts_held == 0 && interrupt_pending) {
      remove_leftover();
      exit_to_dos(EXIT_BY_BREAK);
    }
  }

  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override {
    return transfer(0x3F00, file, position, buffer, size);
  }

  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override {
    // A write of no bytes would cut the file at the position.
    return size == 0 ? 0 : transfer(0x4000, file, position, buffer, size);
  }

  bool sync(HostFile file) override {
    Registers r;
    r.ax = 0x6800;  // commit the file to the disk
    r.bx = static_cast<uint16_t>(file);
    return !dos(r);
  }

  // DOS writes a cluster over in place.
  bool room_to_write_over(HostFile, uint64_t) override { return true; }

  // A write of no bytes at the position, which not every DOS takes as a
  // cut (DOSBox on a disk image does not).
  bool cut(HostFile file, uint64_t length) override {
    return seek(file, length) && dos_write(static_cast<uint16_t>(file), "", 0) >= 0;
  }

  // Zeros written, once the drive's free clusters are known to hold them.
  bool grow(HostFile file, uint64_t size, uint64_t length) override {
    return length <= 0xFFFFFFFFu && has_room(file, size, length) && write_zeros(file, size, length);
  }

  // DOS files share no blocks.
  Change share(HostFile, HostFile, uint64_t) override { return Change::NOT_MADE; }

  // DOS keeps a file's length and the date and time of its last change,
  // to two seconds.
  bool stamp(HostFile file, FileStamp* stamp) override {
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

  bool close(HostFile file) override {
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
  HostFolder open_folder(const char* path) override {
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

  // The folder TEMP names.
  HostFolder open_temporary_folder(PathBuffer* path) override {
    const uint16_t at = environment_value("TEMP=");
    if (at == 0) {
      return NO_FOLDER;
    }
    const uint16_t environment = environment_segment();
    path->clear();
    for (uint16_t i = at; far_byte(environment, i) != 0; ++i) {
      if (!path->append(static_cast<char>(far_byte(environment, i)))) {
        return NO_FOLDER;
      }
    }
    return path->empty() ? NO_FOLDER : open_folder(path->c_str());
  }

  void close_folder(HostFolder folder) override {
    if (folder >= 0 && folder < HELD_FOLDERS) {
      held[folder].used = false;
    }
  }

  bool make_directory(const char* path) override {
    if (!usable(path)) {
      return false;
    }
    Registers r;
    r.ax = long_names_ ? 0x7139 : 0x3900;
    r.dx = offset_of(path);
    return call(r);
  }

  // Names are found whatever their case here: they are looked up one by one.
  bool list_folder(HostFolder, void (*)(void*, const char*, Listed), void*) override {
    return false;
  }

  PathKind kind_of(HostFolder folder, const char* name) override {
    const char* path = in_folder(folder, name, &joined);
    uint16_t attributes;
    if (path == nullptr) {
      return PathKind::OTHER;
    }
    if (!get_attributes(path, &attributes)) {
      return PathKind::NOTHING;
    }
    if ((attributes & ATTRIBUTE_DIRECTORY) != 0) {
      return PathKind::DIRECTORY;
    }
    if (names_device(path)) {
      return PathKind::OTHER;
    }
    return (attributes & ATTRIBUTE_READ_ONLY) != 0 ? PathKind::READ_ONLY_FILE : PathKind::FILE;
  }

  bool remove(HostFolder folder, const char* name) override {
    const char* path = in_folder(folder, name, &joined);
    return path != nullptr && remove_path(path);
  }

  bool remove_created(HostFolder folder, const char* name) override { return remove(folder, name); }

  // DOS has no links. Its attributes tell whether a file is there; what
  // it is, the file opened.
  bool look(HostFolder folder, const char* name, bool, FileStamp* stamp, NotOpened* why) override {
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
  bool open_output(const char* given, Output* output, PathBuffer* name,
                   PathBuffer* shown) override {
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
  bool names_file(HostFolder folder, const char* name, HostFile file) override {
    const PathKind kind = kind_of(folder, name);
    return file != NO_FILE && (kind == PathKind::FILE || kind == PathKind::READ_ONLY_FILE);
  }

  // DOS files have no owner, and one name each.
  bool take_owner(HostFile, HostFile) override { return true; }
  uint32_t name_count(HostFile) override { return 1; }

  // DOS renames only onto a free name: the old file goes first. Until the
  // rename, the new file is complete under its temporary name.
  Renaming rename(HostFolder folder, const char* from, const char* to) override {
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

  // DOS writes a folder's entries as it renames.
  bool sync_folder(HostFolder, const char*) override { return true; }

  // Owner read and write on DOS: the read-only attribute cleared.
  void set_owner_read_write(const char* path) override {
    uint16_t attributes;
    if (!usable(path) || !get_attributes(path, &attributes) ||
        (attributes & (ATTRIBUTE_DIRECTORY | ATTRIBUTE_READ_ONLY)) != ATTRIBUTE_READ_ONLY ||
        names_device(path)) {
      return;
    }
    set_attributes(path, attributes & static_cast<uint16_t>(~ATTRIBUTE_READ_ONLY));
  }

 private:
  // Stores the open file's length in length (leaving the file's position at
  // its end, which nothing here relies on); returns false on failure.
  static bool file_length(HostFile file, uint64_t* length) {
    Registers r;
    r.ax = 0x4202;  // to the end, which is where the length is read
    r.bx = static_cast<uint16_t>(file);
    if (dos(r)) {
      return false;
    }
    *length = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
    return true;
  }

  static uint16_t clamp(uint32_t size) { return size > 0x8000 ? 0x8000 : size; }

  // Returns whether the drive file is on has the free clusters that file
  // needs to grow from size to length bytes.
  static bool has_room(HostFile file, uint64_t size, uint64_t length) {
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
  static bool write_zeros(HostFile file, uint64_t from, uint64_t to) {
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

  // Returns whether path can be handed to DOS as it is.
  bool usable(const char* path) const { return long_names_ || is_short_path(path); }

  // Makes the call r holds, a long-name one (71xxh) where the system offers
  // them; returns whether it succeeded, keeping DOS's error code if not.
  bool call(Registers& r) {
    const bool failed = long_names_ ? dos_preset_carry(r) : dos(r);
    if (failed) {
      error_ = r.ax;
    }
    return !failed;
  }

  // Puts the path of name in folder together in path; returns it, or null
  // when there is no such folder, it does not fit, or DOS cannot take it.
  const char* in_folder(HostFolder folder, const char* name, PathBuffer* path) const {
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
  bool true_name(const char* path, PathBuffer* full) {
    const char* name = true_name(path);
    return name != nullptr && full->assign(name);
  }

  // Returns the true name of path, held in call_buffer until the next call
  // that fills it, or null when DOS cannot make one.
  const char* true_name(const char* path) {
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
  const char* without_end_dots(const char* path) {
    size_t length = text_length(path);
    while (length > 0 && (path[length - 1] == '.' || path[length - 1] == ' ')) {
      --length;
    }
    return joined.assign(path, length) ? joined.c_str() : path;
  }

  // Stores in name the long name the folder lists the file path by (a file,
  // not a folder, found by the long-name search); false when there is none.
  // A path with wildcards names no one file.
  bool listed_name(const char* path, PathBuffer* name) {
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

  // Opens the existing file path with mode (3Dh's AL); returns it or NO_FILE.
  HostFile open_existing(const char* path, uint16_t mode) {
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

  // What the last call that failed means for an input: file or path not
  // found (errors 2 and 3) is an absent one; anything else is a failure.
  NotOpened why_not() const {
    return error_ == ERROR_FILE_NOT_FOUND || error_ == ERROR_PATH_NOT_FOUND ? NotOpened::ABSENT
                                                                            : NotOpened::FAILED;
  }

  bool remove_path(const char* path) {
    Registers r;
    r.ax = long_names_ ? 0x7141 : 0x4100;
    r.dx = offset_of(path);
    r.si = 0;  // no wildcards (the long-name call asks)
    return call(r);
  }

  // Stores in length how long the first length bytes of path are as a full
  // path: its drive, then the drive's current directory unless the path
  // starts at the root, then its components, '.' and '..' taken as DOS
  // takes them. Returns false when DOS does not know the drive.
  bool full_length(const char* path, size_t length, size_t* full) {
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
  static size_t split(const char* path, size_t length, uint8_t* parts, size_t count) {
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

  // Reads (3Fh) or writes (40h) up to size bytes at position; returns the
  // count moved, or -1 on failure.
  static int32_t transfer(uint16_t function, HostFile file, uint64_t position, const void* buffer,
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

  static bool seek(HostFile file, uint64_t position) {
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
  static bool is_device(uint16_t handle) {
    Registers r;
    r.ax = 0x4400;
    r.bx = handle;
    return !dos(r) && (r.dx & DEVICE_INFO_IS_DEVICE) != 0;
  }

  // Returns whether path names a device such as NUL or CON.
  bool names_device(const char* path) {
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
  bool set_attributes(const char* path, uint16_t attributes) {
    Registers r;
    r.ax = long_names_ ? 0x7143 : 0x4301;
    r.bx = 1;  // set (the long-name call asks)
    r.cx = attributes;
    r.dx = offset_of(path);
    return call(r);
  }

  bool get_attributes(const char* path, uint16_t* attributes) {
    Registers r;
    r.ax = long_names_ ? 0x7143 : 0x4300;
    r.bx = 0;  // get (the long-name call asks)
    r.dx = offset_of(path);
    const bool done = call(r);
    *attributes = r.cx;
    return done;
  }

  bool long_names_ = false;
  bool line_cut_ = false;
  uint16_t error_ = 0;  // DOS's error code of the last call() that failed
};

// The command line: the command tail in the PSP at offset 80h (its length,
// then up to 126 characters), or, where the tail is full, the whole line
// from the environment's CMDLINE, where systems that take longer lines put
// it, the program's own name first. A line that was cut and cannot be had
// whole is known as such: an argument cut short names another file.
class CommandLine {
 public:
  // Takes the line in; returns false when it was cut and could not be had
  // whole.
  bool read() {
    const volatile uint8_t* psp = reinterpret_cast<const volatile uint8_t*>(0);
    size_t length = psp[0x80];
    const bool full = length >= 126;
    length = length > 126 ? 126 : length;
    for (size_t i = 0; i < length; ++i) {
      line_[i] = static_cast<char>(psp[0x81 + i]);
    }
    line_[length] = '\0';
    start_ = 0;
    return !full || from_environment(length);
  }

  // Splits the line into arguments: white space separates them; double
  // quotes keep a name with spaces (a long name) together.
  Arguments split() {
    size_t used = 0;
    for (const char* p = line_ + start_; *p != '\0';) {
      if (*p == ' ' || *p == '\t' || *p == '\r') {
        ++p;
        continue;
      }
      if (count_ > WORDS) {
        // More words than the table holds: a wrong argument count, and no
        // word is written past its end.
        break;
      }
      values_[count_++] = text_ + used;
      bool quoted = false;
      for (; *p != '\0' && *p != '\r' && (quoted || (*p != ' ' && *p != '\t')); ++p) {
        if (*p == '"') {
          quoted = !quoted;
        } else {
          text_[used++] = *p;
        }
      }
      text_[used++] = '\0';
    }
    return {count_, values_};
  }

 private:
  // Takes the line from CMDLINE, where it goes on as the tail's length
  // characters held in line_ begin; returns false when it cannot.
  bool from_environment(size_t tail_length) {
    const uint16_t environment = environment_segment();
    const uint16_t at = environment_value("CMDLINE=");
    return at != 0 && take_variable(environment, at, tail_length);
  }

  // Copies the value at offset at of environment into line_, with the
  // program's name skipped; returns false unless it is the tail's line.
  bool take_variable(uint16_t environment, uint16_t at, size_t tail_length) {
    char tail[127];
    copy_bytes(tail, line_, tail_length + 1);
    size_t length = 0;
    for (char c; (c = static_cast<char>(far_byte(environment, at + length))) != '\0'; ++length) {
      if (length + 1 >= sizeof line_) {
        return false;
      }
      line_[length] = c;
    }
    line_[length] = '\0';
    // The program's name: up to the first white space outside quotes.
    bool quoted = false;
    size_t name = 0;
    while (line_[name] != '\0' && (quoted || (line_[name] != ' ' && line_[name] != '\t'))) {
      quoted = line_[name++] == '"' ? !quoted : quoted;
    }
    start_ = name;
    return length - name >= tail_length && same_bytes(line_ + name, tail, tail_length);
  }

  char line_[512];  // the line as DOS gave it, from start_ on
  size_t start_ = 0;
  char text_[512];  // every argument, NUL-terminated, one after another
  // The most words taken: a line with more is a wrong argument count, told
  // by one word more in the table.
  static constexpr int WORDS = 64;
  const char* values_[WORDS + 1];
  int count_ = 0;
};

}  // namespace

// Removes the temporary file, if it is armed: what an interruption leaves to
// do. DOS calls may be made from INT 23h.
extern "C" void remove_leftover() {
  if (!leftover.armed) {
    return;
  }
  leftover.armed = 0;
  if (leftover.handle != NO_HANDLE) {
    Registers r;
    r.ax = 0x3E00;
    r.bx = leftover.handle;
    dos(r);
  }
  Registers r;
  r.ax = leftover.long_names ? 0x7141 : 0x4100;
  r.dx = offset_of(leftover.path);
  dos(r, leftover.long_names);
}

// What the INT 23h handler tells DOS: 1 to end the program, 0 to go on.
extern "C" {
volatile uint8_t break_ends = 1;
}

// Decides what Ctrl+C does now: while interrupts are held, it is noted and
// waits; else the guarded file is removed and the program ends.
extern "C" void on_break() {
  if (interrupts_held) {
    interrupt_pending = 1;
    break_ends = 0;
    return;
  }
  remove_leftover();
  break_ends = 1;
}

// The Ctrl+C and Ctrl+Break handler (INT 23h), which DOS calls when it finds
// one of them pressed: on_break() decides, and the handler asks DOS to end
// the program as DOS's own handler does (a far return with the carry set),
// or to go on (the carry clear).
extern "C" void end_by_break();
__asm__(
    ".pushsection .text.end_by_break, \"ax\"\n"
    "end_by_break:\n"
    "  pushal\n"
    "  pushw %ds\n"
    "  pushw %es\n"
    "  pushw %cs\n"
    "  popw %ds\n"
    "  pushw %cs\n"
    "  popw %es\n"
    "  cld\n"
    "  calll on_break\n"
    "  popw %es\n"
    "  popw %ds\n"
    "  popal\n"
    "  cmpb $0, %cs:break_ends\n"
    "  je 1f\n"
    "  stc\n"
    "  lretw\n"
    "1:\n"
    "  clc\n"
    "  lretw\n"
    ".popsection\n");

// The critical-error handler (INT 24h), which DOS calls when a disk cannot
// be read or written (write-protected, missing): it answers Fail, so that
// the call returns an error that the run reports and cleans up after, as
// every other failed call. DOS 3.1 and later take Fail.
extern "C" void answer_fail();
__asm__(
    ".pushsection .text.answer_fail, \"ax\"\n"
    "answer_fail:\n"
    "  movb $3, %al\n"
    "  iretw\n"
    ".popsection\n");

// Where the start code hands over, with .bss zeroed and a stack set up.
extern "C" [[noreturn]] void dos_start() {
  static DosHost host;
  static CommandLine line;
  Registers vector;
  vector.ax = 0x2523;  // INT 23h, in this segment
  vector.dx = offset_of(reinterpret_cast<const void*>(&end_by_break));
  dos(vector);
  vector.ax = 0x2524;  // INT 24h, in this segment
  vector.dx = offset_of(reinterpret_cast<const void*>(&answer_fail));
  dos(vector);
  host.detect_long_names();
  host.set_line_cut(!line.read());
  const Arguments args = line.split();
  Console out(host);
  const int status = run_program(args, host, out);
  out.flush();
  exit_to_dos(status);
}

// What a trap calls in a program built with -ftrap-function=abort: the
// program ends at once.
extern "C" [[noreturn]] void abort() {
  exit_to_dos(255);
}
