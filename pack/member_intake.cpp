#include "pack/member_intake.h"

const char TOO_LARGE_FOR_ICO[] = "Icon data too large for an ICO file.\n";

namespace {

// The width or height byte of a directory entry for a PNG side given as a
// 32-bit big-endian number: the side itself up to 255, else 0, which stands
// for 256 or more.
uint8_t side_byte(const uint8_t* big_endian) {
  const bool large = big_endian[0] != 0 || big_endian[1] != 0 || big_endian[2] != 0;
  return large ? 0 : big_endian[3];
}

Refusal png_entry_of(Member& member, Reader& reader, uint64_t length, ICONDIRENTRY* entry,
                     uint32_t* advance, uint8_t* work_buffer, Console& out) {
  if (reader.read(work_buffer, PNG_LEAD.size()) != PNG_LEAD.size()) {
    return Refusal::TOO_SMALL;
  }
  if (!matches(work_buffer, PNG_LEAD)) {
    return Refusal::NOT_PNG;
  }
  if (reader.read(work_buffer, PNG_SIZE_256.size()) != PNG_SIZE_256.size()) {
    return Refusal::TOO_SMALL;
  }
  if (!matches(work_buffer, PNG_SIZE_256)) {
    out << "WARNING: " << member.name.c_str() << " is not 256x256 sized!\n";
  }
  if (length > UINT32_MAX) {
    return Refusal::TOO_LARGE;
  }
  entry->fill(0);
  (*entry)[ENTRY_WIDTH] = side_byte(work_buffer);
  (*entry)[ENTRY_HEIGHT] = side_byte(work_buffer + 4);
  put_u16(&(*entry)[ENTRY_PLANES], 1);
  put_u16(&(*entry)[ENTRY_BIT_COUNT], 32);
  put_u32(&(*entry)[ENTRY_BYTES_IN_RES], static_cast<uint32_t>(length));
  *advance = static_cast<uint32_t>(length);
  return Refusal::NONE;
}

Refusal ico_entry_of(Reader& reader, uint64_t length, ICONDIRENTRY* entry, uint32_t* advance,
                     uint8_t* work_buffer) {
  if (reader.read(work_buffer, SINGLE_ICON_HEADER.size()) != SINGLE_ICON_HEADER.size()) {
    return Refusal::TOO_SMALL;
  }
  if (!matches(work_buffer, SINGLE_ICON_HEADER)) {
    return Refusal::NOT_SINGLE_ICO;
  }
  if (reader.read(entry->data(), entry->size()) != entry->size()) {
    return Refusal::TOO_SMALL;
  }
  if (length < SINGLE_ICON_PREFIX) {
    return Refusal::TOO_SMALL;
  }
  const uint64_t image_length = length - SINGLE_ICON_PREFIX;
  if (image_length > UINT32_MAX) {
    return Refusal::TOO_LARGE;
  }
  // The directory and the data pass must agree on where every image lies.
  if (image_length != get_u32(&(*entry)[ENTRY_BYTES_IN_RES])) {
    return Refusal::NOT_SINGLE_ICO;
  }
  *advance = static_cast<uint32_t>(image_length);
  return Refusal::NONE;
}

}  // namespace

void print_refusal(Refusal refusal, const Member& member, Console& out) {
  switch (refusal) {
    case Refusal::NONE:
      return;
    case Refusal::TOO_SMALL:
      out << member.name.c_str() << " is way too small!\n";
      return;
    case Refusal::NOT_PNG:
      out << member.name.c_str() << " is not a PNG file!\n";
      return;
    case Refusal::NOT_SINGLE_ICO:
      out << member.name.c_str() << " is not vaild single ICO file!\n";
      return;
    case Refusal::TOO_LARGE:
      out << TOO_LARGE_FOR_ICO;
      return;
  }
}

bool MemberFolder::open_member(uint32_t n, Member* member, const MemberKind* only) {
  for (const MemberKind kind : MEMBER_KINDS) {
    if (only != nullptr && kind != *only) {
      continue;
    }
    member->kind = kind;
    member->name = member_name(n, kind);
    if (member_path(&member_path_, folder_, member->name, host_)) {
      member->file.reset(host_.open_input(member_path_.c_str()));
      if (member->file.is_open()) {
        return true;
      }
    }
  }
  member->name = member_name(n, MemberKind::PNG);
  return false;
}

Refusal directory_entry_of(Member& member, Reader& reader, ICONDIRENTRY* entry, uint32_t* advance,
                           uint8_t* work_buffer, Console& out) {
  uint64_t length = 0;
  if (!member.file.host().length_of(member.file.id(), &length)) {
    return Refusal::TOO_SMALL;
  }
  reader.seek(0);
  if (member.kind == MemberKind::PNG) {
    return png_entry_of(member, reader, length, entry, advance, work_buffer, out);
  }
  return ico_entry_of(reader, length, entry, advance, work_buffer);
}

bool data_span_of(Member& member, Reader& reader, uint32_t* count) {
  uint64_t length = 0;
  if (!member.file.host().length_of(member.file.id(), &length) || length > UINT32_MAX) {
    return false;
  }
  if (member.kind == MemberKind::PNG) {
    reader.seek(0);
    *count = static_cast<uint32_t>(length);
    return true;
  }
  uint8_t declared[4];
  reader.seek(SINGLE_ICON_LENGTH_AT);
  if (reader.read(declared, sizeof declared) != sizeof declared) {
    return false;
  }
  *count = get_u32(declared);
  reader.seek(SINGLE_ICON_PREFIX);
  return length >= SINGLE_ICON_PREFIX && length - SINGLE_ICON_PREFIX == *count;
}
