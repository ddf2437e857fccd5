// The one seam between the programs and the system they run on: files,
// folders, permissions and standard output. Each host implements it once
// (POSIX, Win32, DOS, and one in memory for tests); nothing else knows which
// system it runs on. Paths and names are NUL-terminated UTF-8. Every
// operation reports failure by its result and never blocks on a FIFO or
// device.
#ifndef ICONTOOLS_CORE_HOST_H_
#define ICONTOOLS_CORE_HOST_H_

#include <stddef.h>
#include <stdint.h>

#include "core/path.h"

// An open file of the host.
using HostFile = intptr_t;
constexpr HostFile NO_FILE = -1;

// A folder of the host, held open: a name is looked up in the folder that
// was opened, whatever has become of the folder's path since.
using HostFolder = intptr_t;
constexpr HostFolder NO_FOLDER = -1;
// The working directory the program started in: a name looked up there is a
// path relative to it (or an absolute path).
constexpr HostFolder START_FOLDER = -2;

// What a name is, a link itself rather than what it points to.
enum class PathKind {
  NOTHING,         // nothing by that name
  FILE,            // a regular file this program may write
  READ_ONLY_FILE,  // a regular file this program may not write
  DIRECTORY,
  LINK,   // a symbolic link
  OTHER,  // a FIFO, a device, a socket, or a name that could not be looked
          // at
};

// Why open_input opened nothing, or look found no file.
enum class NotOpened {
  ABSENT,  // no regular file by that name: nothing there, no such folder on
           // the way, or a folder, FIFO or device there (looked at, never
           // opened)
  FAILED,  // a file is there but could not be opened (or looked at): no
           // permission, an I/O error, too many open files
};

// What a folder's listing tells of a name, without a look of its own.
enum class Listed {
  FILE,      // a regular file
  NOT_FILE,  // a folder, FIFO, device or socket
  UNKNOWN,   // a link, or a name the file system does not say of: a look tells
};

// How an exclusive creation went.
enum class Creation {
  CREATED,
  TAKEN,   // something already has the name
  FAILED,  // anything else
};

// The file an output path names, found so that a new version can take its
// place.
struct Output {
  HostFile file = NO_FILE;        // open for writing
  HostFolder folder = NO_FOLDER;  // the folder the file is in, held open
};

// How a change to a file's length or contents went.
enum class Change {
  DONE,
  NOT_MADE,  // it failed, and the file is as it was
  BROKEN,    // it failed once the file had begun to change
};

// How a reservation of room went (Host::reserve).
enum class Room {
  RESERVED,
  REFUSED,         // the system refused: no room, a quota
  CANNOT_RESERVE,  // the file system gives no way to show the room
};

// How a renaming onto a name that may be taken went.
enum class Renaming {
  DONE,
  FAILED,       // nothing changed
  FAILED_LOST,  // the file that had the new name was removed first, then the
                // renaming failed: the renamed file is still under its old name
};

// What the host can tell of an open file that changes whenever its contents
// do: its length, the time its data last changed and the time anything of
// it last changed (0 where the host keeps no such time), and which file it
// is (0 where the host cannot tell files apart but by name).
struct FileStamp {
  uint64_t length = 0;
  uint64_t modified = 0;
  uint64_t changed = 0;
  uint64_t identity[2] = {0, 0};

