#include "pack/gathr_run.h"

#include <cstdint>

#include "common/banner.h"
#include "common/copy_span.h"
#include "common/host.h"
#include "common/ico.h"
#include "common/names.h"
#include "pack/member_intake.h"
#include "pack/replacement.h"

namespace {

const char USAGE[] =
    "GATHR outfile.ico\n"
    "A directory with the same name will be read.\n"
    "Containing the same structure as produced by SPLAYR\n";

// The most entries an ICONDIR count can describe.
constexpr uint32_t MAX_MEMBERS = UINT16_MAX;

// Counts the members of folder, ICON0 on, up to the first index with neither
// kind. Returns false after printing the refusal of a folder with more than
// one ICONDIR can describe.
bool count_members(const std::string& folder, uint32_t* n, std::ostream& out) {
  Member member;
  *n = 0;
  while (open_member(folder, *n, &member)) {
    member.file.close();
    if (*n == MAX_MEMBERS) {
      out << "More than 65535 files found.\n";
      return false;
    }
    ++*n;
  }
  return true;
}

// Writes the ICONDIR of n images. Returns false after printing the failure.
bool write_header(File& output, uint32_t n, std::ostream& out) {
  ICONDIR header = {0, 0, 0, 0, 0, 0};
  put_u16(&header[ICONDIR_TYPE], ICONDIR_TYPE_ICON);
  put_u16(&header[ICONDIR_COUNT], static_cast<uint16_t>(n));
  if (output.write(header.data(), header.size()) != header.size()) {
    out << "Error writing header in ICO file.\n";
    return false;
  }
  return true;
}

// Writes the directory entry of every member, the images placed back to back
// after the directory. Returns false after printing the failure.
bool write_directory(File& output, const std::string& folder, uint32_t n, uint8_t* work_buffer,
                     std::ostream& out) {
  uint64_t offset = entry_position(n);
  for (uint32_t i = 0; i < n; ++i) {
    Member member;
    if (!open_member(folder, i, &member)) {
      out << "Failed to open " << member.name << " the second time???\n";
      return false;
    }
    ICONDIRENTRY entry;
    uint32_t advance = 0;
    const std::string refusal = directory_entry_of(member, i, &entry, &advance, work_buffer, out);
    if (!refusal.empty()) {
      out << refusal;
      return false;
    }
    if (offset + advance > UINT32_MAX) {
      out << TOO_LARGE_FOR_ICO;
      return false;
    }
    put_u32(&entry[ENTRY_IMAGE_OFFSET], static_cast<uint32_t>(offset));
    if (output.write(entry.data(), entry.size()) != entry.size()) {
      out << "Error writing entry " << i << " in ICO file.\n";
      return false;
    }
    offset += advance;
  }
  return true;
}

// Appends every member's image data. Returns false after printing the failure.
bool write_images(File& output, const std::string& folder, uint32_t n, uint8_t* work_buffer,
                  std::ostream& out) {
  for (uint32_t i = 0; i < n; ++i) {
    Member member;
    if (!open_member(folder, i, &member)) {
      out << "Failed to open " << member.name << " the third time???\n";
      return false;
    }
    uint32_t count = 0;
    const CopyOutcome outcome = data_span_of(member, &count)
                                    ? copy_span(member.file, output, count, work_buffer)
                                    : CopyOutcome::READER_FAILED;
    if (outcome == CopyOutcome::READER_FAILED) {
      out << "Something messed up the data reader at " << member.name << "\n";
      return false;
    }
    if (outcome == CopyOutcome::WRITER_FAILED) {
      out << "Error copying " << member.name << "\n";
      return false;
    }
  }
  return true;
}

// Packs the folder of icon_path into icon_path, printing progress and the
// first failure. An existing icon file changes only when the new one is
// complete.
void pack(const std::string& icon_path, std::ostream& out) {
  uint8_t work_buffer[COPY_CHUNK];

  Replacement output;
  if (!host::touch_output(icon_path) || !output.begin(icon_path)) {
    out << "Can't create the output file.\n";
    return;
  }
  const std::string folder = folder_name_of(icon_path);
  if (!host::is_usable_directory(folder)) {
    out << "Can't open directory " << folder << "\n";
    return;
  }

  uint32_t n = 0;
  if (!count_members(folder, &n, out)) {
    return;
  }
  if (n == 0) {
    out << "No files found.\n";
    return;
  }
  out << n << " files found.\n";

  if (!write_header(output.file(), n, out) ||
      !write_directory(output.file(), folder, n, work_buffer, out)) {
    return;
  }
  out << "Icon directory built.\n";
  if (!write_images(output.file(), folder, n, work_buffer, out)) {
    return;
  }
  if (!output.commit()) {
    out << "Error writing the output file.\n";
    return;
  }
  out << "Icon data sucessfully written.\n";
}

}  // namespace

int gathr_run(const std::vector<std::string>& args, std::ostream& out) {
  print_banner(out, "Windows Icon packer v0.1");
  if (!check_arguments(args, out, USAGE)) {
    return EXIT_USAGE;
  }
  pack(args[0], out);
  host::set_owner_read_write(args[0]);
  return EXIT_RUN_OVER;
}
