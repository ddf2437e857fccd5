#include "pack/member_intake.h"

namespace {

// Returns whether the size characters at text are the upper-case letters
// at upper, in either case.
bool same_letters(const char* text, const char* upper, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char c =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upper[i]) {
      return false;
    }
  }
  return true;
}

// The width or height byte of a directory entry for a PNG side given as a
// 32-bit big-endian number: the side itself up to 255, else 0, which stands
// for 256 or more.
uint8_t side_byte(const uint8_t* big_endian) {
  const bool large = big_endian[0] != 0 || big_endian[1] != 0 || big_endian[2] != 0;
  return large ? 0 : big_endian[3];
}

// The bits a pixel of a PNG stream takes, from its IHDR's bit depth and
// colour type: the depth times the channels the type has, or 32 for a type
// PNG does not define.
uint16_t png_bits_per_pixel(uint8_t depth, uint8_t colour_type) {
  uint16_t channels = 0;
  switch (colour_type) {
    case 0:  // grey
    case 3:  // palette index
      channels = 1;
      break;
    case 2:  // RGB
      channels = 3;
      break;
    case 4:  // grey and alpha
      channels = 2;
      break;
    case 6:  // RGBA
      channels = 4;
      break;
    default:
      return 32;
  }
  return static_cast<uint16_t>(depth * channels);
}

Refusal png_entry_of(Reader& reader, uint64_t length, ICONDIRENTRY* entry, uint32_t* advance,
                     uint8_t* work_buffer, bool* warned) {
  if (reader.read(work_buffer, PNG_LEAD.size()) != PNG_LEAD.size()) {
    return Refusal::TOO_SMALL;
  }
  if (!matches(work_buffer, PNG_LEAD)) {
    return Refusal::NOT_PNG;
  }
  if (reader.read(work_buffer, PNG_SIZE_256.size()) != PNG_SIZE_256.size()) {
    return Refusal::TOO_SMALL;
  }
  *warned = !matches(work_buffer, PNG_SIZE_256);
  if (length > UINT32_MAX) {
    return Refusal::TOO_LARGE;
  }
  // The sides are kept in work_buffer; the depth and colour type follow them.
  uint8_t* const depth_and_colour = work_buffer + PNG_SIZE_256.size();
  const bool has_depth = reader.read(depth_and_colour, 2) == 2;
  entry->fill(0);
  (*entry)[ENTRY_WIDTH] = side_byte(work_buffer);
  (*entry)[ENTRY_HEIGHT] = side_byte(work_buffer + 4);
  put_u16(&(*entry)[ENTRY_PLANES], 1);
  put_u16(&(*entry)[ENTRY_BIT_COUNT],
          has_depth ? png_bits_per_pixel(depth_and_colour[0], depth_and_colour[1]) : 32);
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

void print_warning(const MemberName& name, Console& out) {
  out << "WARNING: " << name.c_str() << " is not 256x256 sized!\n";
}

void print_open_failure(const MemberName& name, Console& out) {
  out << "Can't open file " << name.c_str() << "\n";
}

void print_refusal(Refusal refusal, const MemberName& name, Console& out) {
  switch (refusal) {
    case Refusal::NONE:
      return;
    case Refusal::TOO_SMALL:
      out << name.c_str() << " is way too small!\n";
      return;
    case Refusal::NOT_PNG:
      out << name.c_str() << " is not a PNG file!\n";
      return;
    case Refusal::NOT_SINGLE_ICO:
      out << name.c_str() << " is not vaild single ICO file!\n";
      return;
    case Refusal::TOO_LARGE:
      out << "Icon data too large for an ICO file.\n";
      return;
  }
}

uint32_t MemberFolder::count(uint32_t most) {
  names_.any.clear();
  names_.ico.clear();
  unseen_ = false;
  if (LISTED_MEMBERS != 0 && host_.list_folder(folder_, take_listed, this)) {
    uint32_t n = 0;
    while (n < most && names_.any.get(n) && !(unseen_ && n == unseen_index_)) {
      ++n;
    }
    unseen_ = unseen_ && n == unseen_index_;
    return n;
  }
  // A listing cut short may have noted some names: the looks decide alone.
  names_.any.clear();
  names_.ico.clear();
  unseen_ = false;
  for (uint32_t n = 0; n < most; ++n) {
    if (is_there(n, MemberKind::ICO)) {
      names_.ico.set(n, true);
    } else if (unseen_ || !is_there(n, MemberKind::PNG)) {
      return n;
    }
    names_.any.set(n, true);
  }
  return most;
}

void MemberFolder::take_listed(void* context, const char* name, Listed what) {
  // A member's name, "ICON", the index in decimal without leading zeros,
  // ".ICO" or ".PNG", in letters of either case.
  MemberFolder& folder = *static_cast<MemberFolder*>(context);
  if (!same_letters(name, "ICON", 4)) {
    return;
  }
  const char* p = name + 4;
  uint32_t n = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 6) {
    n = n * 10 + static_cast<uint32_t>(*p++ - '0');
  }
  const bool canonical = p > digits && (digits[0] != '0' || p == digits + 1);
  if (!canonical || n >= LISTED_MEMBERS || *p != '.') {
    return;
  }
  const char* extension = p + 1;
  MemberKind kind = MemberKind::ICO;
  if (same_letters(extension, "PNG", 3)) {
    kind = MemberKind::PNG;
  } else if (!same_letters(extension, "ICO", 3)) {
    return;
  }
  if (extension[3] != '\0') {
    return;
  }
  MemberNames& names = folder.names_;
  // A kind already found there needs no second look.
  if (kind == MemberKind::ICO ? names.ico.get(n) : names.any.get(n)) {
    return;
  }
  // The member's own name, listed as a file, is one. Any other listed form
  // of it (a link, a name the listing does not say of, the name in other
  // letters, which a folder that compares names without regard to case
  // takes for it) is looked at by the member's name: the system decides.
  const MemberName exact = member_name(n, kind);
  const bool as_named = same_bytes(name, exact.c_str(), text_length(exact.c_str()) + 1);
  if (as_named && what == Listed::NOT_FILE) {
    return;
  }
  if (!(as_named && what == Listed::FILE) && !folder.is_there(n, kind)) {
    return;
  }
  names.any.set(n, true);
  names.ico.set(n, names.ico.get(n) || kind == MemberKind::ICO);
}

