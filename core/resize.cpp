#include "core/resize.h"

Change resize(Host& host, HostFile file, uint64_t length) {
  FileStamp now;
  if (!host.room_to_write_over(file, length) || !host.stamp(file, &now)) {
    return Change::NOT_MADE;
  }
  const uint64_t size = now.length;
  const bool shorter = length < size;
  const bool made =
      shorter ? host.cut(file, length) : length == size || host.grow(file, size, length);
  if (shorter && !made) {
    return Change::NOT_MADE;
  }
  const bool read = made && host.stamp(file, &now);
  if (read && now.length == length) {
    return Change::DONE;
  }
  // A cut is not put back: once made, the bytes it cut are gone (a system
  // that took the call and cut nothing has changed nothing). Whatever a
  // growth took is given back.
  if (shorter) {
    return read && now.length == size ? Change::NOT_MADE : Change::BROKEN;
  }
  return host.cut(file, size) && host.stamp(file, &now) && now.length == size ? Change::NOT_MADE
                                                                              : Change::BROKEN;
}
