#include "pack/gathr_run.h"

#include <stdint.h>

#include "common/arguments.h"
#include "common/banner.h"
#include "common/copy_span.h"
#include "common/file.h"
#include "common/ico.h"
#include "common/names.h"
#include "common/path.h"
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
  MemberNotes notes;
};

Memory& run_memory() {
  static Memory memory;
  return memory;
}

// What ends the description of the members, found while counting them or
// while placing the directory, to be reported in its turn.
struct Stop {
  enum Kind { NONE, REFUSED, NOT_WRITTEN };
  Kind kind = NONE;
  uint32_t index = 0;
  Refusal refusal = Refusal::NONE;
  MemberName name;
};

// The highest image end, counted from the end of the directory, that a file
// of count entries can hold.
uint64_t end_limit_of(uint32_t count) {
  return UINT32_MAX - entry_position(count);
}

// Packs one icon folder into the output, opening each member twice: to
// count and describe it, and to copy its image. Each member's entry is
// written as it is counted, from byte 6 on, with its image offset counted
// from the end of the directory, whose length is known only with the count;
// what describing it prints is noted and told in its turn. Once the count is
// known, the header is written at byte 0 and the directory placed: its
// offsets made the file's. The images follow the directory, front to back.
class Packing {
 public:
  Packing(Host& host, Console& out, Memory& memory, HostFolder folder, const OpenFile& output)
      : host_(host),
        out_(out),
        memory_(memory),
        folder_(host, folder),
        output_(output),
        writer_(output, memory.output, sizeof memory.output, ICONDIR_SIZE) {}

  // Counts the members, ICON0 on, up to the first index with neither kind,
  // describing each as it is counted, and stores the count in n. Returns
  // false after printing why the count cannot be had: a member that is
  // there but cannot be opened, or more members than one ICONDIR can
  // describe.
  bool count_members(uint32_t* n);
  // Writes the ICONDIR of n images. Returns false after printing the failure.
  bool write_header(uint32_t n);
  // Makes the offsets of the entries written the file's, now that the count
  // n is known, and finds the first image that ends past what the file's
  // 32-bit offsets reach. Returns false if the directory could not be read
  // back or written.
  bool place_directory(uint32_t n);
  // Prints what describing the members found, member by member: each
  // warning, up to the first stop, then the stop. Returns false after a
  // stop.
  bool report_members(uint32_t n);
  // Appends every member's image data, exactly as long as its entry says.
  // Returns false after printing the failure.
  bool write_images(uint32_t n);
  // Writes out what the buffer holds; false if any write failed.
  bool flush() { return writer_.flush(); }
  // The length of the icon written so far.
  uint64_t length() const { return writer_.position(); }

 private:
  // Builds member i's entry at offset and writes it; returns what stops the
  // description there, if anything. The count is at least i + 1: an image
  // ending past that count's limit is too large whatever the count.
  Stop describe(uint32_t i, Member& member, uint64_t* offset, bool* warned);
  // Prints the message of stop.
  void print_stop(const Stop& stop);
  // Copies member i's image data; returns false after printing the failure.
  bool write_image(uint32_t i, Reader& directory);
  // Returns whether member, read through reader, still has the entry
  // recorded for it (its image offset aside).
  bool described_as(Member& member, Reader& reader, const ICONDIRENTRY& recorded);

  Host& host_;
  Console& out_;
  Memory& memory_;
  MemberFolder folder_;
  const OpenFile& output_;
  Writer writer_;
  Stop stop_;               // what ends the description, if anything
  uint32_t described_ = 0;  // members whose entries are written: those before the stop
};

