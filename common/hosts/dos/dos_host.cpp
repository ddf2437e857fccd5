// The DOS host: the DOS services of INT 21h, the long-file-name ones where
// the system offers them and the short-name ones otherwise, and the entry
// point the start code calls. Pointers are offsets in the program's one
// segment (DS = ES = SS), which is what every call below takes.
#include <stddef.h>
#include <stdint.h>

#include "common/console.h"
#include "common/host.h"
#include "common/hosts/dos/int21.h"
#include "common/program.h"
#include "common/temporary_name.h"

namespace {

constexpr uint16_t ERROR_FILE_EXISTS = 0x50;
constexpr uint16_t ERROR_ACCESS_DENIED = 0x05;
constexpr uint16_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint16_t DEVICE_INFO_IS_DEVICE = 0x80;
// Extended open and create (6Ch, 716Ch), DX: create if absent, else fail.
constexpr uint16_t ACTION_CREATE_ONLY = 0x0010;
// Open mode: read and write, not inherited by child processes.
constexpr uint16_t MODE_READ_WRITE_PRIVATE = 0x0082;
constexpr uint16_t MODE_READ_PRIVATE = 0x0080;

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
  const char* p = path;
  if (p[0] != '\0' && p[1] == ':') {
    p += 2;
  }
  if (*p == '\0') {
    return false;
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

class DosHost final : public Host {
 public:
  // Asks once whether the long-name services are there.
  void detect_long_names() {
    static char directory[261];
    Registers r;
    r.ax = 0x7147;  // get the current directory, long form
    r.dx = 0;       // of the default drive
    r.si = offset_of(directory);
    long_names_ = !dos_preset_carry(r) || (r.ax != 0x7100 && r.ax != 0x7147);
  }

  size_t path_capacity() const override { return long_names_ ? 259 : 127; }
  bool is_separator(char c) const override { return c == '/' || c == '\\' || c == ':'; }
  char separator() const override { return '\\'; }
  const char* line_end() const override { return "\r\n"; }

  void write_standard_output(const char* bytes, size_t size) override {
    while (size > 0) {
      Registers r;
      r.ax = 0x4000;
      r.bx = 1;
      r.cx = static_cast<uint16_t>(size > 0x4000 ? 0x4000 : size);
      r.dx = offset_of(bytes);
      if (dos(r) || r.ax == 0) {
        return;
      }
      bytes += r.ax;
      size -= r.ax;
    }
  }

  bool standard_output_is_interactive() override { return is_device(1); }

  HostFile open_input(const char* path, uint64_t* length) override {
    if (!usable(path)) {
      return NO_FILE;
    }
    Registers r;
    if (long_names_) {
      r.ax = 0x716C;
      r.bx = MODE_READ_PRIVATE;
      r.dx = 0x0001;  // open if present, else fail
      r.si = offset_of(path);
      if (dos_preset_carry(r)) {
        return NO_FILE;
      }
    } else {
      r.ax = 0x3D00 | MODE_READ_PRIVATE;
      r.dx = offset_of(path);
      if (dos(r)) {
        return NO_FILE;
      }
    }
    const HostFile file = r.ax;
    // CON, NUL, AUX and the like open like files: no icon is read from them.
    if (is_device(r.ax) || !length_of(file, length)) {
      close(file);
      return NO_FILE;
    }
    return file;
  }

  HostFile create_new(const char* path, Creation* result) override {
    *result = Creation::FAILED;
    if (!usable(path)) {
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
          (r.ax == ERROR_ACCESS_DENIED && kind_of(path) != PathKind::NOTHING)) {
        *result = Creation::TAKEN;
      }
      return NO_FILE;
    }
    *result = Creation::CREATED;
    return r.ax;
  }

  HostFile create_temporary(PathBuffer* path) override {
    Registers clock;
    clock.ax = 0x2C00;  // the time of day: a seed that differs between runs
    dos(clock);
    return create_short_temporary(*this, path, (static_cast<uint32_t>(clock.cx) << 16) ^ clock.dx);
  }

  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override {
    return transfer(0x3F00, file, position, buffer, size);
  }

  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override {
    // A write of no bytes would cut the file at the position.
    return size == 0 ? 0 : transfer(0x4000, file, position, buffer, size);
  }

  bool close(HostFile file) override {
    Registers r;
    r.ax = 0x3E00;
    r.bx = static_cast<uint16_t>(file);
    return !dos(r);
  }

  // Names are found whatever their case here: they are looked up one by one.
  bool list_folder(const char*, void (*)(void*, const char*), void*) override { return false; }

  PathKind kind_of(const char* path) override {
    uint16_t attributes;
    if (!usable(path)) {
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

  // DOS has no links.
  bool read_link(const char*, PathBuffer*) override { return false; }

  bool remove(const char* path) override {
    if (!usable(path)) {
      return false;
    }
    Registers r;
    r.ax = long_names_ ? 0x7141 : 0x4100;
    r.dx = offset_of(path);
    r.si = 0;  // no wildcards (the long-name call asks)
    return call(r);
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

  bool is_usable_directory(const char* path) override {
    uint16_t attributes;
    return usable(path) && get_attributes(path, &attributes) &&
           (attributes & ATTRIBUTE_DIRECTORY) != 0;
  }

  // DOS renames only onto a free name: the old file goes first. Until the
  // rename, the new file is complete under its temporary name.
  bool replace(const char* from, const char* to) override {
    if (!usable(from) || !usable(to)) {
      return false;
    }
    if (kind_of(to) != PathKind::NOTHING && !remove(to)) {
      return false;
    }
    Registers r;
    r.ax = long_names_ ? 0x7156 : 0x5600;
    r.dx = offset_of(from);
    r.di = offset_of(to);  // ES:DI, and ES is this segment
    return call(r);
  }

  // Owner read and write on DOS: the read-only attribute cleared.
  void set_owner_read_write(const char* path) override {
    uint16_t attributes;
    if (!usable(path) || !get_attributes(path, &attributes) ||
        (attributes & (ATTRIBUTE_DIRECTORY | ATTRIBUTE_READ_ONLY)) != ATTRIBUTE_READ_ONLY ||
        names_device(path)) {
      return;
    }
    Registers r;
    r.ax = long_names_ ? 0x7143 : 0x4301;
    r.bx = 1;  // set (the long-name call asks)
    r.cx = attributes & static_cast<uint16_t>(~ATTRIBUTE_READ_ONLY);
    r.dx = offset_of(path);
    call(r);
  }

 private:
  // Stores the file's length in length (leaving the file's position at its
  // end, which nothing here relies on); returns false on failure.
  static bool length_of(HostFile file, uint64_t* length) {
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

  // Returns whether path can be handed to DOS as it is.
  bool usable(const char* path) const { return long_names_ || is_short_path(path); }

  // Makes the call r holds, a long-name one (71xxh) where the system offers
  // them; returns whether it succeeded.
  bool call(Registers& r) const { return long_names_ ? !dos_preset_carry(r) : !dos(r); }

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
};

// The arguments, split from the command tail in the PSP at offset 80h: its
// length, then the text. White space separates them; double quotes keep a
// name with spaces (a long name) together.
class CommandTail {
 public:
  Arguments split() {
    const volatile uint8_t* psp = reinterpret_cast<const volatile uint8_t*>(0);
    size_t length = psp[0x80];
    if (length > 126) {
      length = 126;
    }
    size_t used = 0;
    size_t at = 0;
    while (at < length) {
      const char c = static_cast<char>(psp[0x81 + at]);
      if (c == ' ' || c == '\t' || c == '\r') {
        ++at;
        continue;
      }
      values_[count_++] = text_ + used;
      bool quoted = false;
      for (; at < length; ++at) {
        const char d = static_cast<char>(psp[0x81 + at]);
        if (d == '\r' || (!quoted && (d == ' ' || d == '\t'))) {
          break;
        }
        if (d == '"') {
          quoted = !quoted;
        } else {
          text_[used++] = d;
        }
      }
      text_[used++] = '\0';
    }
    return {count_, values_};
  }

 private:
  char text_[256];
  const char* values_[64];
  int count_ = 0;
};

}  // namespace

// Where the start code hands over, with .bss zeroed and a stack set up.
extern "C" [[noreturn]] void dos_start() {
  static DosHost host;
  static CommandTail tail;
  host.detect_long_names();
  const Arguments args = tail.split();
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