bool MemberFolder::is_there(uint32_t n, MemberKind kind) {
  const MemberName name = member_name(n, kind);
  NotOpened why = NotOpened::ABSENT;
  if (host_.look(folder_, name.c_str(), true, nullptr, &why)) {
    return true;
  }
  if (why == NotOpened::FAILED && (!unseen_ || n < unseen_index_)) {
    unseen_ = true;
    unseen_index_ = n;
    unseen_name_ = name;
  }
  return false;
}

MemberOpening MemberFolder::open_kind(uint32_t n, MemberKind kind, Member* member) {
  member->kind = kind;
  member->name = member_name(n, kind);
  NotOpened why = NotOpened::ABSENT;
  member->file.reset(host_.open_input(folder_, member->name.c_str(), true, &member->opened, &why));
  if (member->file.is_open()) {
    return MemberOpening::OPENED;
  }
  return why == NotOpened::ABSENT ? MemberOpening::MISSING : MemberOpening::FAILED;
}

MemberOpening MemberFolder::open_member(uint32_t n, Member* member) {
  // Without a listing's notes, the ICO, which wins, is tried first.
  const MemberKind first =
      LISTED_MEMBERS == 0 || names_.ico.get(n) ? MemberKind::ICO : MemberKind::PNG;
  const MemberKind order[] = {first, other_kind(first)};
  for (const MemberKind kind : order) {
    const MemberOpening opening = open_kind(n, kind, member);
    if (opening != MemberOpening::MISSING) {
      return opening;
    }
  }
  member->name = member_name(n, MemberKind::PNG);
  return MemberOpening::MISSING;
}

Refusal directory_entry_of(Member& member, Reader& reader, ICONDIRENTRY* entry, uint32_t* advance,
                           uint8_t* work_buffer, bool* warned) {
  const uint64_t length = member.opened.length;
  *warned = false;
  reader.seek(0);
  if (member.kind == MemberKind::PNG) {
    return png_entry_of(reader, length, entry, advance, work_buffer, warned);
  }
  return ico_entry_of(reader, length, entry, advance, work_buffer);
}

bool data_span_of(Member& member, Reader& reader, uint32_t* count) {
  const uint64_t length = member.opened.length;
  if (length > UINT32_MAX) {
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
