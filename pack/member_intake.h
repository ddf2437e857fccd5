// What gathr does with one member file of the icon folder in each pass: opens
// it by index, turns it into its directory entry and finds its image bytes.
#ifndef ICONTOOLS_PACK_MEMBER_INTAKE_H_
#define ICONTOOLS_PACK_MEMBER_INTAKE_H_

#include <stdint.h>

#include "common/bytes.h"
#include "common/console.h"
#include "common/file.h"
#include "common/host.h"
#include "common/ico.h"
#include "common/names.h"
#include "common/path.h"

// A member file, open for reading.
struct Member {
  explicit Member(Host& host) : file(host, NO_FILE) {}

  OpenFile file;
  uint64_t length = 0;  // as it was when opened
  MemberKind kind = MemberKind::ICO;
  MemberName name;  // the member's name, or the PNG name when none opened
};

// One bit for each member index an ICONDIR count can reach, all clear at
// first.
class MemberBits {
 public:
  static constexpr uint32_t INDICES = 65536;

  // Clears every bit, for the cost of the bits set since the last clear.
  void clear() {
    fill_bytes(bits_, 0, (touched_ + 7) / 8);
    touched_ = 0;
  }
  bool get(uint32_t n) const { return (bits_[n / 8] >> (n % 8)) & 1; }
  void set(uint32_t n, bool value) {
    const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    bits_[n / 8] = static_cast<uint8_t>(value ? bits_[n / 8] | mask : bits_[n / 8] & ~mask);
    touched_ = n >= touched_ ? n + 1 : touched_;
  }

 private:
  uint8_t bits_[INDICES / 8] = {};
  uint32_t touched_ = 0;  // bits from here on are all clear
};

// What gathr knows of each member, two bits each, so that it opens each
// member twice in all: its kind (first a guess from the folder's listing,
// then the kind it was opened as while counting) and whether describing it
// drew the 256x256 warning.
class MemberNotes {
 public:
  // Forgets everything: every member an ICO that drew no warning.
  void clear();
  // Guesses each member's kind from the names in folder, where host lists
  // folders: ICON<n>.PNG with no ICON<n>.ICO beside it is a PNG. Names
  // count in letters of either case, as a folder that compares them so
  // finds them.
  void guess_kinds(Host& host, HostFolder folder);
  // Notes member n as of kind, warned or not.
  void note(uint32_t n, MemberKind kind, bool warned);
  MemberKind kind(uint32_t n) const { return png_.get(n) ? MemberKind::PNG : MemberKind::ICO; }
  bool warned(uint32_t n) const { return warned_.get(n); }

 private:
  // Takes one listed name into the guess.
  static void take_listed(void* notes, const char* name);

  MemberBits png_;
  MemberBits warned_;  // while listing: which ICON<n>.ICO names were seen
};

// Why a member cannot be packed.
enum class Refusal {
  NONE,
  TOO_SMALL,       // "ICON<n>.<kind> is way too small!"
  NOT_PNG,         // "ICON<n>.PNG is not a PNG file!"
  NOT_SINGLE_ICO,  // "ICON<n>.ICO is not vaild single ICO file!"
  TOO_LARGE,       // "Icon data too large for an ICO file.": its length, or
                   // where it ends, does not fit in 32 bits
};

// Writes the message of refusal for the member named name.
void print_refusal(Refusal refusal, const MemberName& name, Console& out);

// How opening a member went.
enum class MemberOpening {
  OPENED,
  MISSING,  // neither name is a file: the count ends there
  FAILED,   // a member is there but could not be opened
};

// Writes the message of a member that is there but could not be opened.
void print_open_failure(const MemberName& name, Console& out);

// The icon folder whose members are taken in.
class MemberFolder {
 public:
  MemberFolder(Host& host, HostFolder folder) : host_(host), folder_(folder) {}

  // The folder, held open.
  HostFolder id() const { return folder_; }

  // Opens member n as of kind first, then as of the other kind. Only an
  // absent name is passed over: a member that is there but cannot be
  // opened is a failure, whatever the other name holds. Leaves in
  // member->name the name opened, the PNG name when none is there, or the
  // name that failed.
  MemberOpening open_member(uint32_t n, MemberKind first, Member* member);

 private:
  // Opens member n of kind only.
  MemberOpening open_kind(uint32_t n, MemberKind kind, Member* member);

  Host& host_;
  const HostFolder folder_;
};

// Builds member n's directory entry (all but the image offset) in entry and
// stores in advance how many image bytes it adds to the output, reading the
// member through reader (which work_buffer serves as scratch). Returns the
// refusal, and in warned whether the member draws the 256x256 warning (a
// PNG that does can still be refused as too large for the format).
Refusal directory_entry_of(Member& member, Reader& reader, ICONDIRENTRY* entry, uint32_t* advance,
                           uint8_t* work_buffer, bool* warned);

// Writes the 256x256 warning for the member named name.
void print_warning(const MemberName& name, Console& out);

// Positions reader at member's first image byte and stores in count how many
// bytes to copy from there: a PNG member whole, an ICO member's declared
// image length from byte 22. Returns false when the count cannot be read or
// an ICO member's length no longer matches its declared image length.
bool data_span_of(Member& member, Reader& reader, uint32_t* count);

#endif  // ICONTOOLS_PACK_MEMBER_INTAKE_H_
