#include "pack/gathr_run.h"

#include <stdint.h>

#include "core/arguments.h"
#include "core/banner.h"
#include "core/copy_span.h"
#include "core/file.h"
#include "core/ico.h"
#include "core/names.h"
#include "core/path.h"
#include "pack/member_intake.h"
#include "pack/replacement.h"

namespace {

const char USAGE[] =
    "GATHR outfile.ico\n"
    "A directory with the same name will be read.\n"
    "Containing the same structure as produced by SPLAYR\n";

// The most entries an ICONDIR count can describe.
constexpr uint32_t MAX_MEMBERS = UINT16_MAX;

// Everything a run works in, fixed in size.
struct Memory {
  uint8_t work_buffer[COPY_CHUNK];
  uint8_t directory[DIRECTORY_WINDOW];
  uint8_t output[FILE_BUFFER_BYTES];
  uint8_t member[FILE_BUFFER_BYTES];
  PathBuffer folder;
  PathBuffer old_name;
  PathBuffer temporary;
  PathBuffer shown;
  MemberNames names;
  MemberBits<MEMBER_INDICES> warned;  // which members drew the 256x256 warning
};

Memory& run_memory() {
  static Memory memory;
  return memory;
}

// What ends a run early, found while the members are taken in, to be told
// in its turn.
struct Stop {
  enum Kind {
    NONE,
    VANISHED,       // counted, then gone when opened
    REFUSED,        // its entry cannot be made
    NOT_WRITTEN,    // its entry could not be written
    READER_FAILED,  // its image could not be read whole, or it changed
    WRITER_FAILED,  // its image could not be written
  };
  Kind kind = NONE;
  uint32_t index = 0;
  Refusal refusal = Refusal::NONE;
  MemberName name;
};

// Packs one icon folder into the output, opening each member once. The
// members are counted by their names first, so that the directory's length
// and every image's offset are known before the first member is opened;
// then each member in turn is opened, described, its entry written at its
// place in the directory and its image copied after the images before it.
// Nothing is said until every member has been opened: a member that cannot
// be opened is all a run says about its members. Then what the members
// gave is told in its turn: the count, each warning and the first stop in
// the description, then the first failure in the images.
class Packing {
 public:
  Packing(Host& host, Console& out, Memory& memory, MemberFolder& folder, const OpenFile& output,
          uint32_t n)
      : host_(host),
        out_(out),
        memory_(memory),
        folder_(folder),
        output_(output),
        n_(n),
        entries_(output, memory.directory, sizeof memory.directory, ICONDIR_SIZE),
        images_(output, memory.output, sizeof memory.output, entry_position(n)) {}

  // Opens each member once and takes it in: its entry and its image, up to
  // the first stop in the description, and after it only opens it (it may
  // be one that cannot be opened). Past the most an ICONDIR describes,
  // members are opened only.
  void take_members();
  // Tells how the count went: a member that could not be opened, more
  // members than an ICONDIR describes, none, or their number. Returns
  // whether the run goes on.
  bool report_count();
  // Tells whether the ICONDIR, written before the members were taken in,
  // was written. Returns false after printing the failure.
  bool report_header();
  // Prints what describing the members found: each warning, up to the
  // first stop, then the stop. Returns false after a stop.
  bool report_members();
  // Makes the directory and the images the file's; returns false after
  // printing the first failure among them.
  bool report_images();
  // The length of the icon written.
  uint64_t length() const { return images_.position(); }

 private:
  // Takes member i in: describes it and writes its entry, with its image at
  // *offset, and copies its image unless an image failed before.
  void take_in(uint32_t i, Member& member, uint64_t* offset);
  // Copies member i's image, declared bytes long, from reader; notes the
  // failure.
  void copy_image(uint32_t i, Member& member, Reader& reader, uint32_t declared);
  // Prints the message of stop.
  void print_stop(const Stop& stop);
  // Writes the ICONDIR and a directory of zeros, which the entries fill as
  // the members are taken in; returns false if that failed.
  bool write_head();

