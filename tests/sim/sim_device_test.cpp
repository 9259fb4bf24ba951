// Model-level behaviour of every family: identification, stored records, outputs driving the status
// word and the signals, the real-time clock and settings kept across a power cycle.
#include <gtest/gtest.h>

#include <vector>

#include "sim/SimHost.h"

namespace quorvel::testing {
namespace {

using K = MessageKind;
// The families for tests that treat them alike, such as the key round trip and the clock. A new
// family has to be added here to be covered by those; the case tables further down name their
// families themselves.
const SimFamily kAllFamilies[] = {SimFamily::PalvaMotion, SimFamily::BiocideSensor, SimFamily::VOQ,
                                  SimFamily::VOQLight, SimFamily::VOQAtmos};

TEST(SimFamilyKeys, ParseEveryKeyAndRefuseOthers) {
  for (SimFamily f : kAllFamilies) EXPECT_EQ(ParseSimFamily(SimFamilyKey(f)), f);
  EXPECT_EQ(ParseSimFamily("voq"), SimFamily::VOQ);
  EXPECT_EQ(ParseSimFamily("voqatmos"), SimFamily::VOQAtmos);
  // Keys match exactly: upper case, an empty key and a trailing space are refused rather than
  // mapped to the nearest family.
  EXPECT_FALSE(ParseSimFamily("VOQ"));
  EXPECT_FALSE(ParseSimFamily(""));
  EXPECT_FALSE(ParseSimFamily("pm "));
}

struct IdentCase {
  SimFamily family;
  std::uint16_t type;
  std::uint16_t frontEndType;  // 0: the family has no front end
};

TEST(SimIdentification, AnswersConnectRequestControllerIdAndFrontEnd) {
  // VOQ and VOQAtmos report different device types but the same front end type 4, so a front end
  // type alone does not identify the family.
  const IdentCase cases[] = {{SimFamily::PalvaMotion, 1, 0},
                             {SimFamily::BiocideSensor, 2, 0},
                             {SimFamily::VOQ, 3, 4},
                             {SimFamily::VOQLight, 5, 6},
                             {SimFamily::VOQAtmos, 8, 4}};
  for (const IdentCase& c : cases) {
    SCOPED_TRACE(SimFamilyKey(c.family));
    SimHost h(c.family);
    EXPECT_EQ(h.device->DeviceType(), c.type);
    // The ConnectRequest exactly as the link writes it: bytes 02 01 00 10 in one transfer.
    const std::uint8_t connect[] = {0x02, 0x01, 0x00, 0x10};
    // Bypasses Send to check the byte order on the wire. Words are little-endian: 02 01 is 0x0102,
    // id 0x01 with 2 words, and 00 10 is 0x1000, a Record with value 0.
    h.device->InterruptOut(connect);
    auto ident = h.Run(5);
    ASSERT_EQ(ident.size(), 1u);
    EXPECT_EQ(ident[0].id(), 0x01);
    EXPECT_EQ(ident[0].kind(), K::Record);
    EXPECT_EQ(ident[0].value(), 0u);
    ASSERT_EQ(ident[0].length(), 7);
    EXPECT_EQ(ident[0].payload()[0], c.type);
    EXPECT_NE(ident[0].view().payload32(6), 0u) << "serial number";

    // The same id and kind as the connect request; value 1 selects the controller id instead of
    // the identification.
    h.Send(0x01, K::Record, 1);
    auto controller = SimHost::Last(h.Run(5), 0x01, K::Record);
    ASSERT_TRUE(controller);
    EXPECT_NE(controller->value(), 0u);
    // Of the 8 words two are header, which leaves 6 words, or 12 bytes.
    EXPECT_EQ(controller->length(), 8) << "12 bytes of controller id";

    h.Send(0x04, K::Record);
    auto frontEnd = SimHost::Last(h.Run(5), 0x04, K::Record);
    if (c.frontEndType == 0) {
      // A family without a front end sends no record at all, rather than one with type 0.
      EXPECT_FALSE(frontEnd);
    } else {
      ASSERT_TRUE(frontEnd);
      ASSERT_EQ(frontEnd->length(), 7);
      EXPECT_EQ(frontEnd->payload()[0], c.frontEndType);
    }
  }
}

// The requests each family's control panel sends when it opens; every one must be answered.
TEST(SimRecords, EveryInitialPanelRequestIsAnswered) {
  struct Request {
    MessageId id;
    MessageKind kind;
    unsigned value;
  };
  const std::vector<Request> pm = {{0x01, K::Record, 1}, {0x2C, K::Record, 0}, {0x2C, K::Query, 1},
                                   {0x2D, K::Record, 0}, {0x2E, K::Record, 0}, {0x2F, K::Query, 0},
                                   {0x30, K::Query, 0},  {0x36, K::Record, 0}};
  const std::vector<Request> cs = {{0x01, K::Record, 1},
                                   {0x05, K::Record, 0},
                                   {0x39, K::Record, 0},
                                   {0x72, K::Record, 0},
                                   {0x65, K::Record, 0}};
  std::vector<Request> voq = {
      {0x01, K::Record, 1}, {0x05, K::Record, 0}, {0x66, K::Record, 0}, {0x66, K::Query, 1}};
  // These ids are asked for in the same way, as a Record with value 0, so they are appended to the
  // four special requests above.
  for (MessageId id :
       {0x45, 0x47, 0x49, 0x51, 0x39, 0x65, 0x53, 0x55, 0x57, 0x59, 0x61, 0x63, 0x67, 0x70})
    voq.push_back({id, K::Record, 0});
  const std::pair<SimFamily, const std::vector<Request>*> cases[] = {
      {SimFamily::PalvaMotion, &pm},
      {SimFamily::BiocideSensor, &cs},
      {SimFamily::VOQ, &voq},
      {SimFamily::VOQLight, &voq},
      {SimFamily::VOQAtmos, &voq}};
  for (const auto& [family, requests] : cases) {
    SCOPED_TRACE(SimFamilyKey(family));
    SimHost h(family);
    for (const Request& r : *requests) {
      SCOPED_TRACE(::testing::Message() << "id " << std::hex << int(r.id));
      h.Send(r.id, r.kind, r.value);
      auto out = h.Run(3);
      // Only the id is compared, because the answer may be of another kind than the request: a
      // Query, for instance, is answered with Value or Switch messages.
      EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                              [&](const DeviceMessage& m) { return m.id() == r.id; }));
    }
  }
}

