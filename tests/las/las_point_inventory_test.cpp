/*
 * Tests for LASpointInventory, which counts points by return number and tracks their integer X, Y,
 * Z box, then moves both to and from a LASheader. add reads each point's return number from the
 * legacy or the extended field, according to the record's format. initFromHeader turns the
 * header's real-valued box into integers by (value - offset) / scale, rounding halves away from
 * zero. It keeps the low 32 bits and gives 0 where no 64-bit integer exists. updateHeader writes
 * counts and box back, refusing or zeroing legacy counts that need more than 32 bits, and a
 * negative scale factor swaps which end of the box each conversion yields.
 */
#include "morrowtide/las/las_point_inventory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// 2^32, the first count that a uint32 legacy header field cannot hold.
constexpr int64_t k2to32 = int64_t{1} << 32;

// Expected integer box, listed as minimum then maximum for each axis, in the order expectBox
// checks them.
struct Box {
  int32_t min_X, max_X, min_Y, max_Y, min_Z, max_Z;
};

void expectBox(const LASpointInventory& inv, const Box& b) {
  EXPECT_EQ(inv.min_X, b.min_X);
  EXPECT_EQ(inv.max_X, b.max_X);
  EXPECT_EQ(inv.min_Y, b.min_Y);
  EXPECT_EQ(inv.max_Y, b.max_Y);
  EXPECT_EQ(inv.min_Z, b.min_Z);
  EXPECT_EQ(inv.max_Z, b.max_Z);
}

// A format 1 (legacy) point and a format 6 (LAS 1.4) point to count.
class LASpointInventoryAdd : public testing::Test {
 protected:
  // Format 1 records are set up with length 28 and format 6 with length 30; a failing ASSERT here
  // stops the test before any point is added.
  void SetUp() override {
    ASSERT_TRUE(legacy.initFromFormat(nullptr, 1, 28, nullptr));
    ASSERT_TRUE(las14.initFromFormat(nullptr, 6, 30, nullptr));
  }
  // Only the coordinates change, so every point added this way keeps the legacy record's initial
  // return number; the box test expects those points counted under return 1.
  void add(int32_t x, int32_t y, int32_t z) {
    legacy.setX(x), legacy.setY(y), legacy.setZ(z);
    inventory.add(&legacy);
  }
  LASpointRecord legacy, las14;
  LASpointInventory inventory;
};

TEST_F(LASpointInventoryAdd, StartsEmpty) {
  // A new inventory has first_point set, so the first add sets the box instead of comparing
  // against the zero box.
  EXPECT_TRUE(inventory.first_point);
  EXPECT_EQ(inventory.number_of_point_records, 0);
  expectBox(inventory, {0, 0, 0, 0, 0, 0});
  for (int64_t n : inventory.number_of_points_by_return) EXPECT_EQ(n, 0);
}

TEST_F(LASpointInventoryAdd, FirstPointSetsTheBoxOthersExtendIt) {
  add(5, -1, 100);
  EXPECT_FALSE(inventory.first_point);
  expectBox(inventory, {5, 5, -1, -1, 100, 100});  // zero extent
  add(3, -7, 100);
  // -2147483647 - 1 spells the int32 minimum, because the literal 2147483648 is not an int; the
  // box must reach both int32 ends.
  add(8, 4, -2147483647 - 1);
  add(8, -7, 2147483647);  // equal to current extremes on X and Y: no change
  expectBox(inventory, {3, 8, -7, 4, -2147483647 - 1, 2147483647});
  EXPECT_EQ(inventory.number_of_point_records, 4);
  EXPECT_EQ(inventory.number_of_points_by_return[1], 4);
}

TEST_F(LASpointInventoryAdd, AValueBelowTheMinimumNeverAlsoMovesTheMaximum) {
  // After a box taken from a header with minimum above maximum, a value below
  // the minimum becomes the minimum only (the maximum is tested only otherwise).
  inventory.first_point = false;
  inventory.min_X = 10, inventory.max_X = 0;
  // Trace: 5 < 10, so min_X becomes 5, while max_X stays 0 even though 5 > 0.
  add(5, 0, 0);
  EXPECT_EQ(inventory.min_X, 5);
  EXPECT_EQ(inventory.max_X, 0);
}

