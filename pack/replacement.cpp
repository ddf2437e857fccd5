#include "pack/replacement.h"

#include "core/copy_span.h"
#include "core/names.h"
#include "core/resize.h"

Replacement::~Replacement() {
  discard();
  old_file_.close();
  elsewhere_.close();
  folder_.close();
  if (held_) {
    host_.release_interrupts();
  }
}

bool Replacement::begin(const char* path, const char* spare_folder) {
  path_ = path;
  temporary_.clear();
  Output output;
  if (!host_.open_output(path, &output, &old_name_, &shown_)) {
    return false;
  }
  old_file_.reset(output.file);
  folder_.reset(output.folder);
  file_.reset(host_.create_temporary(folder_.id(), &temporary_));
  if (file_.is_open()) {
    return took_temporary();
  }
  // Nothing can be made beside the old file (a folder this user may not
  // write, a full root folder): the temporary file goes where the user's
  // members are, and the old file is then rewritten in place. Nowhere else:
  // the complete icon may be the only one while the old is rewritten, and
  // must outlast a reboot.
  const char separator = host_.is_separator('\\') ? '\\' : '/';
  elsewhere_.reset(host_.open_folder(spare_folder));
  if (elsewhere_.is_open() && path_in_folder(&shown_, spare_folder, "", separator, host_)) {
    file_.reset(host_.create_temporary(elsewhere_.id(), &temporary_));
  }
  if (!file_.is_open()) {
    temporary_.clear();
    return false;
  }
  return took_temporary();
}

bool Replacement::took_temporary() {
  // Known by what it is, so that only it is ever removed or named.
  made_known_ = host_.stamp(file_.id(), &made_);
  return made_known_;
}

Replacement::Outcome Replacement::commit(uint64_t length, const CopyBuffers& buffers) {
  const HostFile file = file_.id();
  // On the disk before it takes the old file's place: a power cut leaves
  // the old icon or the new one, never an empty file.
  if (!host_.sync(file)) {
    return Outcome::FAILED;
  }
  if (elsewhere_.is_open() || !host_.take_owner(file, old_file_.id()) ||
      host_.name_count(old_file_.id()) > 1) {
    return rewrite_in_place(length, buffers);
  }
  return rename_over(length, buffers);
}

Replacement::Outcome Replacement::rename_over(uint64_t length, const CopyBuffers& buffers) {
  // Some file systems report every write complete and keep less: look.
  FileStamp written;
  if (!host_.stamp(file_.id(), &written) || !file_.close() ||
      !holds_length(host_, folder_.id(), temporary_.c_str(), length)) {
    return Outcome::FAILED;
  }
  // Whatever took the old file's name since it was found stays.
  FileStamp old;
  if (!host_.names_file(folder_.id(), old_name_.c_str(), old_file_.id()) ||
      !host_.stamp(old_file_.id(), &old)) {
    return Outcome::FAILED;
  }
  // The complete icon's name lasts before the renaming: a system may rename
  // onto a taken name in steps (DOS removes the old file first, Wine's
  // ReplaceFile moves it aside and removes it first), and a power cut
  // between them then leaves the complete icon named.
  if (!host_.sync_folder(folder_.id(), temporary_.c_str())) {
    return Outcome::FAILED;
  }
  old_file_.close();
  hold_interrupts();
  switch (host_.rename(folder_.id(), temporary_.c_str(), old_name_.c_str())) {
    case Renaming::DONE:
      temporary_.clear();
      host_.keep_if_interrupted();
      // The new name, too, must survive a power cut. If it may not, the run
      // fails: the name holds either icon, both complete.
      return host_.sync_folder(folder_.id(), old_name_.c_str()) ? Outcome::DONE : Outcome::FAILED;
    case Renaming::FAILED:
      // Refused (a file mounted on its own, an append-only folder): the old
      // file is rewritten instead, once both are found as they were.
      return reopen(old, written) ? rewrite_in_place(length, buffers) : Outcome::FAILED;
    case Renaming::FAILED_LOST:
      break;
  }
  return keep_complete(length);
}

bool Replacement::reopen(const FileStamp& old, const FileStamp& written) {
  Output output;
  if (!host_.open_output(path_, &output, &old_name_, &shown_)) {
    return false;
  }
  old_file_.reset(output.file);
  folder_.reset(output.folder);
  NotOpened why;
  FileStamp now;
  file_.reset(host_.open_input(folder_.id(), temporary_.c_str(), false, &now, &why));
  return file_.is_open() && now == written && host_.stamp(old_file_.id(), &now) && now == old;
}

