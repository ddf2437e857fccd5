// Reading and writing through the core's buffers: every byte where it
// belongs, whatever the host's reads and writes return.
#include "core/file.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/memory/memory_host.h"

namespace {

// The stamp and the refusal reason are dropped, so a test that needs either must call open_input
// itself. The caller owns the returned handle; the tests give it to an OpenFile, which closes it.
HostFile open_file(MemoryHost& host, const char* path) {
  FileStamp stamp;
  NotOpened why;
  return host.open_input(START_FOLDER, path, false, &stamp, &why);
}

std::string pattern(size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // The cast keeps the low byte, so i * 7 alone would repeat every 256 bytes. The i / 251 term
    // shifts later blocks: index 0 gives 0, index 256 gives 1793, which is 1. Data taken from the
    // wrong block therefore shows up.
    out += static_cast<char>(i * 7 + i / 251);
  }
  return out;
}

TEST(Reader, ReadsAnyRangeWhateverTheBuffer) {
  const std::string data = pattern(20000);
  for (const bool always_short : {false, true}) {
    MemoryHost host;
    host.set_always_short(always_short);
    host.write_file("f", data);
    OpenFile file(host, open_file(host, "f"));
    uint8_t buffer[1000];
    Reader reader(file, buffer, sizeof buffer);
    const struct {
      uint64_t at;
      size_t size;
    } reads[] = {{0, 16}, {6, 16}, {990, 30}, {5000, 4000}, {4990, 20}, {19990, 100}, {3, 1}};
    // The reads share one Reader, so what an earlier one left in the buffer must not leak into the
    // next. They overlap, cross byte 1000, exceed the buffer fourfold, step backwards and run past
    // the end.
    for (const auto& r : reads) {
      std::string got(r.size, '\0');
      reader.seek(r.at);
      // At 19990 only 10 of the 100 bytes asked for exist, so 10 is the right count and not a
      // failure.
      const size_t expected = std::min<size_t>(r.size, data.size() - r.at);
      ASSERT_EQ(reader.read(got.data(), r.size), expected) << r.at;
      EXPECT_EQ(got.substr(0, expected), data.substr(r.at, expected)) << r.at;
      EXPECT_EQ(reader.position(), r.at + expected);
    }
    EXPECT_FALSE(reader.failed());
  }
}

TEST(Reader, ReadsInBuffersWhenGoingFrontToBack) {
  MemoryHost host;
  host.write_file("f", pattern(1 << 20));
  OpenFile file(host, open_file(host, "f"));
  uint8_t buffer[65536];
  Reader reader(file, buffer, sizeof buffer);
  host.start_run();
  uint8_t block[512];
  while (reader.read(block, sizeof block) > 0) {
  }
  // 4, 8, 16, 32 KiB, then whole buffers, and the read that finds the end.
  EXPECT_EQ(host.operations(), 4u + (1 << 20) / 65536 + 1);
}

TEST(Reader, ReportsAFailedRead) {
  MemoryHost host;
  host.write_file("f", pattern(100));
  OpenFile file(host, open_file(host, "f"));
  uint8_t buffer[64];
  Reader reader(file, buffer, sizeof buffer);
  host.start_run();
  host.set_fault(1, MemoryHost::Fault::FAIL);
  uint8_t out[10];
  EXPECT_EQ(reader.read(out, sizeof out), 0u);
  // A count of 0 also marks the end of the file, so only failed() tells the two apart.
  EXPECT_TRUE(reader.failed());
}

TEST(Writer, WritesFrontToBackFromItsStart) {
  const std::string data = pattern(10000);
  for (const bool always_short : {false, true}) {
    MemoryHost host;
    host.set_always_short(always_short);
    host.write_file("f", "head");
    Creation created;
    OpenFile file(host, host.create_new(START_FOLDER, "g", &created, false));
    uint8_t buffer[777];
    Writer writer(file, buffer, sizeof buffer, 4);
    for (size_t at = 0; at < data.size(); at += 1000) {
      ASSERT_EQ(writer.write(data.data() + at, 1000), 1000u);
    }
    // The position is an offset in the file, so it includes the 4 bytes skipped at the start.
    EXPECT_EQ(writer.position(), 10004u);
    // The tail may still be in the buffer, so the flush must come before the file is read back.
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(host.read_file("g"), std::string(4, '\0') + data);
  }
}

TEST(Writer, FailsForGoodAfterAFailedWrite) {
  MemoryHost host;
  Creation created;
  OpenFile file(host, host.create_new(START_FOLDER, "g", &created, false));
  uint8_t buffer[100];
  Writer writer(file, buffer, sizeof buffer);
  host.start_run();
  host.set_fault(1, MemoryHost::Fault::FAIL);
  const std::string data = pattern(150);
  // The count is of bytes taken into the buffer, not bytes stored: 100 fit before the failing
  // write to the host.
  EXPECT_EQ(writer.write(data.data(), 150), 100u);
  EXPECT_EQ(writer.write(data.data(), 10), 0u);
  EXPECT_FALSE(writer.flush());
}

TEST(OpenFile, ClosesOnceAtTheEndOfItsScope) {
  MemoryHost host;
  host.write_file("f", "x");
  {
    OpenFile file(host, open_file(host, "f"));
    EXPECT_EQ(host.open_files(), 1u);
    EXPECT_TRUE(file.close());
    // Closing again succeeds and leaves the host's count alone.
    EXPECT_TRUE(file.close());
    EXPECT_EQ(host.open_files(), 0u);
    // A closed OpenFile can take a new handle, which the end of the scope then closes.
    file.reset(open_file(host, "f"));
    EXPECT_EQ(host.open_files(), 1u);
  }
  EXPECT_EQ(host.open_files(), 0u);
}

}  // namespace