// One stored record: the payload expected from a new device, and a payload to write over it. Both
// have the full length of the record, since they are compared as whole vectors.
struct RecordCase {
  SimFamily family;
  MessageId id;
  std::vector<std::uint16_t> factory;
  std::vector<std::uint16_t> written;
};

// Each written row differs from its factory row, so a write that was ignored cannot pass. The
// 13-word row for 0x39 includes 53674 and 0xFFFF, which shows that words above 0x7FFF are kept as
// unsigned.
const RecordCase kRecordCases[] = {
    {SimFamily::PalvaMotion, 0x2C, {1000, 1000, 0, 0, 0, 0}, {500, 600, 60, 1200, 90, 2400}},
    {SimFamily::PalvaMotion, 0x36, {1000, 1000}, {250, 4000}},
    {SimFamily::BiocideSensor,
     0x39,
     {60, 100, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {4095, 5, 3000, 200, 1, 53674, 0, 1, 2, 3, 4, 0xFFFF, 0x7FFF}},
    {SimFamily::BiocideSensor, 0x65, {1000, 250, 25}, {2000, 250, 100}},
    {SimFamily::VOQ, 0x66, {0, 0, 0, 0, 0, 0, 0, 0}, {900, 50, 60, 1200, 90, 7, 8, 9}},
    {SimFamily::VOQ, 0x53, {1500, 20}, {2000, 100}},
    {SimFamily::VOQLight, 0x47, {75, 0, 0}, {80, 1200, 15}},
    {SimFamily::VOQLight, 0x70, {0}, {450}},
    {SimFamily::VOQAtmos, 0x67, {0, 0}, {3000, 200}},
};

TEST(SimRecords, FactoryValuesThenWrittenRecordIsReportedAndReadBack) {
  for (const RecordCase& c : kRecordCases) {
    SCOPED_TRACE(::testing::Message() << SimFamilyKey(c.family) << " id " << std::hex << int(c.id));
    // A new host for each row, so that the factory values are not touched by an earlier write.
    SimHost h(c.family);
    h.Send(c.id, K::Record);
    auto factory = SimHost::Last(h.Run(5), c.id, K::Record);
    ASSERT_TRUE(factory);
    EXPECT_EQ(std::vector<std::uint16_t>(factory->payload().begin(), factory->payload().end()),
              c.factory);

    h.Send(c.id, K::Write, 0, c.written);
    auto report = SimHost::Last(h.Run(5), c.id, K::Record);
    ASSERT_TRUE(report) << "a Write is answered with the record";
    EXPECT_EQ(std::vector<std::uint16_t>(report->payload().begin(), report->payload().end()),
              c.written);

    // The report above could merely echo the message. Asking again shows that the values were
    // really stored.
    h.Send(c.id, K::Record);
    auto again = SimHost::Last(h.Run(5), c.id, K::Record);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::vector<std::uint16_t>(again->payload().begin(), again->payload().end()),
              c.written);
  }
}

