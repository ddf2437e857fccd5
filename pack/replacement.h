// A new version of the output file, written under a short temporary name in
// the folder of the file it replaces, that takes that file's place only once
// it is complete. Until then the old file keeps its contents; a replacement
// never committed is removed. When the output path is a symbolic link, the
// file the link leads to is replaced and the link stays.
#ifndef ICONTOOLS_PACK_REPLACEMENT_H_
#define ICONTOOLS_PACK_REPLACEMENT_H_

#include "common/file.h"
#include "common/host.h"
#include "common/path.h"

class Replacement {
 public:
  // target, temporary and scratch are the paths the replacement works with.
  Replacement(Host& host, PathBuffer& target, PathBuffer& temporary, PathBuffer& scratch)
      : host_(host),
        file_(host, NO_FILE),
        target_(target),
        temporary_(temporary),
        scratch_(scratch) {}
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  // Finds the file that path names, checks that it may be replaced and
  // creates the temporary file beside it. Where nothing is at path (and path
  // is no link), path is created empty, as any new output is before it is
  // written. Returns false when the output cannot be created: a read-only
  // file, a directory, a device or FIFO, a chain of links that does not end,
  // a folder where no file can be created.
  bool begin(const char* path);
  // The temporary file, open for reading and writing.
  const OpenFile& file() const { return file_; }
  // Closes the temporary file (created with owner read and write
  // permission) and puts it in place of the target. Returns false if the close or the
  // replacement failed.
  bool commit();

 private:
  // Stores in target_ the path that path finally names, following symbolic
  // links; false for a chain too long or a path that does not fit.
  bool resolve(const char* path);

  Host& host_;
  OpenFile file_;
  PathBuffer& target_;
  PathBuffer& temporary_;
  PathBuffer& scratch_;
};

#endif  // ICONTOOLS_PACK_REPLACEMENT_H_
