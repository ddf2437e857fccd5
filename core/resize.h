// Making a file as long as a new version of it before writing the new one
// over it, so that what can fail (a full disk, a quota, a system that will
// not cut a file) fails while the file is whole.
#ifndef ICONTOOLS_CORE_RESIZE_H_
#define ICONTOOLS_CORE_RESIZE_H_

#include <stdint.h>

#include "core/host.h"

// Makes file length bytes long, ready to be written over from its start,
// with every block of it reserved (Host::reserve): the bytes it grows by
// are zeros, and the bytes it keeps stay as they were. Its length is read
// back. Stores in room how the reservation went (RESERVED where none was
// refused, or none asked for). Returns NOT_MADE, the
// file as it was (a length it grew by cut back), where the room cannot be
// reserved or the system will not make the file that long (one that cannot
// cut a file); BROKEN where the file changed and could not be put back (a
// cut is never put back: its bytes are gone).
Change resize(Host& host, HostFile file, uint64_t length, Room* room);

#endif  // ICONTOOLS_CORE_RESIZE_H_
