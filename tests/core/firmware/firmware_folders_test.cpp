// Which firmware file a folder offers, and the folder table behind the two firmware dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "doc/DeviceInfo.h"
#include "firmware/FirmwareFolders.h"
#include "support/NewTempFolder.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for its lifetime and deletes it with all its contents, so files of one case
// cannot influence the search in the next.
class TempFolder {
 public:
  TempFolder() { path_ = NewTempFolder("quorvel-fw-"); }
  ~TempFolder() {
    // The overload with an error code does not throw. An exception leaving a destructor would end
    // the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before a search starts.
  void Touch(const std::string& name) const { std::ofstream(path_ / name) << ":00000001FF\n"; }

 private:
  fs::path path_;
};

TEST(FirmwareFolders, VersionOfName) {
  // The first number goes into the high byte and the second into the low byte. Comparing versions
  // as plain numbers therefore puts 2.10 (0x020A) above 2.3 (0x0203), which comparing the names as
  // text would not.
  struct Case {
    const char* name;
    std::uint16_t version;
  } const kCases[] = {
      {"voq-2-3.hex", 0x0203},      {"voq-2-10.hex", 0x020A},
      {"type-1-23.hex", 0x0117},    {"voq_2_3.hex", 0x0000},  // no '-': 0.0
      {"voq-2-3", 0x0000},                                    // no '.': 0
      {"voq-2-3-rc1.hex", 0x021F},   // a third '-' is skipped, its digits still count: 2.31
      {"v1.2-voq-2-3.hex", 0x0000},  // the first '.' ends the version
      {"voq-b2-x3y.hex", 0x0203},    // other characters are skipped
      {"voq-300-1000.hex", 0xFFFF},  // a part above 255 stays at 255
      {"voq-2.hex", 0x0200},
  };
  for (const Case& c : kCases) EXPECT_EQ(FirmwareVersionOfName(c.name), c.version) << c.name;
}

TEST(FirmwareFolders, NewestFileOfAFolder) {
  // The version decides before the name does: c-1-0.hex is last by name but loses to the two files
  // with 1.1.
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* expected;  // nullptr: nothing found
    std::uint16_t version;
  } const kCases[] = {
      {"-2-10 is newer than -2-3", {"voq-2-3.hex", "voq-2-10.hex"}, "voq-2-10.hex", 0x020A},
      {"a tie goes to the last name", {"b-1-1.hex", "a-1-1.hex", "c-1-0.hex"}, "b-1-1.hex", 0x0101},
      {"only a file without '-' offers 0.0", {"firmware.hex"}, "firmware.hex", 0},
      {"the extension in any case", {"VOQ-3-1.HEX", "voq-2-9.hex"}, "VOQ-3-1.HEX", 0x0301},
      {"other files do not count",
       {"voq-9-9.bin", "notes.txt", "voq-1-0.hex"},
       "voq-1-0.hex",
       0x0100},
      {"no .hex file", {"voq-2-3.bin"}, nullptr, 0},
  };
  for (const Case& c : kCases) {
    TempFolder folder;
    for (const auto& f : c.files) folder.Touch(f);
    const NewestFirmware found = FindNewestFirmware(folder.path());
    // A null expected marks the cases where the search must report NoFiles and a reason that names
    // the folder.
    if (c.expected == nullptr) {
      EXPECT_EQ(found.status, NewestFirmware::Status::NoFiles) << c.what;
      EXPECT_EQ(NotFoundReason(found, folder.path()),
                "The folder " + folder.path().string() + " holds no .hex file.");
      continue;
    }
    ASSERT_TRUE(found.found()) << c.what;
    EXPECT_EQ(found.path, folder.path() / c.expected) << c.what;
    EXPECT_EQ(found.version, c.version) << c.what;
    // An empty reason goes with success, so the text is non-empty only when there is something to
    // tell the user.
    EXPECT_EQ(NotFoundReason(found, folder.path()), "");
  }
}

TEST(FirmwareFolders, EmptyOrMissingFolderOffersNothing) {
  // An empty setting searches nothing, not the root or the working directory.
  const NewestFirmware empty = FindNewestFirmware({});
  EXPECT_EQ(empty.status, NewestFirmware::Status::NotConfigured);
  EXPECT_EQ(NotFoundReason(empty, {}), "No firmware folder is set.");

  TempFolder folder;
  // A path inside a folder that was just created is certain not to exist yet.
  const fs::path missing = folder.path() / "VOQ";
  const NewestFirmware gone = FindNewestFirmware(missing);
  EXPECT_EQ(gone.status, NewestFirmware::Status::NoFolder);
  EXPECT_EQ(NotFoundReason(gone, missing), "The folder " + missing.string() + " does not exist.");

  // A file named like a folder, and a folder named like a firmware file, offer nothing.
  folder.Touch("VOQ");
  EXPECT_EQ(FindNewestFirmware(folder.path() / "VOQ").status, NewestFirmware::Status::NoFolder);
  // Would be version 9.9 if directories counted. The file VOQ beside it has no .hex extension, so
  // the folder still has nothing to offer.
  fs::create_directory(folder.path() / "sub-9-9.hex");
  EXPECT_EQ(FindNewestFirmware(folder.path()).status, NewestFirmware::Status::NoFiles);
}

TEST(FirmwareFolders, RowsOfTheDeviceTypes) {
  const auto* voq = FirmwareFoldersFor(device_type::kVOQ);
  ASSERT_NE(voq, nullptr);
  EXPECT_EQ(voq->mainFirmwareSetting, "VOQFirmwarePath");
  EXPECT_EQ(voq->frontEndFirmwareSetting, "VOQFrontendPath");
  EXPECT_EQ(voq->frontEndType, device_type::kVOQFrontend);
  const auto* atmos = FirmwareFoldersFor(device_type::kVOQAtmos);
  ASSERT_NE(atmos, nullptr);
  // VOQ and VOQ Atmos share one front-end folder setting, while VOQLight has its own.
  EXPECT_EQ(atmos->frontEndFirmwareSetting, "VOQFrontendPath");
  const auto* light = FirmwareFoldersFor(device_type::kVOQLight);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->frontEndFirmwareSetting, "VOQLightFrontendPath");
  EXPECT_EQ(light->frontEndType, device_type::kVOQLightFrontend);
  const auto* cs = FirmwareFoldersFor(device_type::kBiocideSensor);
  ASSERT_NE(cs, nullptr);
  // The row exists for the main firmware, and the empty setting says that there is no front-end
  // folder.
  EXPECT_TRUE(cs->frontEndFirmwareSetting.empty());
  // A front end has no row of its own; it is found as the frontEndType of its main device. Callers
  // must expect null for it and for unknown types.
  EXPECT_EQ(FirmwareFoldersFor(device_type::kVOQFrontend), nullptr);
  EXPECT_EQ(FirmwareFoldersFor(42), nullptr);
}

}  // namespace
}  // namespace quorvel::testing