TEST(SimRecords, MessagesReassembleFromAnySplitOfTheOutStream) {
  SimHost h(SimFamily::PalvaMotion);
  const std::uint16_t valve[] = {300, 40};
  const DeviceMessage write(0x2D, K::Write, 0, valve);
  const DeviceMessage connect(0x01, K::Record, 0);
  std::vector<std::uint8_t> stream;
  // The stream is 12 bytes: 4 for the connect request and 8 for the write. Cut in threes, the
  // first piece ends inside the second header word, and the second piece holds the end of one
  // message and the start of the next.
  for (const DeviceMessage* m : {&connect, &write}) {
    const auto b = m->bytes();
    stream.insert(stream.end(), b.begin(), b.begin() + 2 * m->length());
  }
  // Three bytes at a time: headers and payload words cut in odd places.
  for (std::size_t i = 0; i < stream.size(); i += 3)
    h.device->InterruptOut(std::span<const std::uint8_t>(stream).subspan(
        i, std::min<std::size_t>(3, stream.size() - i)));
  auto out = h.Run(5);
  EXPECT_TRUE(SimHost::Last(out, 0x01, K::Record));
  auto record = SimHost::Last(out, 0x2D, K::Record);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->payload()[0], 300);
  EXPECT_EQ(record->payload()[1], 40);
}

TEST(SimRecords, BadHeaderAndAbandonedPayloadDoNotSwallowLaterCommands) {
  SimHost h(SimFamily::VOQ);
  const std::uint8_t zeros[] = {0, 0, 0, 0};
  h.device->InterruptOut(zeros);  // length 0: not a message
  h.Send(0x01, K::Record);
  EXPECT_TRUE(SimHost::Last(h.Run(5), 0x01, K::Record));

  // A record header whose payload never follows; the next command must still frame.
  const DeviceMessage header(0x53, K::Write, 0, std::vector<std::uint16_t>{1, 2});
  // The header announces 4 words, but only its own 4 bytes are sent, so the device is left waiting
  // for two payload words.
  h.device->InterruptOut(std::span<const std::uint8_t>(header.bytes().data(), 4));
  // Runs past the timeout so that the partial message is dropped. Without that, the next request,
  // 0x0102 0x1000, would be taken as the missing payload and stored as the probe setting.
  h.Run(sim_timing::kPartialMessageTimeoutMs + 10);
  h.Send(0x01, K::Record);
  EXPECT_TRUE(SimHost::Last(h.Run(5), 0x01, K::Record));
  h.Send(0x53, K::Record);
  auto probe = SimHost::Last(h.Run(5), 0x53, K::Record);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->payload()[0], 1500) << "the abandoned write changed nothing";
}