  Host& host_;
  Console& out_;
  Memory& memory_;
  MemberFolder& folder_;
  const OpenFile& output_;
  const uint32_t n_;  // the members counted: one past the most, where there are more
  Writer entries_;
  Writer images_;
  bool header_written_ = false;
  bool open_failed_ = false;
  MemberName unopened_;  // the member that could not be opened
  Stop stop_;            // the first stop in the description
  Stop failure_;         // the first failure among the images
};

void Packing::take_members() {
  memory_.warned.clear();
  const bool described = n_ <= MAX_MEMBERS;
  if (described && n_ > 0) {
    header_written_ = write_head();
  }
  uint64_t offset = entry_position(n_);  // where the next image goes
  for (uint32_t i = 0; i < n_; ++i) {
    Member member(host_);
    switch (folder_.open_member(i, &member)) {
      case MemberOpening::OPENED:
        break;
      case MemberOpening::MISSING:
        if (stop_.kind == Stop::NONE) {
          stop_.kind = Stop::VANISHED;
          stop_.index = i;
          stop_.name = member.name;
        }
        continue;
      case MemberOpening::FAILED:
        open_failed_ = true;
        unopened_ = member.name;
        return;
    }
    if (described && stop_.kind == Stop::NONE) {
      take_in(i, member, &offset);
    }
  }
}

void Packing::take_in(uint32_t i, Member& member, uint64_t* offset) {
  Reader reader(member.file, memory_.member, sizeof memory_.member);
  ICONDIRENTRY entry;
  uint32_t advance = 0;
  bool warned = false;
  Refusal refusal =
      directory_entry_of(member, reader, &entry, &advance, memory_.work_buffer, &warned);
  memory_.warned.set(i, warned);
  if (refusal == Refusal::NONE && *offset + advance > UINT32_MAX) {
    refusal = Refusal::TOO_LARGE;
  }
  stop_.index = i;
  stop_.name = member.name;
  if (refusal != Refusal::NONE) {
    stop_.kind = Stop::REFUSED;
    stop_.refusal = refusal;
    return;
  }
  put_u32(&entry[ENTRY_IMAGE_OFFSET], static_cast<uint32_t>(*offset));
  if (entries_.write(entry.data(), entry.size()) != entry.size()) {
    stop_.kind = Stop::NOT_WRITTEN;
    return;
  }
  *offset += advance;
  if (failure_.kind == Stop::NONE) {
    copy_image(i, member, reader, get_u32(&entry[ENTRY_BYTES_IN_RES]));
  }
}

void Packing::copy_image(uint32_t i, Member& member, Reader& reader, uint32_t declared) {
  // A member is taken in as it was when opened: one that changed since
  // (its length, its times) is refused once copied.
  uint32_t count = 0;
  CopyOutcome outcome = CopyOutcome::READER_FAILED;
  if (data_span_of(member, reader, &count) && count == declared) {
    outcome = copy_span(reader, images_, count, memory_.work_buffer);
    FileStamp copied;
    if (outcome == CopyOutcome::OK &&
        (!host_.stamp(member.file.id(), &copied) || copied != member.opened)) {
      outcome = CopyOutcome::READER_FAILED;
    }
  }
  if (outcome != CopyOutcome::OK) {
    failure_.kind =
        outcome == CopyOutcome::READER_FAILED ? Stop::READER_FAILED : Stop::WRITER_FAILED;
    failure_.index = i;
    failure_.name = member.name;
  }
}

bool Packing::report_count() {
  const MemberName* unseen = folder_.unseen();
  if (open_failed_ || unseen != nullptr) {
    print_open_failure(open_failed_ ? unopened_ : *unseen, out_);
    return false;
  }
  if (n_ > MAX_MEMBERS) {
    out_ << "More than 65535 files found.\n";
    return false;
  }
  if (n_ == 0) {
    out_ << "No files found.\n";
    return false;
  }
  out_ << n_ << " files found.\n";
  return true;
}

bool Packing::write_head() {
  // The directory's place is filled first, so that the file grows front to
  // back: some systems (DOSBox on a FAT disk) put a write past the end of a
  // file at its end.
  ICONDIR header = {{0, 0, 0, 0, 0, 0}};
  put_u16(&header[ICONDIR_TYPE], ICONDIR_TYPE_ICON);
  put_u16(&header[ICONDIR_COUNT], static_cast<uint16_t>(n_));
  Writer head(output_, memory_.member, sizeof memory_.member);
  bool written = head.write(header.data(), header.size()) == header.size();
  fill_bytes(memory_.work_buffer, 0, sizeof memory_.work_buffer);
  for (uint64_t left = entry_position(n_) - ICONDIR_SIZE; left > 0 && written;) {
    const size_t part =
        left < sizeof memory_.work_buffer ? static_cast<size_t>(left) : sizeof memory_.work_buffer;
    written = head.write(memory_.work_buffer, part) == part;
    left -= part;
  }
  return head.flush() && written;
}

bool Packing::report_header() {
  if (!header_written_) {
    out_ << "Error writing header in ICO file.\n";
    return false;
  }
  return true;
}

void Packing::print_stop(const Stop& stop) {
  switch (stop.kind) {
    case Stop::NONE:
      return;
    case Stop::VANISHED:
      out_ << "Failed to open " << stop.name.c_str() << " the second time???\n";
      return;
    case Stop::REFUSED:
      print_refusal(stop.refusal, stop.name, out_);
      return;
    case Stop::NOT_WRITTEN:
      out_ << "Error writing entry " << stop.index << " in ICO file.\n";
      return;
    case Stop::READER_FAILED:
      out_ << "Something messed up the data reader at " << stop.name.c_str() << "\n";
      return;
    case Stop::WRITER_FAILED:
      out_ << "Error copying " << stop.name.c_str() << "\n";
      return;
  }
}

bool Packing::report_members() {
  for (uint32_t i = 0; i < n_; ++i) {
    if (memory_.warned.get(i)) {
      print_warning(member_name(i, MemberKind::PNG), out_);
    }
    if (stop_.kind != Stop::NONE && stop_.index == i) {
      print_stop(stop_);
      return false;
    }
  }
  return true;
}

bool Packing::report_images() {
  if (!entries_.flush()) {
    out_ << "Error writing the output file.\n";
    return false;
  }
  if (failure_.kind != Stop::NONE) {
    print_stop(failure_);
    return false;
  }
  if (!images_.flush()) {
    out_ << "Error writing the output file.\n";
    return false;
  }
  return true;
}

// Packs the folder into output, printing progress and the first failure.
void pack_into(Replacement& output, const PathBuffer& folder, Memory& memory, Host& host,
               Console& out) {
  // Every member is read from the folder opened here, whatever becomes of
  // its path during the run.
  const OpenFolder members(host, host.open_folder(folder.c_str()));
  if (!members.is_open()) {
    out << "Can't open directory " << folder.c_str() << "\n";
    return;
  }

  MemberFolder member_folder(host, members.id(), memory.names);
  const uint32_t n = member_folder.count(MAX_MEMBERS + 1);
  Packing packing(host, out, memory, member_folder, output.file(), n);
  packing.take_members();
  if (!packing.report_count() || !packing.report_header() || !packing.report_members()) {
    return;
  }
  out << "Icon directory built.\n";
  if (!packing.report_images()) {
    return;
  }
  const CopyBuffers buffers = {memory.member, memory.output, sizeof memory.output,
                               memory.work_buffer};
  switch (output.commit(packing.length(), buffers)) {
    case Replacement::Outcome::DONE:
      out << "Icon data sucessfully written.\n";
      return;
    case Replacement::Outcome::FAILED:
      out << "Error writing the output file.\n";
      return;
    case Replacement::Outcome::ICON_KEPT:
      out << "Error writing the output file.\n"
          << "The complete icon was left in " << output.kept_path() << "\n";
      return;
    case Replacement::Outcome::NO_ROOM:
      out << "Error writing the output file.\n"
          << "There is no room to write over the icon, which is unchanged.\n"
          << "The complete icon was left in " << output.kept_path() << "\n";
      return;
    case Replacement::Outcome::NO_RESERVATION:
      out << "Error writing the output file.\n"
          << "The icon's disk cannot reserve room to write over it; the icon is unchanged.\n"
          << "The complete icon was left in " << output.kept_path() << "\n";
      return;
  }
}

// Packs folder into icon_path, printing progress and the first failure. An
// existing icon file changes only when the new one is complete.
void pack(const char* icon_path, const PathBuffer& folder, Host& host, Console& out) {
  Memory& memory = run_memory();
  Replacement output(host, memory.old_name, memory.temporary, memory.shown);
  if (output.begin(icon_path, folder.c_str())) {
    pack_into(output, folder, memory, host, out);
  } else {
    out << "Can't create the output file.\n";
  }
  // Whatever became of the run, no temporary file stays unsaid.
  if (!output.discard()) {
    out << "Could not remove the temporary file " << output.kept_path() << "\n";
  }
  // Said before an interruption held during the replacement acts.
  out.flush();
}

}  // namespace

int gathr_run(const Arguments& args, Host& host, Console& out) {
  print_banner(out, "Windows Icon packer v" ICONTOOLS_VERSION);
  int status = EXIT_RUN_OVER;
  if (!check_arguments(args, host, out, USAGE, &status)) {
    return status;
  }
  const char* icon_path = args.values[0];
  PathBuffer& folder = run_memory().folder;
  if (!find_icon_folder(icon_path, host, out, &folder)) {
    return EXIT_RUN_OVER;
  }
  pack(icon_path, folder, host, out);
  // A read-only output is made writable even when the run failed, so that a
  // second run can replace it: the file the path leads to, never a
  // directory or device.
  host.set_owner_read_write(icon_path);
  return EXIT_RUN_OVER;
}