  // Returns whether other is the same file, as far as the host can tell.
  bool same_file(const FileStamp& other) const {
    return identity[0] == other.identity[0] && identity[1] == other.identity[1];
  }
  bool operator==(const FileStamp& other) const {
    return length == other.length && modified == other.modified && changed == other.changed &&
           identity[0] == other.identity[0] && identity[1] == other.identity[1];
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The program's arguments, without the program's own name.
struct Arguments {
  int count;
  const char* const* values;
};

class Host {
 public:
  // Returns whether every path a run forms from the argument path can be
  // handed to the system: path itself, and a name of up to name_length bytes
  // in its folder (the first folder_length bytes of path) or beside it.
  virtual bool takes_path(const char* path, size_t folder_length, size_t name_length) = 0;
  // Stores in named the path by which the system names what path leads to
  // (or, where nothing is there, the file it would create): path as given,
  // but for its final component, which becomes the name the system lists
  // the file by (a long name for a short one, the dots and spaces that end
  // a name dropped where the system drops them); where path's folder part
  // does not lead where the system went ("app.ico\."), the full path the
  // system makes. Returns false when it does not fit.
  virtual bool system_name(const char* path, PathBuffer* named) = 0;
  // Returns whether c separates the components of a path.
  virtual bool is_separator(char c) const = 0;
  // Returns the length of the drive that starts path ("C:"), where the host
  // names drives so, else 0: a ':' anywhere else is part of a name.
  virtual size_t drive_length(const char* path) const = 0;
  // What a line of standard output ends with: "\n" or "\r\n".
  virtual const char* line_end() const = 0;
  // The arguments that ask for the usage text and for the version, as the
  // system's own commands take them: "--help" and "--version" on POSIX;
  // "/?" and none (null) on Windows and DOS, where '?' is in no file name.
  virtual const char* help_option() const = 0;
  virtual const char* version_option() const = 0;

  // Writes size bytes to standard output; failures are ignored.
  virtual void write_standard_output(const char* bytes, size_t size) = 0;
  // Returns whether standard output is a terminal, which wants each line as
  // soon as it is complete.
  virtual bool standard_output_is_interactive() = 0;

  // Returns the regular file name in folder opened for reading, with what
  // it is as it was opened stored in stamp, or NO_FILE with *why saying
  // why. Links lead where the system lets them lead; anything else (a FIFO,
  // a device) is looked at, never opened. Where looked, the caller has just
  // seen a regular file at name (in a listing, or by look): the name is
  // opened at once, never through a link at it unless the name is one, and
  // looked at through the file opened.
  virtual HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                              NotOpened* why) = 0;
  // Creates name in folder as a new empty regular file, opened for reading
  // and writing, without following a link at name. Its permission is owner
  // read and write, whatever the process's defaults, set through the open
  // file. Where guarded, the host removes it if the program is interrupted
  // (a signal, Ctrl+C, a closed console), until keep_if_interrupted(): one
  // file is guarded at a time, the one created last. Returns it, or NO_FILE
  // with *result saying why.
  virtual HostFile create_new(HostFolder folder, const char* name, Creation* result,
                              bool guarded) = 0;
  // Creates a new empty file with a short unused name in folder, opened and
  // guarded like create_new, and stores the name in name. Returns it, or
  // NO_FILE.
  virtual HostFile create_temporary(HostFolder folder, PathBuffer* name) = 0;
  // Leaves the guarded file where it is if the program is interrupted from
  // now on.
  virtual void keep_if_interrupted() = 0;
  // Until release_interrupts(), an interruption waits: the program goes on
  // and the guarded file stays. Then it acts as it would have. Holds nest:
  // the last release lets it act.
  virtual void hold_interrupts() = 0;
  virtual void release_interrupts() = 0;
  // Reads up to size bytes at position. Returns the count read (0 at the
  // end of the file, perhaps fewer than asked before it), or -1 on failure.
  virtual int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) = 0;
  // Writes up to size bytes at position. Returns the count written (perhaps
  // fewer than asked), or -1 on failure.
  virtual int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) = 0;
  // Makes everything written to file reach the disk; false on failure.
  virtual bool sync(HostFile file) = 0;
  // Reserves, for file, size bytes long, every block its first length
  // bytes take, so that writing them over cannot run out of room part way
  // (a full disk, a quota): blocks it shares with another file given copies
  // of its own, its holes filled, and, where length is more than size, the
  // file grown to length with zeros. RESERVED only where the calls that did
  // so succeeded, on a file system that writes a reserved block over in
  // place. REFUSED where the system refused (no room, a quota): the file's
  // bytes as they were, but its length may have grown, for the caller to
  // cut back. CANNOT_RESERVE, nothing changed, where no call can show the
  // room: a file system that copies every block it writes (btrfs), one
  // reached through a layer that hides the disk below (overlayfs, FUSE,
  // NFS, Wine), or one this host does not know.
  virtual Room reserve(HostFile file, uint64_t size, uint64_t length) = 0;
  // Cuts file to length bytes, fewer than it has; false where the system
  // refused. (A system may take the call and cut nothing, as DOSBox on a
  // disk image does: the caller looks.)
  virtual bool cut(HostFile file, uint64_t length) = 0;
  // Makes file hold the first length bytes from holds, and nothing more, by
  // sharing from's blocks where the file system can (one that copies a
  // shared block only when it is written, which needs no room to do this).
  // NOT_MADE, file unchanged, where the blocks cannot be shared (another
  // kind of file system, or another file system); BROKEN where it failed
  // once file had begun to change.
  virtual Change share(HostFile file, HostFile from, uint64_t length) = 0;
  // Stores in stamp what file is now; false on failure.
  virtual bool stamp(HostFile file, FileStamp* stamp) = 0;
  // Closes the file; returns false if the close failed.
  virtual bool close(HostFile file) = 0;

  // Opens the folder path (relative to the start folder), links followed as
  // the system follows them. Returns it, or NO_FOLDER when path is no folder
  // whose entries this program can reach.
  virtual HostFolder open_folder(const char* path) = 0;
  // Lets go of a folder open_folder or open_output opened.
  virtual void close_folder(HostFolder folder) = 0;
  // Creates the directory path; returns false if it was not created.
  virtual bool make_directory(const char* path) = 0;
  // Calls visit(context, name, what) for the name of each entry of folder,
  // in no particular order, with what the listing tells of it. Returns
  // false when the folder cannot be listed, or when this host does not list
  // folders (the caller then looks names up one by one).
  virtual bool list_folder(HostFolder folder,
                           void (*visit)(void* context, const char* name, Listed what),
                           void* context) = 0;
  // Returns what name in folder is.
  virtual PathKind kind_of(HostFolder folder, const char* name) = 0;
  // Removes the file (or link) name in folder; returns false on failure.
  virtual bool remove(HostFolder folder, const char* name) = 0;
  // Removes name in folder, a file this program created there (so never a
  // link, which remove() takes care not to delete through); returns false
  // on failure.
  virtual bool remove_created(HostFolder folder, const char* name) = 0;
  // Looks once at name in folder, a link followed where follow_links, and
  // stores what the regular file there is, as the file system holds it, in
  // stamp, where stamp is given (a look that only asks whether there is one
  // may cost less). Returns false, with *why saying why, where there is no
  // regular file: ABSENT for nothing, a folder, FIFO or device (or a link,
  // where links are not followed), FAILED where the name cannot be looked at.
  virtual bool look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
                    NotOpened* why) = 0;

  // Opens the output path for writing as the plain create does, so that the
  // system alone decides what it reaches and whether this program may write
  // it (links followed by its rules, where it has links): a regular file,
  // not cut, or, where nothing is there, an empty file created there. What
  // path names is looked at first: a FIFO or device is never opened. Then
  // finds the folder and name of the file opened, so that a new file can
  // take its place. Fills output, stores the file's name in its folder in
  // name and a path the user can find it by in shown. Returns false,
  // holding nothing, when path names no file that can be written.
  virtual bool open_output(const char* path, Output* output, PathBuffer* name,
                           PathBuffer* shown) = 0;
  // Returns whether name in folder still names file.
  virtual bool names_file(HostFolder folder, const char* name, HostFile file) = 0;
  // Gives file the owner and group of model where they differ; returns
  // false when the system does not allow it.
  virtual bool take_owner(HostFile file, HostFile model) = 0;
  // Returns how many names (hard links) file has: 1 where the file system
  // has no such links, UINT32_MAX where it cannot tell (the caller then
  // keeps every name the file may have).
  virtual uint32_t name_count(HostFile file) = 0;
  // Renames from to to, both in folder, in place of whatever file has the
  // name to.
  virtual Renaming rename(HostFolder folder, const char* from, const char* to) = 0;
  // Makes the folder's entries, as renamed, reach the disk, through the file
  // name in it where the folder itself cannot be opened; false on failure.
  // (Where the system does that with each renaming, it is done.)
  virtual bool sync_folder(HostFolder folder, const char* name) = 0;
  // Gives the file the output path leads to, found as open_output finds it
  // (links followed by the system's rules), owner read and write
  // permission, without opening it for reading or writing (so that a file
  // nobody may open can be reached), and only where it is a regular file.
  // Failures are ignored.
  virtual void set_owner_read_write(const char* path) = 0;

 protected:
  ~Host() = default;
};

#endif  // ICONTOOLS_CORE_HOST_H_