// One output with the commands that turn it on and off, the number of its status bit, and the
// channel whose signal must follow it. The signal has to lie between low and high while on, and
// below a fifth of low once off.
struct OutputCase {
  const char* name;
  SimFamily family;
  std::vector<DeviceMessage> on;
  std::vector<DeviceMessage> off;
  int statusBit;
  std::uint16_t channel;
  double low, high;  // the signal while on
};

std::vector<OutputCase> OutputCases() {
  using M = DeviceMessage;
  // The motor and the pump are switched by their power value, where 0 means off. The other rows
  // use a Switch, some with a Value before it to set the power that the expected signal range is
  // based on.
  return {
      {"PM motor",
       SimFamily::PalvaMotion,
       {M(0x2C, K::Value, 50)},
       {M(0x2C, K::Value, 0)},
       28,
       0x2900,
       1450,
       1650},
      {"PM valve",
       SimFamily::PalvaMotion,
       {M(0x2D, K::Switch, 1)},
       {M(0x2D, K::Switch, 0)},
       20,
       0x2700,
       60,
       72},
      {"PM aux",
       SimFamily::PalvaMotion,
       {M(0x2E, K::Switch, 1)},
       {M(0x2E, K::Switch, 0)},
       23,
       0x2800,
       60,
       72},
      {"CS H2O2 sensor",
       SimFamily::BiocideSensor,
       {M(0x39, K::Value, 4095), M(0x39, K::Switch, 1)},
       {M(0x39, K::Switch, 0)},
       0,
       0x4000,
       2700,
       2900},
      {"CS phenoxyethanol sensor",
       SimFamily::BiocideSensor,
       {M(0x72, K::Switch, 1)},
       {M(0x72, K::Switch, 0)},
       1,
       0x7300,
       300,
       400},
      {"CS excitation",
       SimFamily::BiocideSensor,
       {M(0x65, K::Switch, 1)},
       {M(0x65, K::Switch, 0)},
       27,
       0x4400,
       17,
       19},
      {"VOQ pump",
       SimFamily::VOQ,
       {M(0x66, K::Value, 40)},
       {M(0x66, K::Value, 0)},
       15,
       0x2900,
       1200,
       1400},
      {"VOQ inlet valve",
       SimFamily::VOQ,
       {M(0x45, K::Switch, 1)},
       {M(0x45, K::Switch, 0)},
       6,
       0x4600,
       140,
       160},
      {"VOQLight chemical valve",
       SimFamily::VOQLight,
       {M(0x49, K::Value, 100), M(0x49, K::Switch, 1)},
       {M(0x49, K::Switch, 0)},
       3,
       0x5000,
       85,
       95},
      {"VOQ Atmos air cushion valve",
       SimFamily::VOQAtmos,
       {M(0x51, K::Switch, 1)},
       {M(0x51, K::Switch, 0)},
       9,
       0x5200,
       62,
       73},
  };
}

TEST(SimOutputs, SwitchingAnOutputMovesStatusBitAndSignal) {
  for (const OutputCase& c : OutputCases()) {
    SCOPED_TRACE(c.name);
    SimHost h(c.family);
    const std::uint32_t bit = 1u << c.statusBit;
    // Checked before any command, so that the bit seen later is known to come from the output and
    // not from the start state.
    EXPECT_EQ(h.Status() & bit, 0u);
    for (const DeviceMessage& m : c.on) {
      h.Send(m);
      // Runs after each single command, so that a row with two commands needs a report for both.
      auto reports = h.Run(3);
      EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const DeviceMessage& r) {
        return r.id() == m.id();
      })) << "every change is reported back";
    }
    // Gives the signal 2 s to settle. Only the last sample is compared, so the values on the way
    // up do not matter.
    h.Run(2000);
    EXPECT_NE(h.Status() & bit, 0u);
    auto on = h.LastValue(h.FetchSamples(), c.channel);
    ASSERT_TRUE(on);
    EXPECT_GE(*on, c.low);
    EXPECT_LE(*on, c.high);

    for (const DeviceMessage& m : c.off) h.Send(m);
    h.Run(3000);
    EXPECT_EQ(h.Status() & bit, 0u);
    auto off = h.LastValue(h.FetchSamples(), c.channel);
    ASSERT_TRUE(off);
    // For the motor the limit is 1450 / 5 = 290. The signal need not be exactly 0, but it must
    // have clearly fallen within the 3 s above.
    EXPECT_LT(*off, c.low / 5);
  }
}

