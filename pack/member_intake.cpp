#include "pack/member_intake.h"

const char TOO_LARGE_FOR_ICO[] = "Icon data too large for an ICO file.\n";

namespace {

// Returns "ICON<n>.<kind>" followed by text, a refusal of member n.
std::string refusal(uint32_t n, MemberKind kind, const char* text) {
  return member_name(n, kind) + text;
}

std::string png_entry_of(Member& member, uint32_t n, uint64_t length, ICONDIRENTRY* entry,
                         uint32_t* advance, uint8_t* work_buffer, std::ostream& out) {
  if (member.file.read(work_buffer, PNG_LEAD.size()) != PNG_LEAD.size()) {
    return refusal(n, MemberKind::PNG, " is way too small!\n");
  }
  if (!matches(work_buffer, PNG_LEAD)) {
    return refusal(n, MemberKind::PNG, " is not a PNG file!\n");
  }
  if (member.file.read(work_buffer, PNG_SIZE_256.size()) != PNG_SIZE_256.size()) {
    return refusal(n, MemberKind::PNG, " is way too small!\n");
  }
  if (!matches(work_buffer, PNG_SIZE_256)) {
    out << "WARNING: " << member_name(n, MemberKind::PNG) << " is not 256x256 sized!\n";
  }
  if (length > UINT32_MAX) {
    return TOO_LARGE_FOR_ICO;
  }
  entry->fill(0);
  (*entry)[ENTRY_WIDTH] = work_buffer[3];   // lowest byte of the big-endian width
  (*entry)[ENTRY_HEIGHT] = work_buffer[7];  // lowest byte of the big-endian height
  put_u16(&(*entry)[ENTRY_PLANES], 1);
  put_u16(&(*entry)[ENTRY_BIT_COUNT], 32);
  put_u32(&(*entry)[ENTRY_BYTES_IN_RES], static_cast<uint32_t>(length));
  *advance = static_cast<uint32_t>(length);
  return std::string();
}

std::string ico_entry_of(Member& member, uint32_t n, uint64_t length, ICONDIRENTRY* entry,
                         uint32_t* advance, uint8_t* work_buffer) {
  if (member.file.read(work_buffer, SINGLE_ICON_HEADER.size()) != SINGLE_ICON_HEADER.size()) {
    return refusal(n, MemberKind::ICO, " is way too small!\n");
  }
  if (!matches(work_buffer, SINGLE_ICON_HEADER)) {
    return refusal(n, MemberKind::ICO, " is not vaild single ICO file!\n");
  }
  if (member.file.read(entry->data(), entry->size()) != entry->size()) {
    return refusal(n, MemberKind::ICO, " is way too small!\n");
  }
  if (length < SINGLE_ICON_PREFIX) {
    return refusal(n, MemberKind::ICO, " is way too small!\n");
  }
  const uint64_t image_length = length - SINGLE_ICON_PREFIX;
  if (image_length > UINT32_MAX) {
    return TOO_LARGE_FOR_ICO;
  }
  // The directory and the data pass must agree on where every image lies.
  if (image_length != get_u32(&(*entry)[ENTRY_BYTES_IN_RES])) {
    return refusal(n, MemberKind::ICO, " is not vaild single ICO file!\n");
  }
  *advance = static_cast<uint32_t>(image_length);
  return std::string();
}

}  // namespace

bool open_member(const std::string& folder, uint32_t n, Member* member) {
  for (MemberKind kind : {MemberKind::ICO, MemberKind::PNG}) {
    member->kind = kind;
    member->name = member_name(n, kind);
    member->file = File::open_input(member_path(folder, member->name));
    if (member->file.is_open()) {
      return true;
    }
  }
  return false;
}

std::string directory_entry_of(Member& member, uint32_t n, ICONDIRENTRY* entry, uint32_t* advance,
                               uint8_t* work_buffer, std::ostream& out) {
  uint64_t length = 0;
  if (!member.file.length(&length)) {
    return refusal(n, member.kind, " is way too small!\n");
  }
  if (member.kind == MemberKind::PNG) {
    return png_entry_of(member, n, length, entry, advance, work_buffer, out);
  }
  return ico_entry_of(member, n, length, entry, advance, work_buffer);
}

bool data_span_of(Member& member, uint32_t* count) {
  if (member.kind == MemberKind::PNG) {
    uint64_t length = 0;
    if (!member.file.length(&length) || length > UINT32_MAX) {
      return false;
    }
    *count = static_cast<uint32_t>(length);
    return true;
  }
  uint8_t declared[4];
  if (!member.file.seek(SINGLE_ICON_LENGTH_AT) ||
      member.file.read(declared, sizeof declared) != sizeof declared ||
      !member.file.seek(SINGLE_ICON_PREFIX)) {
    return false;
  }
  *count = get_u32(declared);
  return true;
}
