// A new version of a file, written beside it under a temporary name, that
// takes the file's place only once it is complete. Until then the file keeps
// its old contents; a replacement never committed is removed.
#ifndef ICONTOOLS_PACK_REPLACEMENT_H_
#define ICONTOOLS_PACK_REPLACEMENT_H_

#include <string>

#include "common/file.h"

class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  // Creates the temporary file beside target; returns false on failure.
  bool begin(const std::string& target);
  // The temporary file, open for writing.
  File& file() { return file_; }
  // Closes the temporary file and puts it in place of target; returns false
  // if any write, the close or the replacement failed.
  bool commit();

 private:
  File file_;
  std::string target_;
  std::string temp_path_;
};

#endif  // ICONTOOLS_PACK_REPLACEMENT_H_