TEST(SimOutputs, MotorOffKeepsItsPowerForTheNextStart) {
  SimHost h(SimFamily::PalvaMotion);
  h.Send(0x2C, K::Value, 70);
  // Value 0 switches the motor off but must not overwrite the stored power of 70.
  h.Send(0x2C, K::Value, 0);
  h.Run(5);
  // A Query with value 1 brings back both parts: the kept power as a Value and the running state
  // as a Switch.
  h.Send(0x2C, K::Query, 1);
  auto out = h.Run(5);
  auto power = SimHost::Last(out, 0x2C, K::Value);
  auto state = SimHost::Last(out, 0x2C, K::Switch);
  ASSERT_TRUE(power && state);
  EXPECT_EQ(power->value(), 70u);
  EXPECT_EQ(state->value(), 0u);
}

TEST(SimOutputs, PowerKeptInARecordIsReportedTheWayTheHostTakesIt) {
  // PALVA Motion's valve power is word 1 of the 0x2D record, which the host only takes as a record.
  SimHost pm(SimFamily::PalvaMotion);
  pm.Send(0x2D, K::Value, 80);
  auto pmOut = pm.Run(5);
  // The absence matters as much as the record below: a Value report for this id would be one the
  // host does not take.
  EXPECT_FALSE(SimHost::Last(pmOut, 0x2D, K::Value));
  auto valve = SimHost::Last(pmOut, 0x2D, K::Record);
  ASSERT_TRUE(valve);
  EXPECT_EQ(valve->payload()[0], 1000);
  EXPECT_EQ(valve->payload()[1], 80);

  // The Biocide Sensor's brightness has a Value report of its own and lives in word 0.
  SimHost cs(SimFamily::BiocideSensor);
  cs.Send(0x39, K::Value, 2048);
  auto brightness = SimHost::Last(cs.Run(5), 0x39, K::Value);
  ASSERT_TRUE(brightness);
  EXPECT_EQ(brightness->value(), 2048u);
  cs.Send(0x39, K::Record);
  auto record = SimHost::Last(cs.Run(5), 0x39, K::Record);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->payload()[0], 2048);
  EXPECT_EQ(record->payload()[1], 100) << "the other words unchanged";
}

TEST(SimStatus, OnlyTheModeBitsOfAFamilyAreWritable) {
  struct Case {
    SimFamily family;
    std::uint32_t written, expected;
  };
  // The first row writes 0x500000FF and keeps only 0x40000000, because bit 28 is the running motor
  // on this family. VOQLight may write that same bit. VOQ keeps both of its top bits but not
  // 0x8000, its pump bit, and the Biocide Sensor keeps none.
  const Case cases[] = {
      {SimFamily::PalvaMotion, 0x40000000u | 0x10000000u | 0xFFu, 0x40000000u},
      {SimFamily::VOQ, 0x90000000u | 0x8000u, 0x90000000u},
      {SimFamily::VOQLight, 0x10000000u, 0x10000000u},
      {SimFamily::BiocideSensor, 0xF0000000u, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SimFamilyKey(c.family));
    SimHost h(c.family);
    h.Send(DeviceMessage::WithValue32(0x37, K::Value, c.written));
    auto report = SimHost::Last(h.Run(5), 0x37, K::Value);
    ASSERT_TRUE(report);
    // Two header words and the 32-bit status word as two payload words.
    EXPECT_EQ(report->length(), 4);
    // The other bits follow outputs and probes (the VOQ tank starts above its low probe).
    constexpr std::uint32_t kModeBits = 0xF0000000u;
    EXPECT_EQ(report->view().payload32() & kModeBits, c.expected);
    // Read a second time, so that the accepted bits are seen to last beyond the immediate report.
    const std::uint32_t later = h.Status();
    EXPECT_EQ(later & kModeBits, c.expected);
    // Looks only at bits that were written and are not mode bits, such as bit 15 for VOQ. Other
    // bits may be set by probes and are left out of the check.
    EXPECT_EQ(later & c.written & ~kModeBits, 0u) << "no output switched by the status word";
  }
}

