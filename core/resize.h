// Making a file as long as a new version of it before writing the new one
// over it, so that what can fail (a full disk, a system that will not cut a
// file) fails while the file is whole.
#ifndef ICONTOOLS_CORE_RESIZE_H_
#define ICONTOOLS_CORE_RESIZE_H_

#include <stdint.h>

#include "core/host.h"

// Makes file length bytes long, ready to be written over from its start:
// with room on the disk for every byte it then has, and, where the file
// system copies every block it writes, for a new copy of each. The bytes
// it grows by are zeros, written where the system cannot vouch for the
// room otherwise, and the bytes it keeps stay as they were. Its length is
// read back. Returns NOT_MADE, the file as it was and any room it took
// given back, where there is no room or the system will not make the file
// that long (one that cannot cut a file); BROKEN where the file changed and
// could not be put back (a cut is never put back: its bytes are gone).
Change resize(Host& host, HostFile file, uint64_t length);

#endif  // ICONTOOLS_CORE_RESIZE_H_
