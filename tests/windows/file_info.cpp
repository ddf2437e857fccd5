// Tells what Windows knows of a file that a test cannot see from outside:
// its attributes and the short (8.3) name of its last component. With +HS
// first, gives the file the hidden and system attributes, and clears its
// archive attribute as a backup does, before it looks.
// Prints the attributes as letters (A archive, H hidden, R read-only, S
// system, in that order, or - for none), a space and the short name.
// Usage: FILEINFO.EXE [+HS] path
#include <stdio.h>
#include <string.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  const bool set = argc == 3 && wcscmp(argv[1], L"+HS") == 0;
  if (argc != (set ? 3 : 2)) {
    fprintf(stderr, "usage: FILEINFO.EXE [+HS] path\n");
    return 2;
  }
  const wchar_t* path = argv[argc - 1];
  if (set) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(path, (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) |
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
      fprintf(stderr, "cannot set the attributes of %ls: error %lu\n", path, GetLastError());
      return 1;
    }
  }
  const DWORD attributes = GetFileAttributesW(path);
  wchar_t short_path[MAX_PATH];
  if (attributes == INVALID_FILE_ATTRIBUTES || GetShortPathNameW(path, short_path, MAX_PATH) == 0) {
    fprintf(stderr, "cannot look at %ls: error %lu\n", path, GetLastError());
    return 1;
  }
  char letters[5] = {};
  int n = 0;
  const struct {
    DWORD bit;
    char letter;
  } known[] = {{FILE_ATTRIBUTE_ARCHIVE, 'A'},
               {FILE_ATTRIBUTE_HIDDEN, 'H'},
               {FILE_ATTRIBUTE_READONLY, 'R'},
               {FILE_ATTRIBUTE_SYSTEM, 'S'}};
  for (const auto& k : known) {
    if ((attributes & k.bit) != 0) {
      letters[n++] = k.letter;
    }
  }
  const wchar_t* last = wcsrchr(short_path, L'\\');
  printf("%s %ls\n", n > 0 ? letters : "-", last != nullptr ? last + 1 : short_path);
  return 0;
}