TEST(SimSignals, VoqTankFillsAndDrainsPastItsProbes) {
  SimHost h(SimFamily::VOQ);
  // Status bits of the four level probes and the pressure switch, given by their bit number.
  constexpr std::uint32_t kHigh = 1u << 19, kLow = 1u << 20, kCushion = 1u << 21,
                          kOverflow = 1u << 22, kPressure = 1u << 18;
  // Written before the first status check, which expects the pressure bit still clear; the
  // compressed air later has to raise the pressure past this setting.
  const std::uint16_t pressureSwitch[] = {2000, 100};
  h.Send(0x67, K::Write, 0, pressureSwitch);
  h.Run(5);
  std::uint32_t s = h.Status();
  EXPECT_NE(s & kLow, 0u) << "the tank starts above the low probe";
  EXPECT_EQ(s & (kHigh | kCushion | kOverflow | kPressure), 0u);

  h.Send(0x45, K::Switch, 1);  // water in at 75 %: 3 % a second
  // 18 s at 3 % a second raise the level by 54 points. That must cover the high and cushion probes
  // and still stay below the overflow.
  h.Run(18000);
  s = h.Status();
  EXPECT_NE(s & kHigh, 0u);
  EXPECT_NE(s & kCushion, 0u);
  EXPECT_EQ(s & kOverflow, 0u);
  auto wet = h.LastValue(h.FetchSamples(), 0x5400);
  ASSERT_TRUE(wet);
  EXPECT_LT(*wet, 1500) << "a wet probe pulls its voltage down";

  // The inlet has to close first: it fills as fast as the pump drains, so the level would
  // otherwise stand still.
  h.Send(0x45, K::Switch, 0);
  h.Send(0x66, K::Value, 100);  // the pump drains 3 % a second
  h.Send(0x47, K::Switch, 1);   // compressed air raises the pressure past the switch
  // 10 s of draining take away 30 of the 54 points. The level ends 24 points above the start,
  // which uncovers the high and cushion probes while the low one stays wet.
  h.Run(10000);
  s = h.Status();
  EXPECT_EQ(s & (kHigh | kCushion), 0u);
  EXPECT_NE(s & kLow, 0u);
  EXPECT_NE(s & kPressure, 0u);
  auto dry = h.LastValue(h.FetchSamples(), 0x5400);
  ASSERT_TRUE(dry);
  // The opposite of the wet reading: once the probe is uncovered, its voltage rises above 3000.
  EXPECT_GT(*dry, 3000);
}

// Packs a time into the three words of the clock record, two bytes to a word with the first in the
// low byte. For 2026-12-15 10:53:20 that gives 0x0C1A, 0x0A0F and 0x1435. Nothing is checked here,
// so the tests can also build impossible dates; the year must not be below 2000.
std::vector<std::uint16_t> ClockWords(int year, int month, int day, int hour, int minute,
                                      int second) {
  return {static_cast<std::uint16_t>((year - 2000) | (month << 8)),
          static_cast<std::uint16_t>(day | (hour << 8)),
          static_cast<std::uint16_t>(minute | (second << 8))};
}

