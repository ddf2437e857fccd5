// The DOS host: the DOS services of INT 21h, the long-file-name ones where
// the system offers them and the short-name ones otherwise. Pointers are
// offsets in the program's one segment (DS = ES = SS), which is what every
// call takes. Its class spans the files of this folder, one concept each:
// files.cpp (files and folders: opened, created, read, written, cut and
// grown, replaced), names.cpp (how a path is taken: short or long names,
// the full path DOS makes of it, its length), guard.cpp (what Ctrl+C or a
// critical error leaves to remove), console.cpp (standard output),
// command_line.cpp (the command tail, and CMDLINE) and start.cpp (the entry
// point the start code calls).
#ifndef ICONTOOLS_HOSTS_DOS_DOS_HOST_H_
#define ICONTOOLS_HOSTS_DOS_DOS_HOST_H_

#include <stddef.h>
#include <stdint.h>

#include "core/host.h"
#include "core/names.h"
#include "core/path.h"
#include "hosts/dos/guard.h"
#include "hosts/dos/int21.h"

namespace dos_host {

constexpr uint16_t ERROR_FILE_NOT_FOUND = 0x02;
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

// Returns whether every component of path is a short name (names.cpp).
bool is_short_path(const char* path);

// The folders in use, by number: DOS holds no folder open, so each is kept
// as its path.
constexpr int HELD_FOLDERS = 3;
struct HeldFolder {
  bool used = false;
  PathBuffer path;
};
extern HeldFolder held[HELD_FOLDERS];

// Where paths are put together, a name in its folder.
extern PathBuffer joined;
extern PathBuffer joined_to;

// Where the calls that fill a buffer of their own choosing write: 7160h a
// full path (261 bytes at most in Windows's DOS, 271 in DOSBox-X, whose
// names may reach 256 bytes and an 8.3 name more), 7147h a current folder
// (up to 260), 714Eh a find record of 318 bytes, the long name at
// FIND_LONG_NAME.
constexpr size_t FIND_RECORD_BYTES = 318;
constexpr size_t FIND_LONG_NAME = 0x2C;
extern char call_buffer[FIND_RECORD_BYTES + 1];

// Returns the offset of the value of the environment variable whose name
// and '=' are name in the environment's segment, or 0 where it is missing
// (command_line.cpp).
uint16_t environment_value(const char* name);

class DosHost final : public Host {
 public:
  // names.cpp
  void detect_long_names();
  bool system_name(const char* path, PathBuffer* named) override;
  bool takes_path(const char* path, size_t folder_length, size_t name_length) override;
  bool is_separator(char c) const override { return c == '/' || c == '\\'; }
  size_t drive_length(const char* path) const override { return drive_letter_length(path); }

  // console.cpp
  const char* line_end() const override { return "\r\n"; }
  void write_standard_output(const char* bytes, size_t size) override;
  bool standard_output_is_interactive() override;

  // command_line.cpp
  const char* help_option() const override { return "/?"; }
  const char* version_option() const override { return nullptr; }

  // start.cpp
  // Tells that the command line was cut short: no argument of it is taken.
  void set_line_cut(bool cut) { line_cut_ = cut; }

  // guard.cpp
  void keep_if_interrupted() override { leftover.armed = 0; }
  void hold_interrupts() override { interrupts_held = static_cast<uint8_t>(interrupts_held + 1); }
  void release_interrupts() override;

