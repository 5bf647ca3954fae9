// Tests of the writers' output through the writers that switch FILEs (LAS, BIN,
// QFIT, text): replaceFile hands later output to the new FILE and says so, also
// when the old FILE fails to close; who closes the new FILE afterwards; the LAS
// and BIN writers take only a FILE that continues their output; the rule every
// owned FILE is closed by.
#include "morrowtide/las/las_writer_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "morrowtide/las/las_writer_bin.h"
#include "morrowtide/las/las_writer_las.h"
#include "morrowtide/las/las_writer_qfit.h"
#include "morrowtide/las/las_writer_txt.h"
#include "tests/las/failing_byte_stream.h"
#include "tests/las/side_writer_test_support.h"

namespace {

using side_writer_test::Bytes;
using side_writer_test::LE;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// One kind of writer behind the calls the tests make.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<LASwriter>()> make;
  std::function<bool(LASwriter&, const char*, const LASheader&)> open_file;
  std::function<bool(LASwriter&, FILE*, const LASheader&)> open_stdio;
  std::function<bool(LASwriter&, FILE*)> replace_file;
  const char* close_line;  // the old FILE failed to close
  std::string point;       // what the tests' point becomes in the output
  bool continuing_only;    // replaceFile takes only a FILE that continues the output
};

template <class W>
W& as(LASwriter& w) {
  return static_cast<W&>(w);
}

std::string text(const LE& bytes) { return std::string(bytes.b.begin(), bytes.b.end()); }

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"LAS", [] { return std::make_unique<LASwriterLAS>(); },
       [](LASwriter& w, const char* name, const LASheader& h) {
         return as<LASwriterLAS>(w).openFile(name, &h, 0, 2, -1, 4096);
       },
       [](LASwriter& w, FILE* f, const LASheader& h) {
         return as<LASwriterLAS>(w).openStdio(f, &h, 0, 2, -1);
       },
       [](LASwriter& w, FILE* f) { return as<LASwriterLAS>(w).replaceFile(f); },
       "ERROR: closing output '/dev/full'\n",
       text(LE().i32(11).i32(22).i32(33).u16(0).u8(9).u8(0).u8(0).u8(0).u16(0).f64(4.5)), true},
      {"BIN", [] { return std::make_unique<LASwriterBIN>(); },
       [](LASwriter& w, const char* name, const LASheader& h) {
         return as<LASwriterBIN>(w).openFile(name, &h, "ts8", 4096);
       },
       [](LASwriter& w, FILE* f, const LASheader& h) {
         return as<LASwriterBIN>(w).openStdio(f, &h, "ts8");
       },
       [](LASwriter& w, FILE* f) { return as<LASwriterBIN>(w).replaceFile(f); },
       "ERROR: cannot close the BIN output\n",
       text(LE().u8(0).u8(0).u16(0).i32(11).i32(22).i32(33).u32(22500)), true},
      {"QFIT", [] { return std::make_unique<LASwriterQFIT>(); },
       [](LASwriter& w, const char* name, const LASheader& h) {
         return as<LASwriterQFIT>(w).openFile(name, &h, 40, 4096);
       },
       [](LASwriter& w, FILE* f, const LASheader& h) {
         return as<LASwriterQFIT>(w).openStdio(f, &h, 40);
       },
       [](LASwriter& w, FILE* f) { return as<LASwriterQFIT>(w).replaceFile(f); },
       "ERROR: cannot close the QFIT output\n",
       text(LE().i32(4500).i32(220000).i32(110000).i32(330).zeros(24)), false},
      {"text",
       [] {
         auto w = std::make_unique<LASwriterTXT>();
         w->setPts(true);  // so that open writes a line the full device refuses
         return w;
       },
       [](LASwriter& w, const char* name, const LASheader& h) {
         return as<LASwriterTXT>(w).openFile(name, &h, nullptr, nullptr);
       },
       [](LASwriter& w, FILE* f, const LASheader& h) {
         return as<LASwriterTXT>(w).open(f, &h, nullptr, nullptr);
       },
       [](LASwriter& w, FILE* f) { return as<LASwriterTXT>(w).replaceFile(f); },
       "ERROR: cannot close the text output\n", "0.11 0.22 0.33 4.500000\n", false},
  };
  return all;
}

// A LAS 1.2 header of point format 1 announcing one point, and that point.
void makeHeaderAndPoint(LASheader& h, LASpointRecord& p) {
  side_writer_test::makeHeader(h, 1);
  h.number_of_point_records = 1;
  side_writer_test::layOut(p, h);
  p.setX(11);
  p.setY(22);
  p.setZ(33);
  p.setGpsTime(4.5);
}