// Asks for the clock and returns its words. Without an answer the result is empty, which makes the
// caller's comparison fail instead of reading a missing message. Each call also runs the device
// for 3 ms.
std::vector<std::uint16_t> ReadClock(SimHost& h) {
  h.Send(0x05, K::Record);
  auto m = SimHost::Last(h.Run(3), 0x05, K::Record);
  if (!m) return {};
  return {m->payload().begin(), m->payload().end()};
}

TEST(SimClock, StartsUnsetThenTicksFromTheWrittenTime) {
  for (SimFamily f : kAllFamilies) {
    SCOPED_TRACE(SimFamilyKey(f));
    SimHost h(f);
    EXPECT_EQ(ReadClock(h), (std::vector<std::uint16_t>{0, 0, 0})) << "unset: all bytes 0";
    h.clock.Advance(5000);
    EXPECT_EQ(ReadClock(h), (std::vector<std::uint16_t>{0, 0, 0})) << "an unset clock stands";

    h.Send(0x05, K::Write, 0, ClockWords(2026, 12, 15, 10, 53, 20));
    auto echo = SimHost::Last(h.Run(3), 0x05, K::Record);
    ASSERT_TRUE(echo);
    EXPECT_EQ(std::vector<std::uint16_t>(echo->payload().begin(), echo->payload().end()),
              ClockWords(2026, 12, 15, 10, 53, 20));
    // 61 s after 10:53:20 is 10:54:21, so seconds and minutes both carry. The few milliseconds
    // spent in Run are too short to reach the next second.
    h.clock.Advance(61000);
    EXPECT_EQ(ReadClock(h), ClockWords(2026, 12, 15, 10, 54, 21));
  }
}

TEST(SimClock, CalendarRollsOverAndImpossibleDatesAreRefused) {
  SimHost h(SimFamily::BiocideSensor);
  h.Send(0x05, K::Write, 0, ClockWords(2026, 12, 31, 23, 59, 59));
  h.Run(3);
  // Two seconds from 23:59:59 on 31 December carry through every field and end at 00:00:01 on 1
  // January.
  h.clock.Advance(2000);
  EXPECT_EQ(ReadClock(h), ClockWords(2027, 1, 1, 0, 0, 1));

  h.Send(0x05, K::Write, 0, ClockWords(2028, 2, 28, 23, 59, 59));
  h.Run(3);
  h.clock.Advance(1000);
  EXPECT_EQ(ReadClock(h), ClockWords(2028, 2, 29, 0, 0, 0)) << "leap day";

  // The clock keeps running during the loop. The four writes take 3 ms each, so it stays within
  // the same second and can be compared with this one reading.
  const auto before = ReadClock(h);
  // One date each for a 29 February outside a leap year, a month above 12, a month of 0 and an
  // hour of 24. A refused write must leave the running time as it was.
  for (const auto& bad : {ClockWords(2027, 2, 29, 0, 0, 0), ClockWords(2026, 13, 1, 0, 0, 0),
                          ClockWords(2026, 0, 1, 0, 0, 0), ClockWords(2026, 1, 1, 24, 0, 0)}) {
    h.Send(0x05, K::Write, 0, bad);
    auto echo = SimHost::Last(h.Run(3), 0x05, K::Record);
    ASSERT_TRUE(echo) << "a refused write is still answered with the clock";
    EXPECT_EQ(std::vector<std::uint16_t>(echo->payload().begin(), echo->payload().end()), before);
  }
}

// One record written twice, with a Save in between, and an output with its status bit. After a
// power cycle the record must hold the saved values, and the output must be off.
struct SaveCase {
  SimFamily family;
  MessageId record;
  std::vector<std::uint16_t> saved, unsaved;
  DeviceMessage output;
  int statusBit;
};