bool Packing::count_members(uint32_t* n) {
  MemberNotes& notes = memory_.notes;
  notes.clear();
  notes.guess_kinds(host_, folder_.id());
  Member member(host_);
  uint64_t offset = 0;  // from the end of the directory
  for (*n = 0;; ++*n) {
    const MemberOpening opening = folder_.open_member(*n, notes.kind(*n), &member);
    if (opening == MemberOpening::FAILED) {
      print_open_failure(member.name, out_);
      return false;
    }
    if (opening == MemberOpening::MISSING) {
      return true;
    }
    if (*n == MAX_MEMBERS) {
      out_ << "More than 65535 files found.\n";
      return false;
    }
    bool warned = false;
    if (stop_.kind == Stop::NONE) {
      stop_ = describe(*n, member, &offset, &warned);
      if (stop_.kind == Stop::NONE) {
        described_ = *n + 1;
      }
    }
    notes.note(*n, member.kind, warned);
    member.file.close();
  }
}

Stop Packing::describe(uint32_t i, Member& member, uint64_t* offset, bool* warned) {
  Stop stop;
  stop.index = i;
  stop.name = member.name;
  Reader reader(member.file, memory_.member, sizeof memory_.member);
  ICONDIRENTRY entry;
  uint32_t advance = 0;
  stop.refusal = directory_entry_of(member, reader, &entry, &advance, memory_.work_buffer, warned);
  if (stop.refusal == Refusal::NONE && *offset + advance > end_limit_of(i + 1)) {
    stop.refusal = Refusal::TOO_LARGE;
  }
  if (stop.refusal != Refusal::NONE) {
    stop.kind = Stop::REFUSED;
    return stop;
  }
  put_u32(&entry[ENTRY_IMAGE_OFFSET], static_cast<uint32_t>(*offset));
  if (writer_.write(entry.data(), entry.size()) != entry.size()) {
    stop.kind = Stop::NOT_WRITTEN;
    return stop;
  }
  *offset += advance;
  return stop;
}

void Packing::print_stop(const Stop& stop) {
  switch (stop.kind) {
    case Stop::NONE:
      return;
    case Stop::REFUSED:
      print_refusal(stop.refusal, stop.name, out_);
      return;
    case Stop::NOT_WRITTEN:
      out_ << "Error writing entry " << stop.index << " in ICO file.\n";
      return;
  }
}

bool Packing::write_header(uint32_t n) {
  ICONDIR header = {{0, 0, 0, 0, 0, 0}};
  put_u16(&header[ICONDIR_TYPE], ICONDIR_TYPE_ICON);
  put_u16(&header[ICONDIR_COUNT], static_cast<uint16_t>(n));
  uint8_t buffer[ICONDIR_SIZE];
  Writer writer(output_, buffer, sizeof buffer);
  if (writer.write(header.data(), header.size()) != header.size() || !writer.flush()) {
    out_ << "Error writing header in ICO file.\n";
    return false;
  }
  return true;
}

bool Packing::place_directory(uint32_t n) {
  if (!writer_.flush()) {
    return false;
  }
  Reader directory(output_, memory_.directory, sizeof memory_.directory);
  Writer placed(output_, memory_.member, sizeof memory_.member, ICONDIR_SIZE);
  directory.seek(ICONDIR_SIZE);
  for (uint32_t i = 0; i < described_; ++i) {
    ICONDIRENTRY entry;
    if (directory.read(entry.data(), entry.size()) != entry.size()) {
      return false;
    }
    const uint32_t offset = get_u32(&entry[ENTRY_IMAGE_OFFSET]);
    if (static_cast<uint64_t>(offset) + get_u32(&entry[ENTRY_BYTES_IN_RES]) > end_limit_of(n)) {
      // The first image that n entries push past 32 bits: the stop, as it
      // comes before any stop found while counting.
      stop_.kind = Stop::REFUSED;
      stop_.index = i;
      stop_.refusal = Refusal::TOO_LARGE;
      described_ = i;
      break;
    }
    put_u32(&entry[ENTRY_IMAGE_OFFSET], static_cast<uint32_t>(offset + entry_position(n)));
    if (placed.write(entry.data(), entry.size()) != entry.size()) {
      return false;
    }
  }
  return placed.flush();
}

bool Packing::report_members(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (memory_.notes.warned(i)) {
      print_warning(member_name(i, MemberKind::PNG), out_);
    }
    if (stop_.kind != Stop::NONE && stop_.index == i) {
      print_stop(stop_);
      return false;
    }
  }
  return true;
}

