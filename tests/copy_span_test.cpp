#include "common/copy_span.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/scratch.h"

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
  CopyOutcome copy(const std::string& source, uint64_t start, uint32_t n) {
    scratch_.write("in", source);
    File input = File::open_input(scratch_.path("in"));
    File output = File::create_output(scratch_.path("out"));
    EXPECT_TRUE(input.is_open() && output.is_open());
    EXPECT_TRUE(input.seek(start));
    const CopyOutcome outcome = copy_span(input, output, n, work_buffer_);
    EXPECT_TRUE(output.close());
    copied = read_file(scratch_.path("out"));
    return outcome;
  }

  Scratch scratch_;
  uint8_t work_buffer_[COPY_CHUNK];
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

TEST_F(CopySpanTest, WriterFailure) {
  scratch_.write("in", pattern(600));
  scratch_.write("readonly", "");
  File input = File::open_input(scratch_.path("in"));
  // A stream opened for reading takes no writes.
  File output(std::fopen(scratch_.path("readonly").c_str(), "rb"));
  ASSERT_TRUE(input.is_open() && output.is_open());
  EXPECT_EQ(copy_span(input, output, 600, work_buffer_), CopyOutcome::WRITER_FAILED);
}

}  // namespace
