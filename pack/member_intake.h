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

// The number of members the count pass takes notes of, two bits each, so
// that gathr need not open them again to describe them or to find their
// names. The build sets it: all 65536 where memory allows, none on DOS,
// whose memory never grows with the member count.
#ifndef ICONTOOLS_NOTED_MEMBERS
#error "the build sets ICONTOOLS_NOTED_MEMBERS for its host"
#endif
constexpr uint32_t NOTED_MEMBERS = ICONTOOLS_NOTED_MEMBERS;

// One bit for each of the first NOTED_MEMBERS members, all clear at first.
class MemberBits {
 public:
  void clear() { fill_bytes(bits_, 0, sizeof bits_); }
  bool get(uint32_t n) const { return (bits_[n / 8] >> (n % 8)) & 1; }
  void set(uint32_t n, bool value) {
    const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    bits_[n / 8] = static_cast<uint8_t>(value ? bits_[n / 8] | mask : bits_[n / 8] & ~mask);
  }

 private:
  uint8_t bits_[NOTED_MEMBERS > 0 ? (NOTED_MEMBERS + 7) / 8 : 1] = {};
};

// What the count pass learned of the first members, up to NOTED_MEMBERS of
// them: each one's kind, and whether it drew the 256x256 warning.
class MemberNotes {
 public:
  // Whether notes can be taken at all on this host.
  static constexpr bool KEPT = NOTED_MEMBERS > 0;

  // Forgets every note.
  void clear() { known_ = 0; }
  // Notes member n, the next after those noted, as of kind, warned or not.
  void note(uint32_t n, MemberKind kind, bool warned);
  // Returns whether member n is noted, storing its kind in kind.
  bool recall(uint32_t n, MemberKind* kind) const;
  // Returns whether member n is noted as warned.
  bool warned(uint32_t n) const;

 private:
  MemberBits png_;
  MemberBits warned_;
  uint32_t known_ = 0;  // members 0 to known_ - 1 are noted
};

// Which member names the icon folder held when it was listed, for the first
// NOTED_MEMBERS indices: counting then opens only names that exist, rather
// than trying ICON<n>.ICO first for every PNG member. It knows nothing where
// the host does not list folders.
class MemberPresence {
 public:
  // Forgets every name; knows nothing until listed.
  void clear();
  // Takes one name of the folder's entries.
  void add(const char* name);
  // Marks the listing as complete: from now on, a name not added is absent.
  void mark_listed() { listed_ = true; }
  // Returns whether it knows if member n of kind exists; stores the answer
  // in exists.
  bool knows(uint32_t n, MemberKind kind, bool* exists) const;

 private:
  MemberBits ico_;
  MemberBits png_;
  bool listed_ = false;
};

// Why a member cannot be packed.
enum class Refusal {
  NONE,
  TOO_SMALL,       // "ICON<n>.<kind> is way too small!"
  NOT_PNG,         // "ICON<n>.PNG is not a PNG file!"
  NOT_SINGLE_ICO,  // "ICON<n>.ICO is not vaild single ICO file!"
  TOO_LARGE,       // "Icon data too large for an ICO file."
};

// The refusal of images whose lengths or offsets do not fit in 32 bits.
extern const char TOO_LARGE_FOR_ICO[];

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

  // Opens member n, ICON<n>.ICO before ICON<n>.PNG, or, when notes holds
  // n's kind, that one first; a name that presence knows is absent is not
  // tried. Only an absent name is passed over: a member that is there but
  // cannot be opened is a failure, whatever the other name holds. Leaves in
  // member->name the name opened, the PNG name when none is there, or the
  // name that failed.
  MemberOpening open_member(uint32_t n, Member* member, const MemberNotes* notes = nullptr,
                            const MemberPresence* presence = nullptr);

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