class LASwriterOutputTest : public side_writer_test::TempDir {};

// After an openFile whose FILE then failed to close (its buffered header bytes
// refused by the full device), replaceFile printed the close line and returned
// false although later output already went to the new FILE: a caller that took
// the FILE back closed it, and the writer's close closed it again.
TEST_F(LASwriterOutputTest, AFailedCloseOfTheOldFileStillHandsOverTheNewOne) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    LASheader h;
    LASpointRecord p;
    makeHeaderAndPoint(h, p);
    std::unique_ptr<LASwriter> w = kind.make();
    CaptureStderr();
    ASSERT_TRUE(kind.open_file(*w, "/dev/full", h));
    GetCapturedStderr();
    const std::string name = path(std::string(kind.name) + ".out");
    FILE* other = std::fopen(name.c_str(), "wb");
    ASSERT_NE(other, nullptr);
    CaptureStderr();
    EXPECT_TRUE(kind.replace_file(*w, other));
    EXPECT_EQ(GetCapturedStderr(), kind.close_line);
    EXPECT_TRUE(w->failed());
    // `other` is the writer's now: its close closes it (a FILE left open would
    // be reported as a leak by the sanitizer build).
    ASSERT_TRUE(w->writePoint(&p));
    CaptureStderr();
    w->close(false);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(side_writer_test::fileText(name), kind.point);
  }
}

// The rule every FILE a writer owns is closed by: an error indicator set before
// fails the close, though fclose itself has nothing left to fail on.
TEST_F(LASwriterOutputTest, CloseFileFailsOnAnErrorIndicatorSetBefore) {
  for (const bool error_set : {false, true}) {
    SCOPED_TRACE(error_set);
    FILE* f = std::fopen(path("closed.out").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (error_set) {
      EXPECT_EQ(std::fgetc(f), EOF);  // reading a FILE opened for writing sets it
      ASSERT_NE(std::ferror(f), 0);
    }
    EXPECT_EQ(morrowtide::closeFile(f), !error_set);
  }
}

TEST_F(LASwriterOutputTest, ACallersFileStaysTheCallersAfterAReplacement) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    LASheader h;
    LASpointRecord p;
    makeHeaderAndPoint(h, p);
    FILE* first = std::tmpfile();
    FILE* second = std::tmpfile();
    ASSERT_TRUE(first != nullptr && second != nullptr);
    std::unique_ptr<LASwriter> w = kind.make();
    CaptureStderr();
    ASSERT_TRUE(kind.open_stdio(*w, first, h));
    // For the LAS and BIN writers `second` goes on from where `first` stands.
    const std::string filler(kind.continuing_only ? static_cast<size_t>(std::ftell(first)) : 0,
                             'x');
    ASSERT_EQ(std::fwrite(filler.data(), 1, filler.size(), second), filler.size());
    EXPECT_TRUE(kind.replace_file(*w, second));
    ASSERT_TRUE(w->writePoint(&p));
    w->close(false);
    GetCapturedStderr();
    EXPECT_FALSE(w->failed());
    const std::string before = side_writer_test::readAll(first);
    const std::string after = side_writer_test::readAll(second);
    EXPECT_FALSE(before.empty());  // the header went to the first FILE
    EXPECT_EQ(after, filler + kind.point);
    // Both are still open: closing them here is no second close.
    EXPECT_EQ(std::fclose(first), 0);
    EXPECT_EQ(std::fclose(second), 0);
  }
}

TEST_F(LASwriterOutputTest, AReplacementThatCannotBeMadeLeavesTheFileTheCallers) {
  LASheader h;
  LASpointRecord p;
  makeHeaderAndPoint(h, p);
  FILE* spare = std::tmpfile();
  ASSERT_NE(spare, nullptr);
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<LASwriter> w = kind.make();
    CaptureStderr();
    EXPECT_FALSE(kind.replace_file(*w, spare));  // nothing open
    const std::string name = path(std::string(kind.name) + ".kept");
    ASSERT_TRUE(kind.open_file(*w, name.c_str(), h));
    EXPECT_FALSE(kind.replace_file(*w, nullptr));
    ASSERT_TRUE(w->writePoint(&p));
    w->close(false);
    GetCapturedStderr();
    EXPECT_FALSE(w->failed());
    // The writer's own file got everything.
    EXPECT_GT(side_writer_test::fileText(name).size(), kind.point.size());
  }
  // A stream that writes to no FILE has none to replace.
  Bytes las_bytes, bin_bytes, qfit_bytes;
  LASwriterLAS las;
  ASSERT_TRUE(las.open(new FailingByteStream(&las_bytes), &h, 0, 2, -1));
  LASwriterBIN bin;
  ASSERT_TRUE(bin.open(new FailingByteStream(&bin_bytes), &h, "ts8"));
  LASwriterQFIT qfit;
  ASSERT_TRUE(qfit.open(new FailingByteStream(&qfit_bytes), &h, 40));
  CaptureStderr();
  EXPECT_FALSE(las.replaceFile(spare));
  EXPECT_FALSE(bin.replaceFile(spare));
  EXPECT_FALSE(qfit.replaceFile(spare));
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR: the stream of this writer has no FILE to replace\n"
            "ERROR: the stream of this writer has no FILE to replace\n"
            "ERROR: the stream of this writer has no FILE to replace\n");
  EXPECT_EQ(std::ftell(spare), 0);
  EXPECT_EQ(std::fclose(spare), 0);
}

