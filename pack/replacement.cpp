#include "pack/replacement.h"

#include "common/copy_span.h"
#include "common/names.h"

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
    return true;
  }
  // Nothing can be made beside the old file (a folder this user may not
  // write, a full root folder): the temporary file goes where the user's
  // members are, else where the system keeps temporary files, and the old
  // file is then rewritten in place.
  const char separator = host_.is_separator('\\') ? '\\' : '/';
  PathBuffer& where = temporary_;
  for (int attempt = 0; attempt < 2 && !file_.is_open(); ++attempt) {
    if (attempt == 0) {
      elsewhere_.reset(host_.open_folder(spare_folder));
      where.assign(spare_folder);
    } else {
      elsewhere_.reset(host_.open_temporary_folder(&where));
    }
    if (elsewhere_.is_open() && path_in_folder(&shown_, where.c_str(), "", separator, host_)) {
      file_.reset(host_.create_temporary(elsewhere_.id(), &temporary_));
    }
  }
  if (!file_.is_open()) {
    temporary_.clear();
    return false;
  }
  return true;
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
  keep_temporary();
  return Outcome::ICON_KEPT;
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
  // Room first, so that a full disk fails the run while the old icon is
  // whole.
  if (!host_.reserve(old_file_.id(), length)) {
    return Outcome::FAILED;
  }
  // The temporary file is read through the handle that wrote it, whatever
  // has its name now.
  Reader reader(file_, buffers.from, buffers.size);
  Writer writer(old_file_, buffers.to, buffers.size);
  const bool copied = copy_span(reader, writer, static_cast<uint32_t>(length),
                                buffers.work_buffer) == CopyOutcome::OK &&
                      writer.flush() && host_.truncate(old_file_.id(), length) &&
                      host_.sync(old_file_.id());
  const bool rewritten =
      old_file_.close() && copied && holds_length(host_, folder_.id(), old_name_.c_str(), length);
  const bool complete =
      file_.close() && holds_length(host_, temporary_folder(), temporary_.c_str(), length);
  if (rewritten) {
    return Outcome::DONE;
  }
  if (!complete) {
    return Outcome::FAILED;
  }
  keep_temporary();
  return Outcome::ICON_KEPT;
}

bool Replacement::discard() {
  file_.close();
  if (temporary_.empty()) {
    return true;
  }
  if (host_.remove(temporary_folder(), temporary_.c_str())) {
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
