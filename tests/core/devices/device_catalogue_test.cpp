#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "chart/ChartLayouts.h"
#include "devices/DeviceCatalogue.h"
#include "firmware/BootloaderInterface.h"
#include "firmware/FirmwareFolders.h"
#include "link/UsbLink.h"
#include "support/FakeDocumentHost.h"
#include "support/ScriptedUsb.h"

namespace quorvel {
namespace {

using testing::FakeDocumentHost;
using testing::RecordingPanel;
using testing::ScriptedUsbBackend;

// What each type had before the tables became one, written out on their own: the link's device
// table, the names, the document's refresh switch, the band tables and the layout choice, plus the
// firmware folders the update dialog reads.
struct Seed {
  std::uint16_t type;
  std::string_view name;
  std::optional<DocTemplate> docTemplate;
  std::array<int, 4> dialogs;  // kKept: the panel dialog stays as it was
  bool refreshes;
  std::optional<BandSet> bands;
  const char* layouts;
  std::string_view mainFolder, frontEndFolder;
  std::uint16_t frontEndType;
};
constexpr int kKept = 999;
constexpr std::array<int, 4> kNoDialog{kKept, kKept, kKept, kKept};

const Seed kSeeds[] = {
    {1,
     "PALVA Motion",
     DocTemplate::PalvaMotion,
     {310, 318, 310, 310},
     true,
     BandSet::PalvaMotion,
     "ABAA",
     "PMFirmwarePath",
     "",
     0},
    {2,
     "Biocide Sensor",
     DocTemplate::ChemSensor,
     {326, 326, 326, 326},
     true,
     std::nullopt,
     "CCCC",
     "CSFirmwarePath",
     "",
     0},
    {3,
     "VOQ",
     DocTemplate::VOQ,
     {316, 328, 316, 317},
     true,
     BandSet::VOQ,
     "DEDH",
     "VOQFirmwarePath",
     "VOQFrontendPath",
     4},
    {4, "VOQ Frontend", std::nullopt, kNoDialog, false, std::nullopt, "AAAA", "", "", 0},
    {5,
     "VOQLight",
     DocTemplate::VOQ,
     {319, 329, 319, 319},
     true,
     BandSet::VOQLight,
     "FGFH",
     "VOQLightFirmwarePath",
     "VOQLightFrontendPath",
     6},
    {6, "VOQLight Frontend", std::nullopt, kNoDialog, false, std::nullopt, "AAAA", "", "", 0},
    {7, "Unknown", DocTemplate::VOQ, {319, 329, 319, 319}, false, std::nullopt, "AAAA", "", "", 0},
    {8,
     "VOQ Atmos",
     DocTemplate::VOQ,
     {316, 328, 316, 317},
     true,
     std::nullopt,
     "DEDH",
     "VOQAtmosFirmwarePath",
     "VOQFrontendPath",
     4},
    {0, "Unknown", std::nullopt, kNoDialog, false, std::nullopt, "AAAA", "", "", 0},
    {9, "Unknown", std::nullopt, kNoDialog, false, std::nullopt, "AAAA", "", "", 0},
    {0xFFFF, "Unknown", std::nullopt, kNoDialog, false, std::nullopt, "AAAA", "", "", 0},
};

// Identifies 'type' on a fresh link in 'style' and reports what the application would see.
struct Identified {
  std::optional<DocTemplate> docTemplate;
  int dialog = 0;
  const ChannelBandTable* bands = nullptr;
  bool refreshed = false;
};
Identified Identify(std::uint16_t type, int style) {
  ScriptedUsbBackend backend;
  FakeDocumentHost host;
  host.viewStyle = style;
  host.panelDialogId = kKept;
  QueuedExecutor ui;
  CUsbLink link(backend, host, ui);
  const std::uint16_t payload[] = {type, 0x0105, 0x0200, 4711, 0};
  link.Dispatch(
      DeviceMessage(msg::kIdentification, MessageKind::Record, 0, payload).words().data());
  Identified seen;
  seen.dialog = host.panelDialogId;
  if (!host.opened.empty()) seen.docTemplate = host.opened.front();
  if (CQuorvelDoc* doc = link.CurrentDocument()) {
    seen.bands = doc->bandTable.load();
    RecordingPanel panel;
    doc->controlPanel = &panel;
    doc->UpdateControl(1012);
    seen.refreshed = !panel.ids.empty();
    doc->controlPanel = nullptr;
  }
  return seen;
}

void ExpectCatalogueFollows(const Seed& seed) {
  SCOPED_TRACE(::testing::Message() << "type " << seed.type);
  EXPECT_EQ(DeviceTypeName(seed.type), seed.name);
  for (int style = 0; style < 4; ++style) {
    SCOPED_TRACE(::testing::Message() << "style " << style);
    const Identified seen = Identify(seed.type, style);
    EXPECT_EQ(seen.docTemplate, seed.docTemplate);
    EXPECT_EQ(seen.dialog, seed.dialogs[style]);
    EXPECT_EQ(seen.bands, seed.bands ? ChannelBandTableOf(*seed.bands) : nullptr);
    EXPECT_EQ(seen.refreshed, seed.refreshes);
    EXPECT_EQ(ChooseChartLayout(seed.type, style).name, seed.layouts[style]);
  }
  const DeviceRow* row = FindDeviceRow(seed.type);
  EXPECT_EQ(row ? row->mainFirmwareSetting : "", seed.mainFolder);
  EXPECT_EQ(row ? row->frontEndFirmwareSetting : "", seed.frontEndFolder);
  EXPECT_EQ(row ? row->frontEndType : 0, seed.frontEndType);
  // One answer to "has a front end", and the flash table agrees with it.
  const bool frontEnd = seed.frontEndType != 0 || seed.type == device_type::kUnknown7;
  EXPECT_EQ(HasFrontEnd(seed.type), frontEnd);
  const DeviceRow* firmware = FindDeviceRow(FirmwareTypeOf(seed.type));
  if (firmware != nullptr && firmware->mainFlash.size > 0) {
    EXPECT_EQ(firmware->frontEndFlash.size > 0, frontEnd);
  }
}

TEST(DeviceCatalogue, EveryTypeReachesWhatTheSeedTablesGaveIt) {
  for (const Seed& seed : kSeeds) ExpectCatalogueFollows(seed);
  EXPECT_EQ(DeviceRows().size(), 8u);
}

// A family that exists only in this test's catalogue: one row is all it takes, for the link, the
// documents and the chart as for the firmware folders, the installation's buttons and the
// command lines' family keys.
TEST(DeviceCatalogue, ANewFamilyNeedsOnlyItsRow) {
  std::vector<DeviceRow> rows(DeviceRows().begin(), DeviceRows().end());
  const std::size_t programInstalls = InstallFamilies().size();
  rows.push_back({.type = 42,
                  .name = "Test Family",
                  .key = "testfam",
                  .hasWindow = true,
                  .docTemplate = DocTemplate::ChemSensor,
                  .panelDialogByStyle = {401, 402, 403, 404},
                  .refreshesPanel = true,
                  .bands = BandSet::VOQLight,
                  .chartLayoutByStyle = {'H', 'G', 'F', 'E'},
                  .mainFirmwareSetting = "TestFirmwarePath",
                  .mainFirmwareFolder = "Test",
                  .frontEndFirmwareSetting = "TestFrontendPath",
                  .frontEndFirmwareFolder = "TestFE",
                  .frontEndType = 43,
                  .mainFlash = {.start = 0x08000000, .size = 64 * 1024},
                  .frontEndFlash = {.start = 0x08004000, .size = 32 * 1024},
                  .install = {.buttonId = 1199, .versionTextId = 1198, .text = "Test"}});
  const ScopedDeviceCatalogue scoped(rows);
  ExpectCatalogueFollows({42,
                          "Test Family",
                          DocTemplate::ChemSensor,
                          {401, 402, 403, 404},
                          true,
                          BandSet::VOQLight,
                          "HGFE",
                          "TestFirmwarePath",
                          "TestFrontendPath",
                          43});
  ExpectCatalogueFollows(kSeeds[2]);  // the program's own rows still hold

  EXPECT_EQ(FirmwareFoldersFor(42), &DeviceRows().back());
  const std::vector<InstallFamily> installs = InstallFamilies();
  ASSERT_EQ(installs.size(), programInstalls + 1);
  EXPECT_EQ(installs.back().type, 42);
  EXPECT_EQ(installs.back().buttonId, 1199);
  EXPECT_EQ(installs.back().versionTextId, 1198);
  EXPECT_EQ(installs.back().text, "Test");
  EXPECT_EQ(installs.back().key, "TestFirmwarePath");
  // The fit check before an erase knows both controllers' flash from the row.
  for (const bool frontEnd : {false, true}) {
    const std::vector<FlashRange> flash = CatalogueFlash(42, frontEnd);
    ASSERT_EQ(flash.size(), 1u);
    EXPECT_EQ(flash[0].start, frontEnd ? 0x08004000u : 0x08000000u);
    EXPECT_EQ(flash[0].size, frontEnd ? 32u * 1024 : 64u * 1024);
  }

  const DeviceRow* byKey = FindDeviceRowByKey("testfam");
  ASSERT_NE(byKey, nullptr);
  EXPECT_EQ(byKey->type, 42);
  EXPECT_EQ(FindDeviceRowByKey(""), nullptr);  // the front ends and type 7 have no key
  EXPECT_EQ(FamilyKeyList(" or "), "pm, cs, voq, voqlight, voqatmos or testfam");
}

// Type 7 reports itself wrongly and takes the VOQ's firmware, flash and front end; every other
// type stays itself.
TEST(DeviceCatalogue, OnlyTypeSevenTakesAnotherTypesFirmware) {
  for (const std::uint16_t type : {0, 1, 2, 3, 4, 5, 6, 8, 9})
    EXPECT_EQ(FirmwareTypeOf(type), type) << type;
  EXPECT_EQ(FirmwareTypeOf(device_type::kUnknown7), device_type::kVOQ);
}

}  // namespace
}  // namespace quorvel