// The writers whose close patches bytes written before (the point count, the
// LAS header, the chunk table): raw and compressed LAS, and BIN.
struct Patching {
  const char* name;
  std::function<std::unique_ptr<LASwriter>()> make;
  std::function<bool(LASwriter&, FILE*, const LASheader&)> open_stdio;
  std::function<bool(LASwriter&, FILE*)> replace_file;
  int64_t position_after_nine;  // where the output stands after nine points
  int64_t held_after_nine;      // of it, what the writer still holds back
};

const std::vector<Patching>& patchingWriters() {
  const auto replace_las = [](LASwriter& w, FILE* f) { return as<LASwriterLAS>(w).replaceFile(f); };
  static const std::vector<Patching> all = {
      {"raw LAS", [] { return std::make_unique<LASwriterLAS>(); },
       [](LASwriter& w, FILE* f, const LASheader& h) {
         return as<LASwriterLAS>(w).openStdio(f, &h, 0, 2, -1);
       },
       replace_las, 227 + 9 * 28, 9 * 28},
      // The header, the compressor's record (54 + 46 bytes), the chunk table's
      // pointer and the chunk's first record, raw; the coder holds the rest.
      {"compressed LAS", [] { return std::make_unique<LASwriterLAS>(); },
       [](LASwriter& w, FILE* f, const LASheader& h) {
         return as<LASwriterLAS>(w).openStdio(f, &h, 2, 2, -1);
       },
       replace_las, 227 + 54 + 46 + 8 + 28, 0},
      // The header and records of 16 bytes, each with its time word.
      {"BIN", [] { return std::make_unique<LASwriterBIN>(); },
       [](LASwriter& w, FILE* f, const LASheader& h) {
         return as<LASwriterBIN>(w).openStdio(f, &h, "ts8");
       },
       [](LASwriter& w, FILE* f) { return as<LASwriterBIN>(w).replaceFile(f); }, 56 + 9 * (16 + 4),
       0},
  };
  return all;
}

std::string refusalLine(int64_t file_position, int64_t output_position) {
  return "ERROR: the new FILE is at position " + std::to_string(file_position) +
         ", not where the output stands (" + std::to_string(output_position) + ")\n";
}

// Opens a writer of `kind` on `out` and writes twenty points, calling `after_nine`
// after the ninth; then updates the header from the inventory and closes, which
// prints nothing. Returns close's count.
int64_t writeTwentyPoints(const Patching& kind, FILE* out,
                          const std::function<void(LASwriter&)>& after_nine) {
  LASheader h;
  LASpointRecord p;
  makeHeaderAndPoint(h, p);
  std::unique_ptr<LASwriter> w = kind.make();
  EXPECT_TRUE(kind.open_stdio(*w, out, h));
  for (int i = 0; i < 20; i++) {
    if (i == 9) after_nine(*w);
    p.setX(11 + 7 * i);
    p.setY(22 - 5 * i);
    p.setGpsTime(4.5 + i);
    EXPECT_TRUE(w->writePoint(&p));
    w->updateInventory(&p);
  }
  CaptureStderr();
  EXPECT_TRUE(w->updateHeader(&h, true, false));
  const int64_t count = w->close(true);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(w->failed());
  return count;
}

// The run of twenty points into the file `name`, without a switch; `count` is
// close's result.
std::string plainRun(const Patching& kind, const std::string& name, int64_t& count) {
  FILE* out = std::fopen(name.c_str(), "w+b");
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return "";
  count = writeTwentyPoints(kind, out, [](LASwriter&) {});
  EXPECT_EQ(std::fclose(out), 0);
  return side_writer_test::fileText(name);
}