TEST_F(LASpointInventoryAdd, CountsByTheReturnNumberOfTheFormat) {
  // For format 6 the legacy return number 3 is ignored and the extended value 12 picks the slot;
  // the next add uses extended 0, so slot 0 also counts.
  las14.setReturnNumber(3);
  las14.setExtendedReturnNumber(12);
  inventory.add(&las14);
  las14.setExtendedReturnNumber(0);
  inventory.add(&las14);
  legacy.setReturnNumber(0);
  legacy.setExtendedReturnNumber(9);  // ignored for a legacy point
  inventory.add(&legacy);
  // Legacy returns 0 and then 7 fill slots 0 and 7, which gives slot 0 two points in total.
  legacy.setReturnNumber(7);
  inventory.add(&legacy);
  std::vector<int64_t> expected(16, 0);
  expected[12] = 1;
  expected[0] = 2;
  expected[7] = 1;
  EXPECT_EQ(std::vector<int64_t>(inventory.number_of_points_by_return,
                                 inventory.number_of_points_by_return + 16),
            expected);
  EXPECT_EQ(inventory.number_of_point_records, 4);
}

TEST(LASpointInventory, InitFromHeaderTakesCountsAndBox) {
  LASheader header;
  header.clean();
  // With the legacy total at 0, the 64-bit total 5000000000 is taken.
  header.number_of_point_records = 0;
  header.extended_number_of_point_records = 5000000000ull;
  // Legacy index 0 maps to inventory return 1 and extended index i to return i + 1, so return 1
  // gets 7 rather than 1.
  header.number_of_points_by_return[0] = 7;
  header.extended_number_of_points_by_return[0] = 1;  // legacy count wins
  header.extended_number_of_points_by_return[1] = 4000000000ull;
  header.extended_number_of_points_by_return[14] = 15;
  header.x_scale_factor = 0.5, header.y_scale_factor = 0.5, header.z_scale_factor = 1.0;
  header.x_offset = 0.0, header.y_offset = 10.0, header.z_offset = 0.0;
  header.max_x = 1.25, header.min_x = -1.25;       // 2.5 and -2.5: halves away from zero
  header.max_y = 11.0, header.min_y = 9.74;        // 2, -0.52
  // Trace for z: 3e9 as an int64 minus 2^32 is -1294967296, and -2147483649 plus 2^32 is
  // 2147483647, so min_Z ends above max_Z.
  header.max_z = 3e9, header.min_z = -2147483649;  // low 32 bits of the 64-bit integer

  LASpointInventory inv;
  ASSERT_TRUE(inv.initFromHeader(&header));
  EXPECT_EQ(inv.number_of_point_records, 5000000000);
  std::vector<int64_t> expected(16, 0);
  expected[1] = 7;
  expected[2] = 4000000000;
  expected[15] = 15;
  EXPECT_EQ(
      std::vector<int64_t>(inv.number_of_points_by_return, inv.number_of_points_by_return + 16),
      expected);
  expectBox(inv, {-3, 3, -1, 2, 2147483647, -1294967296});
  EXPECT_FALSE(inv.first_point);
  // A null header is refused with false.
  EXPECT_FALSE(inv.initFromHeader(nullptr));
}

TEST(LASpointInventory, InitFromHeaderTurnsUnrepresentableExtremesIntoZero) {
  // A zero scale or a non-finite or huge bound made the conversion to a 64-bit
  // integer undefined.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double scale, value;
  };
  // Each case gives an unrepresentable quotient: 5 / 0 is infinite, NaN and the infinities pass
  // through, 2^63 is one past the largest int64, and 1e300 / 1e-10 overflows the double to
  // infinity.
  const Case cases[] = {
      {"zero scale", 0.0, 5.0},      {"nan", 1.0, std::nan("")},           {"infinity", 1.0, inf},
      {"minus infinity", 1.0, -inf}, {"2^63", 1.0, 9223372036854775808.0}, {"1e300", 1e-10, 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASheader header;
    header.clean();
    header.x_scale_factor = c.scale;
    header.max_x = c.value;
    header.min_x = c.value;
    // With the y scale that clean() leaves, 1.0 becomes 100, which shows the other axes still
    // convert while X falls back to 0.
    header.max_y = 1.0;
    LASpointInventory inv;
    // The preset 99 shows that the zero is written, not left over.
    inv.max_X = inv.min_X = 99;
    ASSERT_TRUE(inv.initFromHeader(&header));
    EXPECT_EQ(inv.max_X, 0);
    EXPECT_EQ(inv.min_X, 0);
    EXPECT_EQ(inv.max_Y, 100);
  }
  // Just inside the 64-bit range the low 32 bits are kept.
  LASheader header;
  header.clean();
  header.x_scale_factor = 1.0;
  header.max_x = 9223372036854774784.0;  // 2^63 - 1024
  LASpointInventory inv;
  ASSERT_TRUE(inv.initFromHeader(&header));
  // 2^63 - 1024 is exactly representable and converts to 0x7FFFFFFFFFFFFC00, whose low 32 bits
  // read as int32 are -1024.
  EXPECT_EQ(inv.max_X, -1024);
}

