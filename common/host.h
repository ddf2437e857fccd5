// The host's file, directory and permission services: the one place where the
// programs meet POSIX or Win32. Every function reports failure by its result.
#ifndef ICONTOOLS_COMMON_HOST_H_
#define ICONTOOLS_COMMON_HOST_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// The separator put between a folder and a member name.
extern const char PATH_SEPARATOR;

// Returns whether c ends a directory component of a path.
bool is_path_separator(char c);

// Returns an existing regular file opened for binary reading, or nullptr.
FILE* open_input(const std::string& path);

// Returns path opened for binary writing, created with owner read and write
// permission if missing and truncated if it exists, not inherited by child
// processes; nullptr on failure.
FILE* create_output(const std::string& path);

// Returns whether path can be opened for writing, creating it empty if missing
// and leaving an existing file's contents as they are.
bool touch_output(const std::string& path);

// Returns whether the file at path could be opened for writing without
// creating or changing it (true when nothing is there to open).
bool is_writable(const std::string& path);

// Returns a new empty file opened for binary writing in the directory of path,
// with owner read and write permission, and stores its name in temp_path;
// nullptr on failure.
FILE* create_temp_beside(const std::string& path, std::string* temp_path);

// Positions file at byte pos from its start; returns false on failure.
bool seek(FILE* file, uint64_t pos);

// Stores the length of the open file in length; returns false on failure.
bool length_of(FILE* file, uint64_t* length);

// Creates directory path; the result tells nothing the caller needs, as an
// existing directory is reused.
void make_directory(const std::string& path);

// Returns whether path is a directory whose entries can be reached.
bool is_usable_directory(const std::string& path);

// Returns whether something exists at path.
bool exists(const std::string& path);

// Removes the file at path; returns false on failure.
bool remove_file(const std::string& path);

// Replaces target by source in one step; returns false on failure.
bool replace_file(const std::string& source, const std::string& target);

// Sets path's permission to owner read and write (clearing a read-only
// attribute where that is all there is). The result is not reported.
void set_owner_read_write(const std::string& path);

}  // namespace host

#endif  // ICONTOOLS_COMMON_HOST_H_