// The LAS and BIN writers took a FILE that does not continue their output and
// said true: the header patches, the count and the chunk table went to the new
// FILE at the old one's offsets, and the old file kept its count of 0.
TEST_F(LASwriterOutputTest, AFileElsewhereIsRefusedByTheWritersThatPatch) {
  struct Elsewhere {
    const char* name;
    long bytes;  // already in the FILE, which stands at its end; -1: a pipe, which has no position
  };
  const Elsewhere offers[] = {
      {"an empty new FILE", 0}, {"a FILE past the output", 1000}, {"a pipe", -1}};
  for (const Patching& kind : patchingWriters()) {
    SCOPED_TRACE(kind.name);
    int64_t plain_count = 0;
    const std::string plain = plainRun(kind, path("plain.out"), plain_count);
    for (const Elsewhere& offer : offers) {
      SCOPED_TRACE(offer.name);
      int pipe_ends[2] = {-1, -1};
      FILE* offered = nullptr;
      if (offer.bytes < 0) {
        ASSERT_EQ(pipe(pipe_ends), 0);
        offered = fdopen(pipe_ends[1], "wb");
      } else {
        offered = std::tmpfile();
        if (offered != nullptr) {
          for (long i = 0; i < offer.bytes; i++) ASSERT_EQ(std::fputc('x', offered), 'x');
        }
      }
      ASSERT_NE(offered, nullptr);
      const std::string name = path("refused.out");
      FILE* out = std::fopen(name.c_str(), "w+b");
      ASSERT_NE(out, nullptr);
      const int64_t count = writeTwentyPoints(kind, out, [&](LASwriter& w) {
        CaptureStderr();
        EXPECT_FALSE(kind.replace_file(w, offered));
        EXPECT_EQ(GetCapturedStderr(), refusalLine(offer.bytes, kind.position_after_nine));
        EXPECT_FALSE(w.failed());
      });
      EXPECT_EQ(std::fclose(out), 0);
      // The old file is the run without the call, patches and all.
      EXPECT_EQ(count, plain_count);
      EXPECT_EQ(side_writer_test::fileText(name), plain);
      // The offered FILE is untouched and still the caller's to close.
      EXPECT_EQ(ftello(offered), offer.bytes);
      if (offer.bytes >= 0) {
        EXPECT_EQ(side_writer_test::readAll(offered), std::string(offer.bytes, 'x'));
        EXPECT_EQ(std::fclose(offered), 0);
      } else {
        EXPECT_EQ(std::fclose(offered), 0);
        char byte;
        EXPECT_EQ(read(pipe_ends[0], &byte, 1), 0);  // nothing was written into the pipe
        EXPECT_EQ(close(pipe_ends[0]), 0);
      }
    }
  }
}

// The same file opened again at its end continues the output: the run writes
// what it writes without a switch. Raw records still held back at the call
// land in the old FILE first, so the call is refused once; after a flush the
// FILE's end is where the output stands.
TEST_F(LASwriterOutputTest, TheSameFileAtItsEndIsTakenByTheWritersThatPatch) {
  for (const Patching& kind : patchingWriters()) {
    SCOPED_TRACE(kind.name);
    int64_t plain_count = 0;
    const std::string plain = plainRun(kind, path("plain.out"), plain_count);
    const std::string name = path("switched.out");
    FILE* out = std::fopen(name.c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    FILE* again = nullptr;
    const int64_t count = writeTwentyPoints(kind, out, [&](LASwriter& w) {
      ASSERT_EQ(std::fflush(out), 0);
      again = std::fopen(name.c_str(), "r+b");
      ASSERT_NE(again, nullptr);
      ASSERT_EQ(std::fseek(again, 0, SEEK_END), 0);
      if (kind.held_after_nine > 0) {
        CaptureStderr();
        EXPECT_FALSE(kind.replace_file(w, again));
        EXPECT_EQ(GetCapturedStderr(), refusalLine(kind.position_after_nine - kind.held_after_nine,
                                                   kind.position_after_nine));
        ASSERT_EQ(std::fflush(out), 0);
        ASSERT_EQ(std::fseek(again, 0, SEEK_END), 0);
      }
      CaptureStderr();
      EXPECT_TRUE(kind.replace_file(w, again));
      EXPECT_EQ(GetCapturedStderr(), "");
    });
    EXPECT_EQ(std::fclose(out), 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::fclose(again), 0);  // a caller's FILE stays the caller's
    EXPECT_EQ(count, plain_count);
    EXPECT_EQ(side_writer_test::fileText(name), plain);
  }
}

}  // namespace
