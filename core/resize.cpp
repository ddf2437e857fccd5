#include "core/resize.h"

namespace {

// Makes file, which was size bytes long and may have grown since, size bytes
// long again, looked at first: NOT_MADE where it is, BROKEN where it cannot
// be told or made so.
Change give_back(Host& host, HostFile file, uint64_t size) {
  FileStamp now;
  if (!host.stamp(file, &now)) {
    return Change::BROKEN;
  }
  if (now.length == size) {
    return Change::NOT_MADE;
  }
  return now.length > size && host.cut(file, size) && host.stamp(file, &now) && now.length == size
             ? Change::NOT_MADE
             : Change::BROKEN;
}

}  // namespace

Change resize(Host& host, HostFile file, uint64_t length, Room* room) {
  FileStamp now;
  *room = Room::RESERVED;
  if (!host.stamp(file, &now)) {
    return Change::NOT_MADE;
  }
  const uint64_t size = now.length;
  *room = host.reserve(file, size, length);
  if (*room != Room::RESERVED) {
    return give_back(host, file, size);
  }
  if (length >= size) {
    return host.stamp(file, &now) && now.length == length ? Change::DONE
                                                          : give_back(host, file, size);
  }
  // A cut is not put back: once made, the bytes it cut are gone. A system
  // that refused it, or took the call and cut nothing, has changed nothing:
  // the length tells.
  const bool cut = host.cut(file, length);
  if (!host.stamp(file, &now)) {
    return Change::BROKEN;
  }
  if (cut && now.length == length) {
    return Change::DONE;
  }
  return now.length == size ? Change::NOT_MADE : Change::BROKEN;
}
