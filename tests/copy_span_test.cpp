#include "core/copy_span.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/memory/memory_host.h"

namespace {

std::string pattern(size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += static_cast<char>(i * 31 + i / 256);
  }
  return out;
}

class CopySpanTest : public ::testing::Test {
 protected:
  // Copies n bytes of source, from byte start on, into a new file and
  // returns the outcome; copied holds what reached the file.
  // With fault_at, that host call of the copy (counted from 1) fails.
  CopyOutcome copy(const std::string& source, uint64_t start, uint32_t n, uint64_t fault_at = 0) {
    host_.write_file("in", source);
    host_.write_file("out", "");
    host_.remove(START_FOLDER, "out");
    NotOpened why;
    OpenFile input(host_, host_.open_input(START_FOLDER, "in", false, &stamp_, &why));
    Creation created;
    OpenFile output(host_, host_.create_new(START_FOLDER, "out", &created, false));
    EXPECT_TRUE(input.is_open() && output.is_open());
    Reader reader(input, in_buffer_, sizeof in_buffer_);
    Writer writer(output, out_buffer_, sizeof out_buffer_);
    reader.seek(start);
    host_.start_run();
    host_.set_fault(fault_at, MemoryHost::Fault::FAIL);
    const CopyOutcome outcome = copy_span(reader, writer, n, work_buffer_);
    host_.set_fault(0, MemoryHost::Fault::FAIL);
    writer.flush();
    copied = host_.read_file("out");
    return outcome;
  }

  MemoryHost host_;
  FileStamp stamp_;
  uint8_t work_buffer_[COPY_CHUNK];
  uint8_t in_buffer_[4096];
  uint8_t out_buffer_[700];
  std::string copied;
};

TEST_F(CopySpanTest, CopiesExactlyNBytesFromThePosition) {
  const std::string source = pattern(3000);
  for (uint32_t n : {1u, 511u, 512u, 513u, 1300u, 2900u}) {
    EXPECT_EQ(copy(source, 100, n), CopyOutcome::OK) << n;
    EXPECT_EQ(copied, source.substr(100, n)) << n;
  }
}

TEST_F(CopySpanTest, ZeroBytesIsOkAndWritesNothing) {
  EXPECT_EQ(copy(pattern(10), 0, 0), CopyOutcome::OK);
  EXPECT_EQ(copied, "");
  EXPECT_EQ(copy("", 0, 0), CopyOutcome::OK);
}

TEST_F(CopySpanTest, SourceEndingEarlyFailsAfterWritingWhatItRead) {
  const std::string source = pattern(1700);
  EXPECT_EQ(copy(source, 0, 4000), CopyOutcome::READER_FAILED);
  EXPECT_EQ(copied, source);
  EXPECT_EQ(copy(source, 1700, 1), CopyOutcome::READER_FAILED);
  EXPECT_EQ(copied, "");
}

TEST_F(CopySpanTest, ShortReadsAndWritesAreNoFailure) {
  host_.set_always_short(true);
  const std::string source = pattern(5000);
  EXPECT_EQ(copy(source, 3, 4990), CopyOutcome::OK);
  EXPECT_EQ(copied, source.substr(3, 4990));
}

TEST_F(CopySpanTest, FailedReadOrWrite) {
  // The first host call fills the reader's buffer with the whole source; the
  // second empties the writer's, once 700 bytes have come.
  const std::string source = pattern(3000);
  EXPECT_EQ(copy(source, 0, 3000, 1), CopyOutcome::READER_FAILED);
  EXPECT_EQ(copy(source, 0, 3000, 2), CopyOutcome::WRITER_FAILED);
  EXPECT_EQ(copy(source, 0, 3000, 5), CopyOutcome::WRITER_FAILED);  // the fourth flush
  EXPECT_EQ(copy(source, 0, 3000, 6), CopyOutcome::OK);             // no more host calls
}

}  // namespace
