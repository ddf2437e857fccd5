// What gathr does with the member files of the icon folder: counts them by
// their names, opens each once by index, turns it into its directory entry
// and finds its image bytes.
#ifndef ICONTOOLS_PACK_MEMBER_INTAKE_H_
#define ICONTOOLS_PACK_MEMBER_INTAKE_H_

#include <stdint.h>

#include "core/bytes.h"
#include "core/console.h"
#include "core/file.h"
#include "core/host.h"
#include "core/ico.h"
#include "core/names.h"
#include "core/path.h"

// A member file, open for reading.
struct Member {
  explicit Member(Host& host) : file(host, NO_FILE) {}

  OpenFile file;
  FileStamp opened;  // what it was when opened: its length is the length taken in
  MemberKind kind = MemberKind::ICO;
  MemberName name;  // the member's name, or the PNG name when none opened
};

// The number of member indices an ICONDIR count can reach.
constexpr uint32_t MEMBER_INDICES = 65536;

// One bit for each of the first INDICES member indices, all clear at first;
// a bit past them is clear and stays clear.
template <uint32_t INDICES>
class MemberBits {
 public:
  // Clears every bit, for the cost of the bits set since the last clear.
  void clear() {
    fill_bytes(bits_, 0, (touched_ + 7) / 8);
    touched_ = 0;
  }
  bool get(uint32_t n) const { return n < INDICES && ((bits_[n / 8] >> (n % 8)) & 1) != 0; }
  void set(uint32_t n, bool value) {
    if (n >= INDICES) {
      return;
    }
    const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    bits_[n / 8] = static_cast<uint8_t>(value ? bits_[n / 8] | mask : bits_[n / 8] & ~mask);
    touched_ = n >= touched_ ? n + 1 : touched_;
  }

 private:
  uint8_t bits_[INDICES == 0 ? 1 : INDICES / 8] = {};
  uint32_t touched_ = 0;  // bits from here on are all clear
};

// How many member indices a listing of the folder is noted for: every one,
// where the host lists folders; none where it looks names up one by one.
#ifndef ICONTOOLS_LISTED_MEMBERS
#error "the build sets ICONTOOLS_LISTED_MEMBERS for its host"
#endif
constexpr uint32_t LISTED_MEMBERS = ICONTOOLS_LISTED_MEMBERS;
static_assert(LISTED_MEMBERS == 0 || LISTED_MEMBERS == MEMBER_INDICES,
              "a listing is noted for every index or for none");

// What the count learned of each member's names, where the folder was
// listed: whether either kind is there, and whether an ICO is.
struct MemberNames {
  MemberBits<LISTED_MEMBERS> any;
  MemberBits<LISTED_MEMBERS> ico;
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
  MISSING,  // neither name is a file
  FAILED,   // a member is there but could not be opened
};

// Writes the message of a member that is there but could not be opened.
void print_open_failure(const MemberName& name, Console& out);

// The icon folder whose members are taken in.
class MemberFolder {
 public:
  MemberFolder(Host& host, HostFolder folder, MemberNames& names)
      : host_(host), folder_(folder), names_(names) {}

  // The folder, held open.
  HostFolder id() const { return folder_; }

  // Counts the members, ICON0 on, up to the first index with neither kind
  // or up to most, by their names alone: from one listing of the folder
  // where the host lists folders, else by a look at each name. A name that
  // cannot be looked at ends the count too, and unseen() then names it.
  // Returns the count; what it learned of each member's kind serves
  // open_member.
  uint32_t count(uint32_t most);
  // The name that could not be looked at where the count ended, or null.
  const MemberName* unseen() const { return unseen_ ? &unseen_name_ : nullptr; }

  // Opens member n, just counted, as of the kind the count found first,
  // then as of the other kind. Only an absent name is passed over: a member
  // that is there but cannot be opened is a failure, whatever the other
  // name holds. Leaves in member->name the name opened, the PNG name when
  // none is there, or the name that failed.
  MemberOpening open_member(uint32_t n, Member* member);

 private:
  // Takes one listed name into the count.
  static void take_listed(void* folder, const char* name, Listed what);
  // Returns whether a look finds a member at member n's name of kind;
  // notes a name it cannot look at.
  bool is_there(uint32_t n, MemberKind kind);
  // Opens member n of kind only.
  MemberOpening open_kind(uint32_t n, MemberKind kind, Member* member);

  Host& host_;
  const HostFolder folder_;
  MemberNames& names_;
  bool unseen_ = false;
  uint32_t unseen_index_ = 0;  // the lowest index of a name that could not be looked at
  MemberName unseen_name_;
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
