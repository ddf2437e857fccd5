/*
 * Turns events into bytes and back. Each record is four numbers and then three texts, with no
 * separator or marker, so write_event and read_events must keep the same field order. The reader
 * starts each record where the one before it ended.
 */
#include "tests/crash/crash_log.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

void put_number(std::string* out, uint64_t value) {
  // Lowest byte first, whatever the machine's own order: 258 is written as 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) {
    out->push_back(static_cast<char>(value >> (8 * i)));
  }
}

void put_text(std::string* out, const std::string& text) {
  put_number(out, text.size());
  out->append(text);
}

// Reads what write_event wrote, from the text at *at on.
class Fields {
 public:
  Fields(const std::string& text, size_t at) : text_(text), at_(at) {}
  bool number(uint64_t* value) {
    if (text_.size() - at_ < 8) {
      return false;
    }
    *value = 0;
    for (int i = 0; i < 8; ++i) {
      *value |= static_cast<uint64_t>(static_cast<unsigned char>(text_[at_ + i])) << (8 * i);
    }
    at_ += 8;
    return true;
  }
  bool text(std::string* value) {
    uint64_t size = 0;
    // The size is compared with what is left, not added to at_, as a huge size from a damaged file
    // could overflow the sum.
    if (!number(&size) || text_.size() - at_ < size) {
      return false;
    }
    value->assign(text_, at_, size);
    at_ += size;
    return true;
  }
  size_t at() const { return at_; }

 private:
  const std::string& text_;
  size_t at_;
};

}  // namespace

bool write_event(std::FILE* out, const Event& event) {
  std::string record;
  put_number(&record, static_cast<uint64_t>(event.kind));
  put_number(&record, event.lasting ? 1 : 0);
  put_number(&record, event.file);
  put_number(&record, event.offset);
  put_text(&record, event.path);
  put_text(&record, event.path2);
  put_text(&record, event.data);
  // Flushed after each event, so that a process ending abruptly later does not lose it in the
  // stdio buffer.
  return std::fwrite(record.data(), 1, record.size(), out) == record.size() &&
         std::fflush(out) == 0;
}

bool read_events(const std::string& path, std::vector<Event>* events) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  // An empty file gives no events and succeeds.
  while (at < text.size()) {
    Fields fields(text, at);
    Event event;
    uint64_t kind = 0;
    uint64_t lasting = 0;
    // The kind is checked as a number before it is cast to the enum.
    if (!fields.number(&kind) || kind > static_cast<uint64_t>(Event::Kind::SYNC_ALL) ||
        !fields.number(&lasting) || !fields.number(&event.file) || !fields.number(&event.offset) ||
        !fields.text(&event.path) || !fields.text(&event.path2) || !fields.text(&event.data)) {
      // Events read before the bad record stay in the caller's vector.
      return false;
    }
    event.kind = static_cast<Event::Kind>(kind);
    event.lasting = lasting != 0;
    events->push_back(event);
    at = fields.at();
  }
  return true;
}
