// A new version of the output file, written under a short temporary name,
// that takes the place of the file it replaces only once it is complete and
// has reached the disk. The host finds that file as the system resolves the
// output path (through links, by the system's rules). There are two ways to
// take its place: the temporary file, made beside it, is renamed over it;
// or, where the rename cannot serve (another owner, other names, no
// temporary file possible beside it, a rename the system refuses), the old
// file takes the new one's contents in place: sharing its blocks where the
// file system can, else made as long as the new one, every block it will
// write reserved, and rewritten from it. The temporary file is made only
// where it survives a power cut and the reboot after it: beside the old
// file, or in a folder the caller names (never in the system's folder for
// temporary files, which may be memory or emptied at boot). Either way the
// old file keeps its contents until then,
// and its owner, group and other names after; from the first change on, an
// interruption waits until the replacement is done. A replacement never
// committed is removed; the temporary file is removed or named only while
// its name holds the file made as it.
#ifndef ICONTOOLS_PACK_REPLACEMENT_H_
#define ICONTOOLS_PACK_REPLACEMENT_H_

#include <stddef.h>
#include <stdint.h>

#include "core/file.h"
#include "core/host.h"
#include "core/path.h"

// The buffers a replacement may copy the new file through: two of size
// bytes and a work_buffer of COPY_CHUNK bytes.
struct CopyBuffers {
  uint8_t* from;
  uint8_t* to;
  size_t size;
  uint8_t* work_buffer;
};

class Replacement {
 public:
  // How commit() went.
  enum class Outcome {
    DONE,
    FAILED,     // the old file is as it was, or, where only the new name's
                // sync failed, replaced whole; a new one stays empty (or,
                // where another took the complete icon's name, damaged)
    ICON_KEPT,  // the old file is damaged or gone, and the complete new one
                // is left under its temporary name, at kept_path()
    // The old file is as it was, and the complete new one is left under its
    // temporary name, at kept_path(): it could not be rewritten in place,
    NO_ROOM,         // as the system refused the room (a full disk, a quota)
    NO_RESERVATION,  // as its file system gives no way to reserve the room
  };

  // old_name, temporary and shown are where the replacement keeps the old
  // file's name, the temporary file's and the path it shows.
  Replacement(Host& host, PathBuffer& old_name, PathBuffer& temporary, PathBuffer& shown)
      : host_(host),
        old_file_(host, NO_FILE),
        folder_(host, NO_FOLDER),
        elsewhere_(host, NO_FOLDER),
        file_(host, NO_FILE),
        old_name_(old_name),
        temporary_(temporary),
        shown_(shown) {}
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Lets an interruption held since commit() act.
  ~Replacement();

  // Opens the file that path names as the plain create does and creates the
  // temporary file beside it, or, where that cannot be done, in the folder
  // spare_folder. Where nothing is at path, path is created empty, as any
  // new output is before it is written. Returns false when the output
  // cannot be created: a read-only file, a directory, a device or FIFO, a
  // link or file the system does not let this program follow or write, a
  // folder where no file can be created, no temporary file in either place
  // (a temporary file made is then discard()'s to remove).
  bool begin(const char* path, const char* spare_folder);
  // The temporary file, open for reading and writing.
  const OpenFile& file() const { return file_; }
  // Puts the temporary file, whose every byte has been handed to the host
  // and which is length bytes long, in place of the old one: by renaming it
  // over the old one once it holds the old one's owner and group, the new
  // name then synced, or, where that cannot be done, by rewriting the old
  // file from it through buffers.
  Outcome commit(uint64_t length, const CopyBuffers& buffers);
  // Removes the temporary file, unless it is the complete icon left after
  // ICON_KEPT. Returns false when the system would not let it go (an
  // append-only folder): it is then at kept_path().
  bool discard();
  // Where the complete icon is, after ICON_KEPT, or the temporary file,
  // after discard() failed.
  const char* kept_path() const { return shown_.c_str(); }

 private:
  // Renames the temporary file, closed and found length bytes long, over the
  // old one; falls to the rewrite where the system refuses the renaming.
  Outcome rename_over(uint64_t length, const CopyBuffers& buffers);
  // Takes the temporary file just made: notes what it is. Returns false
  // where that cannot be told (discard() removes it then).
  bool took_temporary();
  // Opens both files again after a refused renaming, found as before:
  // the old one as path leads to it, the temporary one by its name. Returns
  // false unless both are what they were (old and written).
  bool reopen(const FileStamp& old, const FileStamp& written);
  // Gives the old file the temporary file's length bytes in place: shared,
  // or written from the handle that wrote them.
  Outcome rewrite_in_place(uint64_t length, const CopyBuffers& buffers);
  // Makes the old file length bytes long and writes the temporary file's
  // bytes over it; returns how that went, and stores in room how the
  // reservation of its room went.
  Change copy_over(uint64_t length, const CopyBuffers& buffers, Room* room);
  // What the temporary file's name holds now.
  enum class Staged {
    OURS,     // the file made as the temporary file (length bytes long, where
              // a length is asked for)
    OTHER,    // nothing, or another file
    UNKNOWN,  // it cannot be looked at
  };
  Staged staged(const uint64_t* length);
  // Leaves the complete icon, length bytes, in the temporary file for the
  // user: kept where its name still holds it, else FAILED.
  Outcome keep_complete(uint64_t length, Outcome kept = Outcome::ICON_KEPT);
  // Leaves the temporary file for the user, and makes shown_ its path.
  void keep_temporary();
  // Holds interrupts until the end of the replacement.
  void hold_interrupts();
  // The folder the temporary file is in.
  HostFolder temporary_folder() const {
    return elsewhere_.is_open() ? elsewhere_.id() : folder_.id();
  }

  Host& host_;
  const char* path_ = nullptr;  // the output path, as given
  OpenFile old_file_;           // the old file, open for writing
  OpenFolder folder_;           // the folder it is in
  OpenFolder elsewhere_;        // the temporary file's folder, where it is not folder_
  OpenFile file_;               // the temporary file
  FileStamp made_;              // what it was when made: which file it is
  bool made_known_ = false;     // whether made_ holds it
  PathBuffer& old_name_;        // the old file's name in folder_
  PathBuffer& temporary_;       // the temporary file's name; empty once it is not to be removed
  PathBuffer& shown_;           // the old file's path as the user finds it, or, with the
                                // temporary file elsewhere, that folder's path and a separator
  bool held_ = false;           // whether interrupts are held
};

#endif  // ICONTOOLS_PACK_REPLACEMENT_H_