// A LAS 1.2 header with scale 0.01 and offsets 1000, 2000, 0.
class LASpointInventoryUpdate : public testing::Test {
 protected:
  void SetUp() override {
    header.clean();
    header.x_offset = 1000.0, header.y_offset = 2000.0;
    // Counts by return need not sum to the total; returns 6 and 15 reach only the extended array,
    // since the legacy fields hold returns 1 to 5.
    inv.number_of_point_records = 6;
    inv.number_of_points_by_return[1] = 3;
    inv.number_of_points_by_return[2] = 2;
    inv.number_of_points_by_return[6] = 1;
    inv.number_of_points_by_return[15] = 9;
    inv.min_X = -100, inv.max_X = 250;
    inv.min_Y = 1, inv.max_Y = 2;
    inv.min_Z = -5, inv.max_Z = 5;
  }
  LASheader header;
  LASpointInventory inv;
};

TEST_F(LASpointInventoryUpdate, WritesCountsAndBox) {
  ASSERT_TRUE(inv.updateHeader(&header));
  EXPECT_EQ(header.number_of_point_records, 6u);
  EXPECT_EQ(std::vector<uint32_t>(header.number_of_points_by_return,
                                  header.number_of_points_by_return + 5),
            (std::vector<uint32_t>{3, 2, 0, 0, 0}));
  // The extended total is written even for a version 1.2 header.
  EXPECT_EQ(header.extended_number_of_point_records, 6u);
  std::vector<uint64_t> extended(15, 0);
  extended[0] = 3, extended[1] = 2, extended[5] = 1, extended[14] = 9;
  EXPECT_EQ(std::vector<uint64_t>(header.extended_number_of_points_by_return,
                                  header.extended_number_of_points_by_return + 15),
            extended);
  // The expected value uses the same expression, so exact floating-point equality holds.
  EXPECT_EQ(header.max_x, 0.01 * 250 + 1000.0);
  EXPECT_EQ(header.min_x, 0.01 * -100 + 1000.0);
  EXPECT_EQ(header.max_y, 0.01 * 2 + 2000.0);
  EXPECT_EQ(header.min_z, 0.01 * -5);
  EXPECT_FALSE(inv.updateHeader(nullptr));
}

TEST_F(LASpointInventoryUpdate, TooManyPointsForLegacyFields) {
  inv.number_of_point_records = k2to32;
  // The total is checked before anything is written, so the header keeps the zeros from clean(),
  // including the box.
  ASSERT_FALSE(inv.updateHeader(&header));  // LAS 1.2: refused, nothing stored
  EXPECT_EQ(header.number_of_point_records, 0u);
  EXPECT_EQ(header.extended_number_of_point_records, 0u);
  EXPECT_EQ(header.max_x, 0.0);

  // Minor version 4 accepts the count, storing 0 as the legacy total and the full count in the
  // 64-bit field.
  header.version_minor = 4;
  ASSERT_TRUE(inv.updateHeader(&header));
  EXPECT_EQ(header.number_of_point_records, 0u);
  EXPECT_EQ(header.extended_number_of_point_records, static_cast<uint64_t>(k2to32));

  LASheader h12;
  h12.clean();
  // A total of 2^32 - 1 still fits, so it and returns 1 and 2 are written before return 3's 2^32
  // fails; return 3 stays 0 and the box is never written.
  inv.number_of_point_records = k2to32 - 1;
  inv.number_of_points_by_return[3] = k2to32;
  ASSERT_FALSE(inv.updateHeader(&h12));  // stops at return 3
  EXPECT_EQ(h12.number_of_point_records, 4294967295u);
  EXPECT_EQ(
      std::vector<uint32_t>(h12.number_of_points_by_return, h12.number_of_points_by_return + 5),
      (std::vector<uint32_t>{3, 2, 0, 0, 0}));
  EXPECT_EQ(h12.max_x, 0.0);
}