TEST(SimSettings, SaveKeepsSettingsAcrossPowerCycleAndOutputsComeBackOff) {
  const SaveCase cases[] = {
      {SimFamily::PalvaMotion, 0x2D, {500, 80}, {700, 90}, DeviceMessage(0x2C, K::Value, 50), 28},
      {SimFamily::BiocideSensor,
       0x65,
       {2000, 250, 100},
       {3000, 250, 50},
       DeviceMessage(0x65, K::Switch, 1),
       27},
      {SimFamily::VOQ, 0x53, {2000, 30}, {2500, 40}, DeviceMessage(0x66, K::Value, 60), 15},
      {SimFamily::VOQLight, 0x70, {450}, {900}, DeviceMessage(0x49, K::Switch, 1), 3},
      {SimFamily::VOQAtmos, 0x67, {3000, 200}, {3500, 100}, DeviceMessage(0x51, K::Switch, 1), 9},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(SimFamilyKey(c.family));
    SimHost h(c.family);
    h.Send(0x05, K::Write, 0, ClockWords(2026, 6, 1, 12, 0, 0));
    h.Send(c.record, K::Write, 0, c.saved);
    // Save shares id 0x05 with the clock record and differs only in kind. It has to come between
    // the two writes, because it keeps the values as they are at that moment.
    h.Send(0x05, K::Save);
    h.Send(c.record, K::Write, 0, c.unsaved);
    h.Send(c.output);
    h.Run(100);
    // The output must really be on before the power cycle; otherwise finding it off afterwards
    // would prove nothing.
    ASSERT_NE(h.Status() & (1u << c.statusBit), 0u);

    const auto generation = h.device->AttachGeneration();
    h.device->PowerCycle();
    EXPECT_TRUE(h.device->Attached());
    // The device is attached both before and after, so only the higher generation shows that it
    // was gone in between.
    EXPECT_GT(h.device->AttachGeneration(), generation);
    h.Send(c.record, K::Record);
    auto record = SimHost::Last(h.Run(5), c.record, K::Record);
    ASSERT_TRUE(record);
    EXPECT_EQ(std::vector<std::uint16_t>(record->payload().begin(), record->payload().end()),
              c.saved);
    // In the Biocide Sensor row the record and the output share id 0x65: the record survives the
    // power cycle, the switch state does not.
    EXPECT_EQ(h.Status() & (1u << c.statusBit), 0u) << "outputs are off after power-on";
    // The case takes less than a second of simulated time, so the clock still shows the second
    // that was written.
    EXPECT_EQ(ReadClock(h), ClockWords(2026, 6, 1, 12, 0, 0)) << "the clock runs on its battery";
  }
}

TEST(SimSettings, WithoutSaveAPowerCycleRestoresFactoryValuesAndMode) {
  SimHost h(SimFamily::PalvaMotion);
  h.Send(0x2F, K::Value, 90);
  h.Send(DeviceMessage::WithValue32(0x37, K::Value, 0x20000000u));  // External
  // Divides the test in two: the brightness and the mode above are saved, while the buzzer period
  // and the level record below are changed too late and must be lost.
  h.Send(0x05, K::Save);
  h.Send(0x30, K::Value, 1000);
  h.Send(0x36, K::Write, 0, std::vector<std::uint16_t>{1, 2});
  // Lets the device work through the commands before its power is cut.
  h.Run(5);
  h.device->PowerCycle();
  h.Send(0x2F, K::Query);
  h.Send(0x30, K::Query);
  h.Send(0x36, K::Record);
  auto out = h.Run(5);
  auto brightness = SimHost::Last(out, 0x2F, K::Value);
  auto buzzer = SimHost::Last(out, 0x30, K::Value);
  auto level = SimHost::Last(out, 0x36, K::Record);
  ASSERT_TRUE(brightness && buzzer && level);
  EXPECT_EQ(brightness->value(), 90u) << "saved";
  EXPECT_EQ(buzzer->value(), 250u) << "factory buzzer period";
  EXPECT_EQ(level->payload()[0], 1000);
  // The whole word is compared, so the saved mode must return and no output or other bit may be
  // set beside it.
  EXPECT_EQ(h.Status(), 0x20000000u) << "the saved mode";
}

}  // namespace
}  // namespace quorvel::testing
