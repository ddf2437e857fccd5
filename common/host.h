// The one seam between the programs and the system they run on: files,
// directories, permissions and standard output. Each host implements it once
// (POSIX, Win32, DOS, and one in memory for tests); nothing else knows which
// system it runs on. Paths are NUL-terminated UTF-8, relative to the working
// directory the program started in. Every operation reports failure by its
// result and never blocks on a FIFO or device.
#ifndef ICONTOOLS_COMMON_HOST_H_
#define ICONTOOLS_COMMON_HOST_H_

#include <stddef.h>
#include <stdint.h>

#include "common/path.h"

// An open file of the host.
using HostFile = intptr_t;
constexpr HostFile NO_FILE = -1;

// What a path names, a link itself rather than what it points to.
enum class PathKind {
  NOTHING,         // nothing by that name
  FILE,            // a regular file this program may write
  READ_ONLY_FILE,  // a regular file this program may not write
  DIRECTORY,
  LINK,   // a symbolic link
  OTHER,  // a FIFO, a device, a socket
};

// How an exclusive creation went.
enum class Creation {
  CREATED,
  TAKEN,   // something already has the name
  FAILED,  // anything else
};

// The program's arguments, without the program's own name.
struct Arguments {
  int count;
  const char* const* values;
};

class Host {
 public:
  // The longest argument path, in bytes, that this host can open.
  virtual size_t path_capacity() const = 0;
  // Returns whether c separates the components of a path.
  virtual bool is_separator(char c) const = 0;
  // The separator put between a folder and a name in it.
  virtual char separator() const = 0;
  // What a line of standard output ends with: "\n" or "\r\n".
  virtual const char* line_end() const = 0;

  // Writes size bytes to standard output; failures are ignored.
  virtual void write_standard_output(const char* bytes, size_t size) = 0;
  // Returns whether standard output is a terminal, which wants each line as
  // soon as it is complete.
  virtual bool standard_output_is_interactive() = 0;

  // Returns an existing regular file opened for reading, with its length
  // stored in length, or NO_FILE.
  virtual HostFile open_input(const char* path, uint64_t* length) = 0;
  // Creates path as a new empty regular file, opened for reading and
  // writing, without following a link at path. Its permission is owner read
  // and write, whatever the process's defaults, set through the open file.
  // Returns it, or NO_FILE with *result saying why.
  virtual HostFile create_new(const char* path, Creation* result) = 0;
  // Creates a new empty file with a short unused name in the folder that
  // starts path (the folder part of a path: empty, or ending in a
  // separator), opened like create_new. Stores its path in path and returns
  // it, or NO_FILE with path unchanged.
  virtual HostFile create_temporary(PathBuffer* path) = 0;
  // Reads up to size bytes at position. Returns the count read (0 at the
  // end of the file, perhaps fewer than asked before it), or -1 on failure.
  virtual int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) = 0;
  // Writes up to size bytes at position. Returns the count written (perhaps
  // fewer than asked), or -1 on failure.
  virtual int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) = 0;
  // Closes the file; returns false if the close failed.
  virtual bool close(HostFile file) = 0;

  // Calls visit(context, name) for the name of each entry of the folder
  // path, in no particular order. Returns false when the folder cannot be
  // listed, or when this host does not list folders (the caller then looks
  // names up one by one).
  virtual bool list_folder(const char* path, void (*visit)(void* context, const char* name),
                           void* context) = 0;
  // Returns what path names.
  virtual PathKind kind_of(const char* path) = 0;
  // Stores what the link at path points to in target; false on failure.
  virtual bool read_link(const char* path, PathBuffer* target) = 0;
  // Removes the file (or link) path; returns false on failure.
  virtual bool remove(const char* path) = 0;
  // Creates the directory path; returns false if it was not created.
  virtual bool make_directory(const char* path) = 0;
  // Returns whether path is a directory whose entries can be reached.
  virtual bool is_usable_directory(const char* path) = 0;
  // Puts the file from in place of the file to, which may exist; returns
  // false on failure.
  virtual bool replace(const char* from, const char* to) = 0;
  // Gives the regular file at path owner read and write permission; does
  // nothing to a link, directory or device. Failures are ignored.
  virtual void set_owner_read_write(const char* path) = 0;

 protected:
  ~Host() = default;
};

#endif  // ICONTOOLS_COMMON_HOST_H_