bool Packing::write_images(uint32_t n) {
  // The lengths to copy are read back from the directory already written,
  // so that memory stays the same whatever the member count.
  Reader directory(output_, memory_.directory, sizeof memory_.directory);
  for (uint32_t i = 0; i < n; ++i) {
    if (!write_image(i, directory)) {
      return false;
    }
  }
  return true;
}

bool Packing::write_image(uint32_t i, Reader& directory) {
  Member member(host_);
  switch (folder_.open_member(i, memory_.notes.kind(i), &member)) {
    case MemberOpening::OPENED:
      break;
    case MemberOpening::MISSING:
      out_ << "Failed to open " << member.name.c_str() << " the third time???\n";
      return false;
    case MemberOpening::FAILED:
      print_open_failure(member.name, out_);
      return false;
  }
  ICONDIRENTRY entry;
  directory.seek(entry_position(i));
  const bool recorded = directory.read(entry.data(), entry.size()) == entry.size();
  Reader reader(member.file, memory_.member, sizeof memory_.member);
  uint32_t count = 0;
  // A member that changed since it was described would no longer be what
  // its entry says: it is described again, and looked at once it is copied.
  FileStamp opened;
  FileStamp copied;
  CopyOutcome outcome = CopyOutcome::READER_FAILED;
  if (recorded && host_.stamp(member.file.id(), &opened) && described_as(member, reader, entry) &&
      data_span_of(member, reader, &count) && count == get_u32(&entry[ENTRY_BYTES_IN_RES])) {
    outcome = copy_span(reader, writer_, count, memory_.work_buffer);
    if (outcome == CopyOutcome::OK &&
        (!host_.stamp(member.file.id(), &copied) || copied != opened)) {
      outcome = CopyOutcome::READER_FAILED;
    }
  }
  if (outcome == CopyOutcome::READER_FAILED) {
    out_ << "Something messed up the data reader at " << member.name.c_str() << "\n";
    return false;
  }
  if (outcome == CopyOutcome::WRITER_FAILED) {
    out_ << "Error copying " << member.name.c_str() << "\n";
    return false;
  }
  return true;
}

bool Packing::described_as(Member& member, Reader& reader, const ICONDIRENTRY& recorded) {
  ICONDIRENTRY entry;
  uint32_t advance = 0;
  bool warned = false;
  if (directory_entry_of(member, reader, &entry, &advance, memory_.work_buffer, &warned) !=
      Refusal::NONE) {
    return false;
  }
  for (size_t at = 0; at < entry.size(); ++at) {
    const bool offset = at >= ENTRY_IMAGE_OFFSET && at < ENTRY_IMAGE_OFFSET + 4;
    if (!offset && entry[at] != recorded[at]) {
      return false;
    }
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

  Packing packing(host, out, memory, members.id(), output.file());
  uint32_t n = 0;
  if (!packing.count_members(&n)) {
    return;
  }
  if (n == 0) {
    out << "No files found.\n";
    return;
  }
  out << n << " files found.\n";

  if (!packing.write_header(n)) {
    return;
  }
  const bool placed = packing.place_directory(n);
  if (!packing.report_members(n)) {
    return;
  }
  out << "Icon directory built.\n";
  if (!placed) {
    out << "Error writing the output file.\n";
    return;
  }
  if (!packing.write_images(n)) {
    return;
  }
  if (!packing.flush()) {
    out << "Error writing the output file.\n";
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
  }
}

// Packs folder into icon_path, printing progress and the first failure. An
// existing icon file changes only when the new one is complete.
void pack(const char* icon_path, const PathBuffer& folder, Host& host, Console& out) {
  Memory& memory = run_memory();
  Replacement output(host, memory.old_name, memory.temporary, memory.shown);
  if (!output.begin(icon_path, folder.c_str())) {
    out << "Can't create the output file.\n";
    return;
  }
  pack_into(output, folder, memory, host, out);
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
