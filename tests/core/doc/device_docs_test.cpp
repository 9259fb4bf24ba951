// The per-device documents, driven through the handler catalogue exactly as the dispatcher drives
// them: what each message stores, which controls it refreshes in which order, and that messages of
// other families change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "doc/ChemSensorDoc.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel {
namespace {

// The ids are kept in call order with repeats, so comparing the whole vector with an expected list
// checks the order and the number of refreshes, not just which controls were touched.
class RecordingPanel : public ControlPanel {
 public:
  void RefreshControl(int id) override { ids.push_back(id); }
  std::vector<int> ids;
};

// Every public member of a document as its words (32-bit flags low word first), by name.
using Words = std::vector<std::uint16_t>;
using Fields = std::map<std::string, Words>;

// The array size is deduced, so the resulting vector is as long as the member itself. The handler
// test relies on that length to check that an expected change fits the record.
template <std::size_t N>
Words W(const std::array<std::uint16_t, N>& record) {
  return {record.begin(), record.end()};
}
// A one-word member becomes a vector of one, so single values and records are compared by the same
// code.
Words W(std::uint16_t value) {
  return {value};
}
// 0x00020001 becomes {1, 2}. This is also the order in which a message carries the flags: payload
// words 0xA100, 0xA101 must end up as the value 0xA101A100.
Words W(std::uint32_t flags) {
  return {static_cast<std::uint16_t>(flags & 0xFFFF), static_cast<std::uint16_t>(flags >> 16)};
}

// The keys are the names that Rec and Val use in Families(). A member missing from this map is not
// compared, so a handler could change it unnoticed; add new members here. The three lamps appear
// in no expectation, which means that each handler must leave them alone.
Fields Snapshot(const CPalvaMotionDoc& d) {
  return {{"statusFlags", W(d.statusFlags)},
          {"motorRecord", W(d.motorRecord)},
          {"valveRecord", W(d.valveRecord)},
          {"auxRecord", W(d.auxRecord)},
          {"sedimentBrightness", W(d.sedimentBrightness)},
          {"buzzerPeriod", W(d.buzzerPeriod)},
          {"waterLevelRecord", W(d.waterLevelRecord)},
          {"motorPower", W(d.motorPower)},
          {"motorState", W(d.motorState)},
          {"valveOn", W(d.valveOn)},
          {"auxOn", W(d.auxOn)},
          {"sedimentLightOn", W(d.sedimentLightOn)},
          {"buzzerOn", W(d.buzzerOn)},
          {"lampNE", W(d.lampNE)},
          {"lampAM", W(d.lampAM)},
          {"lampZS", W(d.lampZS)}};
}

// MakeFamily picks among these overloads by the concrete document type, so a new document class
// needs its own overload before it can be a family.
Fields Snapshot(const CChemSensorDoc& d) {
  return {{"statusFlags", W(d.statusFlags)},
          {"h2o2Record", W(d.h2o2Record)},
          {"phenoxyethanolRecord", W(d.phenoxyethanolRecord)},
          {"excitationRecord", W(d.excitationRecord)},
          {"excitationOn", W(d.excitationOn)}};
}

// probeMode, buzzerOn and the three lamps are listed although no VOQ expectation names them: their
// presence here is what proves that no catalogue handler changes them.
Fields Snapshot(const CVOQDoc& d) {
  return {{"statusFlags", W(d.statusFlags)},
          {"pumpRecord", W(d.pumpRecord)},
          {"waterInletValvePower", W(d.waterInletValvePower)},
          {"chemicalValvePower", W(d.chemicalValvePower)},
          {"compressedAirValveRecord", W(d.compressedAirValveRecord)},
          {"airCushionValvePower", W(d.airCushionValvePower)},
          {"excitationRecord", W(d.excitationRecord)},
          {"probeBRecord", W(d.probeBRecord)},
          {"probeARecord", W(d.probeARecord)},
          {"overflowProbeRecord", W(d.overflowProbeRecord)},
          {"airCushionProbeRecord", W(d.airCushionProbeRecord)},
          {"membraneRuptureRecord", W(d.membraneRuptureRecord)},
          {"chemSensorRecord", W(d.chemSensorRecord)},
          {"biocideSensorRecord", W(d.biocideSensorRecord)},
          {"pressureSensorRecord", W(d.pressureSensorRecord)},
          {"countsPerLiter", W(d.countsPerLiter)},
          {"pumpPower", W(d.pumpPower)},
          {"pumpOn", W(d.pumpOn)},
          {"waterInletValveOn", W(d.waterInletValveOn)},
          {"chemicalValveOn", W(d.chemicalValveOn)},
          {"compressedAirValveOn", W(d.compressedAirValveOn)},
          {"airCushionValveOn", W(d.airCushionValveOn)},
          {"excitationOn", W(d.excitationOn)},
          {"probeMode", W(d.probeMode)},
          {"buzzerOn", W(d.buzzerOn)},
          {"greenLamp", W(d.greenLamp)},
          {"yellowLamp", W(d.yellowLamp)},
          {"redLamp", W(d.redLamp)}};
}

// One member change a handler makes: `count` payload words into the member from word 0, or the
// value's low 16 bits into word `at`.
struct Change {
  // Must match a Snapshot key exactly; the test looks it up with at(), which throws on an unknown
  // name.
  std::string field;
  // True copies words of the message, false stores the separate value argument. The two sources
  // carry different numbers in the test, so a handler that reads the wrong one fails.
  bool fromPayload;
  // Word index inside the member. It matters where a single value lands in a larger record:
  // OnSwitch39 uses 4 and so changes only h2o2Record[4].
  std::size_t at;
  // For a payload copy this is the upper limit, since a shorter message changes fewer words. at +
  // count may not exceed the member's length.
  std::size_t count;
};
// Give the full length of the member as words, 2 for the 32-bit flags. With a smaller number the
// long message would store more than the test expects.
Change Rec(std::string field, std::size_t words) {
  return {std::move(field), true, 0, words};
}
// The default index suits one-word members; only values that go into a record need to pass at.
Change Val(std::string field, std::size_t at = 0) {
  return {std::move(field), false, at, 1};
}

// The complete effect of one handler. Anything it does beyond these changes and refreshes fails
// the test.
struct Expectation {
  Handler handler;
  std::vector<Change> changes;
  // Compared in order, so the sequence must be the one in which the handler refreshes the
  // controls.
  std::vector<int> refreshes;
};

// One document class together with what the test needs to build it, look into it and judge it
// without knowing its type.
struct Family {
  const char* name;
  // Has to be a type whose refreshes reach the panel, as 1, 2 and 3 do; with another type the
  // recorded list would stay empty and each row that lists refreshes would fail.
  std::uint16_t deviceType;
  std::function<std::unique_ptr<CQuorvelDoc>()> make;
  // Accepts only documents that came from this family's own make, because the reference is cast
  // down without a check.
  std::function<Fields(const CQuorvelDoc&)> snapshot;
  std::vector<Expectation> handled;  // every handler not listed must change and refresh nothing
};

template <typename Doc>
Family MakeFamily(const char* name, std::uint16_t type, std::vector<Expectation> handled) {
  // The cast to Doc selects the right Snapshot overload at compile time. It is valid because make
  // and snapshot are built from the same Doc here and the test never mixes families.
  return {name, type, [] { return std::make_unique<Doc>(); },
          [](const CQuorvelDoc& d) { return Snapshot(static_cast<const Doc&>(d)); },
          std::move(handled)};
}

// The same handler means different things per family: OnSwitch2C sets motorState in PalvaMotion
// and pumpOn in VOQ. Control ids and their order differ as well, so OnRecord39 refreshes nine
// controls in ChemSensor and eight in VOQ, in another sequence. Rows are found by handler, so
// their order within a family is free.
std::vector<Family> Families() {
  using H = Handler;
  // In ChemSensor the single-value messages share a record with the full one: OnRecord39 fills all
  // 13 words of h2o2Record, OnValue39 only word 0 and OnSwitch39 only word 4. VOQ has no rows for
  // OnValue39 and OnSwitch39, so there these two must leave biocideSensorRecord as it was.
  return {
      MakeFamily<CPalvaMotionDoc>(
          "PalvaMotion", 1,
          {
              {H::OnValue37, {Rec("statusFlags", 2)}, {310}},
              {H::OnRecord2C, {Rec("motorRecord", 6)}, {1003, 1004, 1057, 1059, 1058, 1060}},
              {H::OnRecord2D, {Rec("valveRecord", 2)}, {1006, 1021}},
              {H::OnRecord2E, {Rec("auxRecord", 2)}, {1016, 1041}},
              {H::OnValue2F, {Val("sedimentBrightness")}, {1029}},
              {H::OnValue30, {Val("buzzerPeriod")}, {1035}},
              {H::OnRecord36, {Rec("waterLevelRecord", 2)}, {1047, 1048}},
              {H::OnValue2C, {Val("motorPower")}, {1000}},
              {H::OnSwitch2C, {Val("motorState")}, {1001}},
              {H::OnSwitch2D, {Val("valveOn")}, {1008}},
              {H::OnSwitch2E, {Val("auxOn")}, {1015}},
              {H::OnSwitch2F, {Val("sedimentLightOn")}, {1042}},
              {H::OnSwitch30, {Val("buzzerOn")}, {1034}},
          }),
      MakeFamily<CChemSensorDoc>("ChemSensor", 2,
                                 {
                                     {H::OnValue37, {Rec("statusFlags", 2)}, {326}},
                                     {H::OnRecord39,
                                      {Rec("h2o2Record", 13)},
                                      {1029, 1072, 1071, 1073, 1031, 1090, 1091, 1092, 1094}},
                                     {H::OnRecord72,
                                      {Rec("phenoxyethanolRecord", 13)},
                                      {1032, 1077, 1074, 1078, 1034, 1093, 1096, 1097}},
                                     {H::OnRecord65, {Rec("excitationRecord", 3)}, {1069, 1070}},
                                     {H::OnSwitch65, {Val("excitationOn")}, {1052}},
                                     {H::OnValue39, {Val("h2o2Record", 0)}, {1029}},
                                     {H::OnSwitch39, {Val("h2o2Record", 4)}, {1031}},
                                     {H::OnValue72, {Val("phenoxyethanolRecord", 0)}, {1032}},
                                     {H::OnSwitch72, {Val("phenoxyethanolRecord", 4)}, {1034}},
                                 }),
      MakeFamily<CVOQDoc>(
          "VOQ", 3,
          {
              {H::OnValue37, {Rec("statusFlags", 2)}, {316}},
              {H::OnRecord66, {Rec("pumpRecord", 8)}, {1067, 1068, 1057, 1059, 1058}},
              {H::OnRecord45, {Rec("waterInletValvePower", 1)}, {1044}},
              {H::OnRecord49, {Rec("chemicalValvePower", 1)}, {1053}},
              {H::OnRecord47, {Rec("compressedAirValveRecord", 3)}, {1055, 1098, 1099}},
              {H::OnRecord51, {Rec("airCushionValvePower", 1)}, {1061}},
              {H::OnRecord65, {Rec("excitationRecord", 3)}, {1069, 1070, 1074}},
              {H::OnRecord53, {Rec("probeBRecord", 2)}, {1077, 1078}},
              {H::OnRecord55, {Rec("probeARecord", 2)}, {1079, 1080}},
              {H::OnRecord59, {Rec("overflowProbeRecord", 2)}, {1089, 1093}},
              {H::OnRecord57, {Rec("airCushionProbeRecord", 2)}, {1085, 1086}},
              {H::OnRecord63, {Rec("membraneRuptureRecord", 2)}, {1087, 1088}},
              {H::OnRecord61, {Rec("chemSensorRecord", 2)}, {1094, 1095}},
              {H::OnRecord67, {Rec("pressureSensorRecord", 2)}, {1081, 1083}},
              {H::OnRecord70, {Rec("countsPerLiter", 1)}, {1100}},
              // The record alone: Calibrate sends it back whole, so it must be the device's.
              {H::OnRecord39,
               {Rec("biocideSensorRecord", 13)},
               {1029, 1031, 1071, 1072, 1073, 1090, 1091, 1092}},
              {H::OnValue2C, {Val("pumpPower")}, {1000}},
              {H::OnSwitch2C, {Val("pumpOn")}, {1001}},
              {H::OnSwitch45, {Val("waterInletValveOn")}, {1040}},
              {H::OnSwitch49, {Val("chemicalValveOn")}, {1046}},
              {H::OnSwitch47, {Val("compressedAirValveOn")}, {1041}},
              {H::OnSwitch51, {Val("airCushionValveOn")}, {1060}},
              {H::OnSwitch65, {Val("excitationOn")}, {1052}},
          }),
  };
}

// More words than any record, each distinct from every initial value, so a copy that starts at
// the wrong word or runs past the record shows.
constexpr int kLongPayloadWords = 16;
// The low byte tells where a word came from. If a failure shows 0xA103 in word 2 of a member, the
// copy started one word too late.
std::uint16_t PayloadWord(std::size_t i) {
  return static_cast<std::uint16_t>(0xA100 + i);
}
// Wider than 16 bits: handlers keep the low 16 bits.
constexpr unsigned kValue = 0x1F0AB;
// 0x1F0AB with its upper bits dropped. A handler that clamped instead would store 0xFFFF, and one
// that treated the value as a flag would store 1, so both would show.
constexpr std::uint16_t kStoredValue = 0xF0AB;

// Only the names in expected are visited, so a member left out of an expected list passes
// unchecked. The checks do not stop at the first mismatch, so one run reports each member that
// differs.
void ExpectSameFields(const Fields& actual, const Fields& expected) {
  for (const auto& [name, words] : expected) {
    EXPECT_EQ(actual.at(name), words) << "member " << name;
  }
}

// Every catalogue entry on every document, with a message longer than any record, one word long,
// and empty. The payload is heap-allocated at its exact length, so a read past it is caught under
// the address sanitizer.
TEST(DeviceDocHandlers, EveryCatalogueEntryStoresAndRefreshesAsListed) {
  // 16 words must be cut to the record's length, 1 word must change just the first word of a
  // record, and 0 words must leave the records as they were.
  for (const int carried : {kLongPayloadWords, 1, 0}) {
    std::vector<std::uint16_t> payload(static_cast<std::size_t>(carried));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = PayloadWord(i);

    for (const Family& family : Families()) {
      std::set<Handler> reached;
      for (const CatalogueEntry& entry : kHandlerCatalogue) {
        // std::hex stays in force on the stream until std::dec, without which the 16 payload words
        // would be printed as 10.
        SCOPED_TRACE(testing::Message() << family.name << ": id 0x" << std::hex << int{entry.id}
                                        << " " << HandlerName(entry.handler) << std::dec << ", "
                                        << carried << " payload words");
        // A new document and panel for each entry keeps the effect of one handler from hiding or
        // faking that of the next.
        auto doc = family.make();
        RecordingPanel panel;
        // Needed before Invoke: a VOQ document, for one, starts with type 0xFFFF, for which no
        // refresh reaches the panel.
        doc->device.deviceType = family.deviceType;
        doc->controlPanel = &panel;
        const Fields before = family.snapshot(*doc);

        // Each handler gets both the payload and the value, whichever it uses. The empty message
        // is passed as a null pointer, so a handler has to go by the count before it reads.
        doc->Invoke(entry.handler, payload.empty() ? nullptr : payload.data(), carried, kValue);

        // Starting from the state before the call makes "nothing changes" the expectation for a
        // handler without a row.
        Fields expected = before;
        std::vector<int> expectedRefreshes;
        for (const Expectation& e : family.handled) {
          // The loop does not stop at a match. Two rows for one handler would add up their
          // changes, but the later refresh list would replace the earlier one, so keep one row per
          // handler.
          if (e.handler != entry.handler) continue;
          reached.insert(e.handler);
          expectedRefreshes = e.refreshes;
          for (const Change& c : e.changes) {
            // at() instead of [] makes a misspelt field name throw; [] would quietly add an empty
            // member to the expectation.
            Words& words = expected.at(c.field);
            // Stops the test before the writes below could run past the vector when a row gives
            // too many words.
            ASSERT_LE(c.at + c.count, words.size()) << c.field;
            if (!c.fromPayload) {
              // Independent of the payload length: value handlers must store the value even when
              // the message carries no words.
              words[c.at] = kStoredValue;
              continue;
            }
            // For OnRecord39 with its 13 words, the three rounds give min(13, 16) = 13, min(13, 1)
            // = 1 and 0 copied words. The words that are not reached keep their initial values.
            const std::size_t n = std::min(c.count, payload.size());
            for (std::size_t i = 0; i < n; ++i) words[c.at + i] = payload[i];
          }
        }
        ExpectSameFields(family.snapshot(*doc), expected);
        // The refresh list does not depend on the payload length, so a handler is expected to
        // refresh its controls even after an empty message.
        EXPECT_EQ(panel.ids, expectedRefreshes);
      }
      // A row whose handler is absent from the catalogue would otherwise never be compared with
      // anything and the test would pass without it.
      for (const Expectation& e : family.handled) {
        EXPECT_TRUE(reached.count(e.handler))
            << family.name << " never reached " << HandlerName(e.handler);
      }
    }
  }
}

TEST(DeviceDocInitialValues, MatchTheDeviceDefaults) {
  // Each document is a default-constructed temporary, so these values come from the class itself,
  // before any message or device type. ExpectSameFields checks only what is listed, so a new
  // member needs a line here too.
  ExpectSameFields(Snapshot(CPalvaMotionDoc{}), {{"statusFlags", {0, 0}},
                                                 {"motorRecord", {1000, 1000, 0, 0, 0, 0}},
                                                 {"valveRecord", {1000, 60}},
                                                 {"auxRecord", {1000, 60}},
                                                 {"sedimentBrightness", {60}},
                                                 {"buzzerPeriod", {250}},
                                                 {"waterLevelRecord", {1000, 1000}},
                                                 {"motorPower", {50}},
                                                 {"motorState", {0}},
                                                 {"valveOn", {0}},
                                                 {"auxOn", {0}},
                                                 {"sedimentLightOn", {0}},
                                                 {"buzzerOn", {0}},
                                                 {"lampNE", {0}},
                                                 {"lampAM", {0}},
                                                 {"lampZS", {0}}});

  // Shared by both ChemSensor records and the VOQ biocideSensorRecord, which must all start with
  // the same 13 words.
  const Words sensor{60, 100, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ExpectSameFields(Snapshot(CChemSensorDoc{}), {{"statusFlags", {0, 0}},
                                                {"h2o2Record", sensor},
                                                {"phenoxyethanolRecord", sensor},
                                                {"excitationRecord", {1000, 250, 25}},
                                                {"excitationOn", {0}}});

  // The common start of six two-word VOQ records. pressureSensorRecord has two words as well but
  // starts at zero.
  const Words probe{1500, 20};
  // Words(8, 0) with parentheses means eight zero words; with braces it would be the two words 8
  // and 0.
  ExpectSameFields(Snapshot(CVOQDoc{}), {{"statusFlags", {0, 0}},
                                         {"pumpRecord", Words(8, 0)},
                                         {"waterInletValvePower", {75}},
                                         {"chemicalValvePower", {75}},
                                         {"compressedAirValveRecord", {75, 0, 0}},
                                         {"airCushionValvePower", {75}},
                                         {"excitationRecord", {1000, 250, 25}},
                                         {"probeBRecord", probe},
                                         {"probeARecord", probe},
                                         {"overflowProbeRecord", probe},
                                         {"airCushionProbeRecord", probe},
                                         {"membraneRuptureRecord", probe},
                                         {"chemSensorRecord", probe},
                                         {"biocideSensorRecord", sensor},
                                         {"pressureSensorRecord", {0, 0}},
                                         {"countsPerLiter", {0}},
                                         {"pumpPower", {50}},
                                         {"pumpOn", {0}},
                                         {"waterInletValveOn", {0}},
                                         {"chemicalValveOn", {0}},
                                         {"compressedAirValveOn", {0}},
                                         {"airCushionValveOn", {0}},
                                         {"excitationOn", {0}},
                                         {"probeMode", {0}},
                                         {"buzzerOn", {0}},
                                         {"greenLamp", {0}},
                                         {"yellowLamp", {0}},
                                         {"redLamp", {0}}});
  // The documents start unidentified, so nothing reaches a panel before the identification.
  EXPECT_EQ(CVOQDoc{}.device.deviceType, 0xFFFF);
}

// The report is stored whatever the device type; only the refresh is gated.
TEST(DeviceDocRefresh, ReachesThePanelOnlyForDeviceTypesWithOne) {
  struct Case {
    std::uint16_t type;
    bool refreshed;
  };
  // The document is a CVOQDoc in each case, so the outcome depends on the reported type and not on
  // the class. Types 4 and 6, the front ends, and the codes without a name get no refresh.
  for (const Case c : {Case{0xFFFF, false}, Case{0, false}, Case{1, true}, Case{2, true},
                       Case{3, true}, Case{4, false}, Case{5, true}, Case{6, false}, Case{7, false},
                       Case{8, true}, Case{9, false}}) {
    SCOPED_TRACE(c.type);
    CVOQDoc doc;
    RecordingPanel panel;
    doc.device.deviceType = c.type;
    doc.controlPanel = &panel;
    // A switch handler takes its state from the last argument, so no payload is needed.
    doc.Invoke(Handler::OnSwitch2C, nullptr, 0, 1);
    EXPECT_EQ(doc.pumpOn, 1);
    EXPECT_EQ(panel.ids, c.refreshed ? std::vector<int>{1001} : std::vector<int>{});
  }

  // Type 3 passes the type check, so here only the absent panel can hold back the refresh. The
  // handler must cope with that and still store the value.
  CVOQDoc unbound;  // no panel registered yet
  unbound.device.deviceType = 3;
  unbound.Invoke(Handler::OnSwitch2C, nullptr, 0, 1);
  EXPECT_EQ(unbound.pumpOn, 1);
}

}  // namespace
}  // namespace quorvel