Replacement::Outcome Replacement::rewrite_in_place(uint64_t length, const CopyBuffers& buffers) {
  if (length > UINT32_MAX) {
    return Outcome::FAILED;
  }
  // From here until the temporary file is gone and the outcome told, an
  // interruption waits: the work is bounded, and stopping it half way would
  // leave a damaged icon.
  hold_interrupts();
  // Once the old icon is touched, the complete one may be the only one: its
  // name must survive a power cut first.
  if (!host_.sync_folder(temporary_folder(), temporary_.c_str())) {
    return Outcome::FAILED;
  }
  // Shared blocks need no room; else the old file is made as long as the
  // new one first, with room for every byte, so that a full disk or a
  // system that cannot cut a file fails the run while the old icon is
  // whole.
  Change change = host_.share(old_file_.id(), file_.id(), length);
  Room room = Room::RESERVED;
  if (change == Change::NOT_MADE) {
    change = copy_over(length, buffers, &room);
  }
  if (change == Change::NOT_MADE) {
    // The old icon is whole. Where the room for the rewrite could not be
    // had, the complete icon is what the user has of the run: it stays.
    switch (room) {
      case Room::RESERVED:
        return Outcome::FAILED;
      case Room::REFUSED:
        return keep_complete(length, Outcome::NO_ROOM);
      case Room::CANNOT_RESERVE:
        return keep_complete(length, Outcome::NO_RESERVATION);
    }
  }
  const bool synced = change == Change::DONE && host_.sync(old_file_.id());
  if (old_file_.close() && synced && holds_length(host_, folder_.id(), old_name_.c_str(), length)) {
    return Outcome::DONE;
  }
  return keep_complete(length);
}

Change Replacement::copy_over(uint64_t length, const CopyBuffers& buffers, Room* room) {
  const Change resized = resize(host_, old_file_.id(), length, room);
  if (resized != Change::DONE) {
    return resized;
  }
  // The temporary file is read through the handle that wrote it, whatever
  // has its name now.
  Reader reader(file_, buffers.from, buffers.size);
  Writer writer(old_file_, buffers.to, buffers.size);
  const bool copied = copy_span(reader, writer, static_cast<uint32_t>(length),
                                buffers.work_buffer) == CopyOutcome::OK &&
                      writer.flush();
  return copied ? Change::DONE : Change::BROKEN;
}

Replacement::Staged Replacement::staged(const uint64_t* length) {
  FileStamp now;
  NotOpened why;
  if (!made_known_) {
    return Staged::UNKNOWN;
  }
  if (!host_.look(temporary_folder(), temporary_.c_str(), false, &now, &why)) {
    return why == NotOpened::FAILED ? Staged::UNKNOWN : Staged::OTHER;
  }
  return now.same_file(made_) && (length == nullptr || now.length == *length) ? Staged::OURS
                                                                              : Staged::OTHER;
}

Replacement::Outcome Replacement::keep_complete(uint64_t length, Outcome kept) {
  // The complete icon is named, unless its name is seen to hold another
  // file, or this one cut short. (A name that cannot be looked at is named
  // all the same: it is left, and the user is told.)
  file_.close();
  if (staged(&length) == Staged::OTHER) {
    return Outcome::FAILED;
  }
  keep_temporary();
  return kept;
}

bool Replacement::discard() {
  file_.close();
  if (temporary_.empty()) {
    return true;
  }
  // Another's file under its name (in a folder others may write) is theirs.
  const Staged now = staged(nullptr);
  if (now == Staged::OTHER || host_.remove_created(temporary_folder(), temporary_.c_str())) {
    temporary_.clear();
    host_.keep_if_interrupted();
    return true;
  }
  keep_temporary();
  return false;
}

void Replacement::keep_temporary() {
  host_.keep_if_interrupted();
  if (!elsewhere_.is_open()) {
    shown_.truncate(parent_length_of(shown_.c_str(), shown_.length(), host_));
  }
  if (!shown_.append(temporary_.c_str(), temporary_.length())) {
    shown_.assign(temporary_.c_str(), temporary_.length());
  }
  temporary_.clear();
}

void Replacement::hold_interrupts() {
  if (!held_) {
    host_.hold_interrupts();
    held_ = true;
  }
}