// A LAS 1.4 header past 2^32 - 1 points got legacy count 0 but legacy counts by
// return that said billions; all five are 0 now.
TEST_F(LASpointInventoryUpdate, Las14PastTheLegacyLimitZeroesEveryLegacyCount) {
  struct Case {
    const char* name;
    int64_t count;
    int64_t return_1;  // returns 2 to 5 count 1024 each
    uint32_t legacy_count;
    std::vector<uint32_t> legacy_by_return;
  };
  // In the first case returns 1 to 5 sum to 2^32 - 1 and every legacy field is filled. In the
  // others, return 1 alone still fits in 32 bits, yet every legacy count becomes 0 because the
  // total does not. The fixture's returns 6 and 15 stay set and reach only the extended array.
  const std::vector<Case> cases = {
      {"2^32 - 1", k2to32 - 1, k2to32 - 4097, 4294967295u, {4294963199u, 1024, 1024, 1024, 1024}},
      {"2^32", k2to32, k2to32 - 4096, 0, {0, 0, 0, 0, 0}},
      {"2^32 + 10", k2to32 + 10, k2to32 - 4086, 0, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASheader h14;
    h14.clean();
    h14.version_minor = 4;
    inv.number_of_point_records = c.count;
    inv.number_of_points_by_return[1] = c.return_1;
    for (int r = 2; r <= 5; r++) inv.number_of_points_by_return[r] = 1024;
    ASSERT_TRUE(inv.updateHeader(&h14));
    EXPECT_EQ(h14.number_of_point_records, c.legacy_count);
    EXPECT_EQ(
        std::vector<uint32_t>(h14.number_of_points_by_return, h14.number_of_points_by_return + 5),
        c.legacy_by_return);
    EXPECT_EQ(h14.extended_number_of_point_records, static_cast<uint64_t>(c.count));
    EXPECT_EQ(h14.extended_number_of_points_by_return[0], static_cast<uint64_t>(c.return_1));
    EXPECT_EQ(h14.extended_number_of_points_by_return[4], 1024u);
  }
}

// A negative scale factor turned the box around: x scale -0.01 with X from -100
// to 100 gave max_x -1 and min_x 1, and initFromHeader took max_X from max_x.
TEST(LASpointInventory, BoxWithANegativeScaleFactorOnEachAxis) {
  struct Case {
    const char* name;
    double x_scale, y_scale, z_scale;
    // The initializers give max_x, min_x, max_y, min_y, max_z, min_z in turn.
    morrowtide::LASboundingBox box;
  };
  // X -100 to 250, Y -8 to 24, Z 3 to 7; offsets 0, 20, 30.
  const Case cases[] = {
      {"x, the issue's scale", -0.01, 0.5, 0.25, {1, -2.5, 32, 16, 31.75, 30.75}},
      {"y", 0.5, -0.5, 0.25, {125, -50, 24, 8, 31.75, 30.75}},
      {"z", 0.5, 0.5, -0.25, {125, -50, 32, 16, 29.25, 28.25}},
      {"every axis", -0.5, -0.5, -0.25, {50, -125, 24, 8, 29.25, 28.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASheader header;
    header.clean();
    header.x_scale_factor = c.x_scale, header.y_scale_factor = c.y_scale;
    header.z_scale_factor = c.z_scale;
    header.y_offset = 20.0, header.z_offset = 30.0;
    LASpointInventory inv;
    inv.first_point = false;
    inv.min_X = -100, inv.max_X = 250;
    inv.min_Y = -8, inv.max_Y = 24;
    inv.min_Z = 3, inv.max_Z = 7;
    ASSERT_TRUE(inv.updateHeader(&header));
    EXPECT_EQ(header.max_x, c.box.max_x);
    EXPECT_EQ(header.min_x, c.box.min_x);
    EXPECT_EQ(header.max_y, c.box.max_y);
    EXPECT_EQ(header.min_y, c.box.min_y);
    EXPECT_EQ(header.max_z, c.box.max_z);
    EXPECT_EQ(header.min_z, c.box.min_z);
    // And back: the integer box the header's came from.
    LASpointInventory back;
    ASSERT_TRUE(back.initFromHeader(&header));
    // initFromHeader must swap as well: max_x 1 with scale -0.01 gives -100, which has to land in
    // min_X.
    expectBox(back, {-100, 250, -8, 24, 3, 7});
  }
}

// initFromHeader rounded by the sign of v - o, which a negative scale factor
// turns against the quotient's: with scale -0.01 the real 1 became -99, not -100.
TEST(LASpointInventory, InitFromHeaderRoundsHalvesAwayFromZeroWithANegativeScale) {
  LASheader header;
  header.clean();
  header.x_scale_factor = -0.5, header.y_scale_factor = -0.01, header.z_scale_factor = -1.0;
  header.z_offset = 10.0;
  header.max_x = 1.25, header.min_x = -1.25;  // -2.5 and 2.5: halves away from zero
  header.max_y = 1.0, header.min_y = -2.5;    // -100 and 250
  header.max_z = 10.0, header.min_z = 9.5;    // 0 and 0.5
  LASpointInventory inv;
  ASSERT_TRUE(inv.initFromHeader(&header));
  // Trace for z: (9.5 - 10) / -1 = 0.5, rounded away from zero to 1, so min_z yields max_Z 1 and
  // max_z yields min_Z 0. For x, 1.25 / -0.5 = -2.5 rounds to -3 and becomes min_X.
  expectBox(inv, {-3, 3, -100, 250, 0, 1});
}

}  // namespace
