#include <gtest/gtest.h>

#include "doc/RecordWords.h"

namespace quorvel {
namespace {

// Calibration coefficients are signed 32-bit numbers kept as two record words, low word first; the
// device reads them back from exactly those words.
TEST(RecordWords, SignedCoefficientKeepsWordOrderAndSign) {
  SensorRecord record = kSensorRecordInitial;
  WriteInt32(record, SensorWord::kCoefficientB, -2);
  WriteInt32(record, SensorWord::kCoefficientC, 53674);
  EXPECT_EQ(record[SensorWord::kCoefficientB], 0xFFFE);
  EXPECT_EQ(record[SensorWord::kCoefficientB + 1], 0xFFFF);
  EXPECT_EQ(record[SensorWord::kCoefficientC], 53674);
  EXPECT_EQ(record[SensorWord::kCoefficientC + 1], 0);
  EXPECT_EQ(ReadInt32(record, SensorWord::kCoefficientB), -2);
  EXPECT_EQ(ReadInt32(record, SensorWord::kCoefficientC), 53674);
  // The neighbours are untouched.
  EXPECT_EQ(record[SensorWord::kOn], 0);
  EXPECT_EQ(record[SensorWord::kCoefficientD], 0);
}

}  // namespace
}  // namespace quorvel
