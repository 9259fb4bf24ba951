/*
 * Checks the text for a device type code: 1 to 6 and 8 have names of their own, while the gap at 7
 * and the codes 0, 9 and 0xFFFF give "Unknown".
 */
#include <gtest/gtest.h>

#include "devices/DeviceCatalogue.h"

namespace quorvel {
namespace {

TEST(DeviceTypeName, NamesEveryCodeAndUnknownForTheRest) {
  struct Case {
    std::uint16_t type;
    std::string_view name;
  };
  for (const Case c :
       {Case{1, "PALVA Motion"}, Case{2, "Biocide Sensor"}, Case{3, "VOQ"}, Case{4, "VOQ Frontend"},
        Case{5, "VOQLight"}, Case{6, "VOQLight Frontend"}, Case{7, "Unknown"}, Case{8, "VOQ Atmos"},
        Case{0, "Unknown"}, Case{9, "Unknown"}, Case{0xFFFF, "Unknown"}}) {
    EXPECT_EQ(DeviceTypeName(c.type), c.name) << c.type;
  }
}

}  // namespace
}  // namespace quorvel