  // files.cpp
  HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                      NotOpened* why) override;
  HostFile create_new(HostFolder folder, const char* name, Creation* result, bool guarded) override;
  HostFile create_temporary(HostFolder folder, PathBuffer* name) override;
  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override;
  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override;
  bool sync(HostFile file) override;
  // DOS writes a cluster over in place, and its files have no holes: the
  // growth is zeros written, once the drive's free clusters hold them.
  Room reserve(HostFile file, uint64_t size, uint64_t length) override;
  // A write of no bytes at the position, which not every DOS takes as a
  // cut (DOSBox on a disk image does not).
  bool cut(HostFile file, uint64_t length) override {
    return seek(file, length) && dos_write(static_cast<uint16_t>(file), "", 0) >= 0;
  }
  // DOS files share no blocks.
  Change share(HostFile, HostFile, uint64_t) override { return Change::NOT_MADE; }
  bool stamp(HostFile file, FileStamp* stamp) override;
  bool close(HostFile file) override;
  HostFolder open_folder(const char* path) override;
  void close_folder(HostFolder folder) override;
  bool make_directory(const char* path) override;
  // Names are found whatever their case here: they are looked up one by one.
  bool list_folder(HostFolder, void (*)(void*, const char*, Listed), void*) override {
    return false;
  }
  PathKind kind_of(HostFolder folder, const char* name) override;
  bool remove(HostFolder folder, const char* name) override;
  bool remove_created(HostFolder folder, const char* name) override { return remove(folder, name); }
  bool look(HostFolder folder, const char* name, bool, FileStamp* stamp, NotOpened* why) override;
  bool open_output(const char* given, Output* output, PathBuffer* name, PathBuffer* shown) override;
  bool names_file(HostFolder folder, const char* name, HostFile file) override;
  // DOS files have no owner, and one name each.
  bool take_owner(HostFile, HostFile) override { return true; }
  uint32_t name_count(HostFile) override { return 1; }
  Renaming rename(HostFolder folder, const char* from, const char* to) override;
  // DOS writes a folder's entries as it renames.
  bool sync_folder(HostFolder, const char*) override { return true; }
  void set_owner_read_write(const char* path) override;

 private:
  // names.cpp
  // Returns whether path can be handed to DOS as it is.
  bool usable(const char* path) const { return long_names_ || is_short_path(path); }
  const char* in_folder(HostFolder folder, const char* name, PathBuffer* path) const;
  bool true_name(const char* path, PathBuffer* full);
  const char* true_name(const char* path);
  const char* without_end_dots(const char* path);
  bool listed_name(const char* path, PathBuffer* name);
  bool full_length(const char* path, size_t length, size_t* full);
  static size_t split(const char* path, size_t length, uint8_t* parts, size_t count);

  // files.cpp
  static bool file_length(HostFile file, uint64_t* length);
  static uint16_t clamp(uint32_t size) { return size > 0x8000 ? 0x8000 : size; }
  static bool has_room(HostFile file, uint64_t size, uint64_t length);
  static bool write_zeros(HostFile file, uint64_t from, uint64_t to);
  // Makes the call r holds, a long-name one (71xxh) where the system offers
  // them; returns whether it succeeded, keeping DOS's error code if not.
  bool call(Registers& r) {
    const bool failed = long_names_ ? dos_preset_carry(r) : dos(r);
    if (failed) {
      error_ = r.ax;
    }
    return !failed;
  }
  HostFile open_existing(const char* path, uint16_t mode);
  // What the last call that failed means for an input: file not found
  // (error 2) is an absent one; anything else is a failure. A path not found
  // (error 3) in a folder that is there is a name DOS could not reach, such
  // as one past its limit on a full path: no sign that nothing is there.
  NotOpened why_not() const {
    return error_ == ERROR_FILE_NOT_FOUND ? NotOpened::ABSENT : NotOpened::FAILED;
  }
  bool remove_path(const char* path);
  static int32_t transfer(uint16_t function, HostFile file, uint64_t position, const void* buffer,
                          uint32_t size);
  static bool seek(HostFile file, uint64_t position);
  static bool is_device(uint16_t handle);
  bool names_device(const char* path);
  bool set_attributes(const char* path, uint16_t attributes);
  bool get_attributes(const char* path, uint16_t* attributes);

  bool long_names_ = false;
  bool line_cut_ = false;
  uint16_t error_ = 0;  // DOS's error code of the last call() that failed
};

}  // namespace dos_host

#endif  // ICONTOOLS_HOSTS_DOS_DOS_HOST_H_
