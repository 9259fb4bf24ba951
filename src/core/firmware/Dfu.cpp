/*
 * Carries out erasing, writing and reading of the main controller's flash as sequences of DFU
 * control transfers. Each request passes through Control, which latches gone_ when the device is
 * lost; the waits poll GETSTATUS until the bootloader's state machine is ready, and CheckDevice
 * turns what they recorded into the step's result. Flash is addressed by a pointer plus a block
 * number, so BlockFor has to run before each data transfer. EraseTarget and BeginRead start a pass
 * by clearing gone_ and forgetting the pointer. The flash layout comes from the bootloader's own
 * descriptors, or else from the catalogue.
 */
#include "firmware/Dfu.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "link/UsbLink.h"

namespace quorvel {

namespace {

std::string Hex32(std::uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
  return s;
}

constexpr std::uint32_t kMaxBlockNumber = 0xFFFF - 2;  // wValue = block number + 2

}  // namespace

std::string DfuStatusName(std::uint8_t bStatus) {
  // USB DFU 1.1, table 6.2.
  static constexpr const char* kNames[] = {
      "OK",      "errTARGET", "errFILE",    "errWRITE",     "errERASE",    "errCHECK_ERASED",
      "errPROG", "errVERIFY", "errADDRESS", "errNOTDONE",   "errFIRMWARE", "errVENDOR",
      "errUSBR", "errPOR",    "errUNKNOWN", "errSTALLEDPKT"};
  // The array index is the status code itself, so the order of the names must stay: 6 gives
  // errPROG.
  if (bStatus < std::size(kNames)) return kNames[bStatus];
  char text[16];
  std::snprintf(text, sizeof text, "bStatus 0x%02X", bStatus);
  return text;
}

// Traced on "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg": 4 x 16 KiB reach
// 0x08010000, 64 KiB more reach 0x08020000 and 7 x 128 KiB end at 0x08100000. The sectors touch,
// so the result is one range of 1 MiB. A malformed part rejects the whole text instead of
// returning the ranges found so far.
std::optional<std::vector<FlashRange>> ParseDfuSeLayout(std::string_view text) {
  if (text.empty() || text[0] != '@') return std::nullopt;
  std::size_t at = text.find('/');
  if (at == std::string_view::npos) return std::nullopt;
  std::vector<FlashRange> ranges;
  const auto add = [&](std::uint64_t start, std::uint64_t size) {
    // Writable sectors that follow each other without a gap grow the last range, whatever their
    // sizes.
    if (!ranges.empty() && ranges.back().end() == start) {
      ranges.back().size += size;
    } else {
      ranges.push_back(FlashRange{std::uint32_t(start), size});
    }
  };
  while (at != std::string_view::npos && at + 1 < text.size()) {
    // "/0xADDRESS/sectors"
    const std::size_t addrEnd = text.find('/', at + 1);
    if (addrEnd == std::string_view::npos) return std::nullopt;
    std::string_view addr = text.substr(at + 1, addrEnd - at - 1);
    if (addr.size() < 3 || addr[0] != '0' || (addr[1] != 'x' && addr[1] != 'X'))
      return std::nullopt;
    std::uint64_t address = 0;
    // from_chars takes no "0x" prefix, hence the two characters skipped; stopping short of the end
    // means a stray character and rejects the text.
    auto r = std::from_chars(addr.data() + 2, addr.data() + addr.size(), address, 16);
    if (r.ec != std::errc() || r.ptr != addr.data() + addr.size()) return std::nullopt;
    // Finds the next address part, if there is one; without it the sector list runs to the end of
    // the text and the outer loop ends after it.
    at = text.find('/', addrEnd + 1);
    std::string_view sectors = text.substr(
        addrEnd + 1, at == std::string_view::npos ? std::string_view::npos : at - addrEnd - 1);
    while (!sectors.empty()) {
      const std::size_t comma = sectors.find(',');
      std::string_view item = sectors.substr(0, comma);
      sectors.remove_prefix(comma == std::string_view::npos ? sectors.size() : comma + 1);
      // "NN*SSSua": count, size, unit (' ', 'K', 'M'), attribute letter
      const std::size_t star = item.find('*');
      if (star == std::string_view::npos || item.size() < star + 3) return std::nullopt;
      std::uint64_t count = 0, size = 0;
      auto c = std::from_chars(item.data(), item.data() + star, count);
      auto z = std::from_chars(item.data() + star + 1, item.data() + item.size(), size);
      if (c.ec != std::errc() || z.ec != std::errc()) return std::nullopt;
      std::string_view rest(z.ptr, std::size_t(item.data() + item.size() - z.ptr));
      if (rest.size() != 2) return std::nullopt;
      if (rest[0] == 'K')
        size <<= 10;
      else if (rest[0] == 'M')
        size <<= 20;
      else if (rest[0] != ' ' && rest[0] != 'B')
        return std::nullopt;
      // With these bounds count * size is at most 2^48, so the 64-bit product cannot overflow.
      if (count > 0x10000 || size > (1ull << 32)) return std::nullopt;
      // The letter's bit 2 decides: 'g' is 0x67 and has it, 'a' is 0x61 and does not. Sectors
      // without it still move the address on, which leaves a gap between the ranges.
      if (rest[1] & 0x04) add(address, count * size);
      address += count * size;
    }
  }
  return ranges;
}

LinkState LinkDfuConnection::State() const {
  return link_.State();
}

UsbDevice* LinkDfuConnection::Device() const {
  // In any other link state the device is reported as null, which Control treats the same as an
  // unplugged one.
  return link_.State() == LinkState::Bootloader ? link_.Device() : nullptr;
}

CDfu::CDfu(DfuConnection& connection, Clock& clock) : connection_(connection), clock_(clock) {}

UsbTransfer CDfu::Control(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                          std::span<std::uint8_t> data, std::uint16_t wIndex) {
  UsbDevice* device = connection_.Device();
  if (device == nullptr) {
    gone_ = true;
    return {UsbResult::DeviceGone, 0};
  }
  const UsbSetupPacket setup{bmRequestType, bRequest, wValue, wIndex, std::uint16_t(data.size())};
  const UsbTransfer t = device->ControlTransfer(setup, data, kTransferTimeout);
  // Stays set for the rest of the operation, so the wait loops can stop early and CheckDevice can
  // name the cause even when later requests fail differently.
  if (t.result == UsbResult::DeviceGone) gone_ = true;
  return t;
}

bool CDfu::ClearStatus() {
  return Control(dfu::kRequestOut, dfu::kClrStatus, 0, {}).ok();
}

// Succeeds on status OK with either the wanted state or dfuIDLE, so waiting for dfuDNBUSY also
// ends when the device is already idle. Any other answer is met with CLRSTATUS and a new poll
// until the time limit.
bool CDfu::WaitForState(std::uint8_t state, DfuStatus& status, std::uint16_t& elapsedMs) {
  const std::uint64_t start = clock_.NowMs();
  const std::uint64_t deadline = start + kWaitLimitMs;
  for (;;) {
    // Read into a copy, so a failed transfer cannot leave a half-filled answer in the caller's
    // buffer.
    DfuStatus answer = status;
    if (Control(dfu::kRequestIn, dfu::kGetStatus, 0, answer).ok()) status = answer;
    const std::uint8_t bStatus = status[0], bState = status[4];
    if (bStatus == dfu::kStatusOk && (bState == dfu::kIdle || bState == state)) {
      elapsedMs = std::uint16_t(clock_.NowMs() - start);
      return true;
    }
    // errUNKNOWN and errSTALLEDPKT are only cleared and polled again; other error codes are
    // recorded and make CheckDevice fail the step, even if a later poll succeeds.
    if (bStatus != dfu::kStatusOk && bStatus != dfu::kErrUnknown &&
        bStatus != dfu::kErrStalledPkt) {
      // Must come before Note, which changes lastResult_: both keep the first error of the
      // operation, so the code and the text belong together.
      if (lastResult_ == FirmwareResult::Ok) errorStatus_ = bStatus;
      Note(FirmwareResult::DeviceError, "the bootloader reported " + DfuStatusName(bStatus));
    }
    // A device that is gone will not come back within the wait; the run ends at once.
    if (gone_) break;
    ClearStatus();
    // Only the low byte of bwPollTimeout is honoured: the bootloader's timeouts fit in it. A zero
    // still waits 1 ms, so a device that keeps failing is not asked thousands of times a second.
    clock_.SleepMs(std::max<std::uint8_t>(status[1], 1));
    if (clock_.NowMs() >= deadline) break;
  }
  elapsedMs = std::uint16_t(clock_.NowMs() - start);
  Trace("wait for bState " + std::to_string(state) + " failed: bState " +
        std::to_string(status[4]) + ", bStatus " + std::to_string(status[0]));
  return false;
}

bool CDfu::Wait(std::uint8_t state, DfuStatus& status) {
  std::uint16_t elapsed = 0;
  return WaitForState(state, status, elapsed);
}

// Unlike WaitForState it accepts dfuIDLE or dfuDNLOAD-IDLE and records no error status, so it
// leaves LastResult alone.
bool CDfu::WaitForIdle(DfuStatus& status) {
  const std::uint64_t deadline = clock_.NowMs() + kWaitLimitMs;
  for (;;) {
    DfuStatus answer = status;
    if (Control(dfu::kRequestIn, dfu::kGetStatus, 0, answer).ok()) status = answer;
    if (status[0] == dfu::kStatusOk && (status[4] == dfu::kIdle || status[4] == dfu::kDnloadIdle)) {
      return true;
    }
    if (gone_) return false;
    ClearStatus();
    clock_.SleepMs(std::max<std::uint8_t>(status[1], 1));
    if (clock_.NowMs() >= deadline) return false;
  }
}

void CDfu::SetPointer(std::uint32_t address) {
  // The pointer command is a DNLOAD, accepted only in dfuIDLE or dfuDNLOAD-IDLE. Coming from an
  // upload, the wait clears the state until one of them is reported, and a failed wait gets one
  // second try.
  if (!Wait(dfu::kDnloadIdle, status_)) {
    ClearStatus();
    Wait(dfu::kDnloadIdle, status_);
  }
  // The address follows the command byte low byte first: 0x08010000 is sent as 21 00 00 01 08.
  std::uint8_t cmd[5] = {dfu::kCmdSetAddress, std::uint8_t(address), std::uint8_t(address >> 8),
                         std::uint8_t(address >> 16), std::uint8_t(address >> 24)};
  Control(dfu::kRequestOut, dfu::kDnload, 0, cmd);
  // In DfuSe the command is carried out on the GETSTATUS that follows it, so this first wait
  // starts it and the second sees it finished.
  Wait(dfu::kDnBusy, status_);
  Wait(dfu::kDnloadIdle, status_);
  pointer_ = address;
  pointerSet_ = true;
}

std::uint16_t CDfu::BlockFor(std::uint32_t address) {
  // A new 64 KiB region gets its own pointer, as a file's extended address record gives it.
  if (pointerSet_ && address >= pointer_ && (address >> 16) == (pointer_ >> 16) &&
      (address - pointer_) % DfuBlockSize == 0 &&
      (address - pointer_) / DfuBlockSize <= kMaxBlockNumber) {
    return std::uint16_t((address - pointer_) / DfuBlockSize);
  }
  SetPointer(address);
  return 0;
}

bool CDfu::CheckDevice(const std::string& what, std::optional<std::uint32_t> address) {
  if (gone_) return Fail(FirmwareResult::DeviceGone, "the device went away while " + what);
  // A wait that merely ran out of time does not fail the step here; only a lost device or a
  // recorded error status does. This relies on lastResult_ having been reset when the operation
  // began.
  if (lastResult_ != FirmwareResult::DeviceError) return true;
  lastDeviceStatus_ = DfuStatusName(errorStatus_);
  lastAddress_ = address;
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", errorStatus_);
  std::string text = "the bootloader reported " + lastDeviceStatus_ + " (bStatus " + code + ")";
  text += address ? " for the block at " + Hex32(*address) : " while " + what;
  lastDetail_ = text;
  return false;
}

bool CDfu::EraseTarget() {
  gone_ = false;
  pointerSet_ = false;
  ClearStatus();
  // The erase command has to start from dfuIDLE, whatever state an earlier run left behind.
  Wait(dfu::kIdle, status_);
  std::uint8_t erase = dfu::kCmdErase;
  // The command byte alone, with no address after it, asks for a mass erase.
  Control(dfu::kRequestOut, dfu::kDnload, 0, {&erase, 1});
  // An ST bootloader holds the next request until the erase is done; the wait survives that.
  Wait(dfu::kDnBusy, status_);
  Wait(dfu::kDnloadIdle, status_);
  return CheckDevice("erasing", std::nullopt);
}

bool CDfu::WriteRange(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const std::uint16_t block = BlockFor(address);
  if (!CheckDevice("setting the address", address)) return false;
  // Control takes a writable span because it serves both directions, so the constant bytes are
  // copied first.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  // Block numbers start at wValue 2, as 0 is taken by the commands: block 2 goes out as wValue 4.
  // Blocks count in steps of DfuBlockSize even when the data is shorter.
  Control(dfu::kRequestOut, dfu::kDnload, std::uint16_t(block + 2), data);
  Wait(dfu::kDnBusy, status_);
  Wait(dfu::kDnloadIdle, status_);
  return CheckDevice("programming", address);
}

bool CDfu::BeginRead() {
  gone_ = false;
  // Makes the first ReadRange set the pointer afresh instead of counting on from the last write.
  pointerSet_ = false;
  ClearStatus();
  Wait(dfu::kUploadIdle, status_);
  return CheckDevice("reading", std::nullopt);
}

bool CDfu::ReadRange(std::uint32_t address, std::span<std::uint8_t> out) {
  const std::uint16_t block = BlockFor(address);
  // After BlockFor has set a new pointer the device is in dfuDNLOAD-IDLE, where no upload is
  // accepted; this wait clears that state until dfuIDLE or dfuUPLOAD-IDLE is reported.
  Wait(dfu::kUploadIdle, status_);
  // A whole block is requested even for a short range and only the wanted part is copied. A range
  // longer than DfuBlockSize can never be filled and ends in the failure below.
  std::vector<std::uint8_t> buffer(DfuBlockSize);
  const UsbTransfer t = Control(dfu::kRequestIn, dfu::kUpload, std::uint16_t(block + 2), buffer);
  if (!t.ok()) Wait(dfu::kUploadIdle, status_);
  if (!t.ok() || t.transferred < out.size()) {
    lastAddress_ = address;
    return Fail(gone_ ? FirmwareResult::DeviceGone : FirmwareResult::TransferFailed,
                "the bootloader did not return the memory at " + Hex32(address));
  }
  std::copy_n(buffer.begin(), out.size(), out.begin());
  return true;
}

std::optional<std::vector<FlashRange>> CDfu::AnnouncedFlash() {
  // The interface descriptor of the DFU interface names the string that holds the layout.
  std::uint8_t head[9] = {};
  if (!Control(0x80, 6, 0x0200, head).ok()) return std::nullopt;
  // The configuration descriptor's total length, low byte first; the second request fetches that
  // much, up to 1024 bytes, to include the interface descriptors behind it.
  const std::uint16_t total = std::uint16_t(head[2] | head[3] << 8);
  std::vector<std::uint8_t> config(std::min<std::uint16_t>(total, 1024));
  const UsbTransfer t = Control(0x80, 6, 0x0200, config);
  if (!t.ok()) return std::nullopt;
  std::uint8_t iInterface = 0;
  // Walks the descriptors by their length byte; a length below 2 ends the walk, since a zero would
  // keep it in place forever.
  for (std::size_t at = 0; at + 2 <= t.transferred && config[at] >= 2; at += config[at]) {
    // An interface descriptor (type 4) of class 0xFE, subclass 1, which is DFU, in alternate
    // setting 0; its byte 8 is the string's index, and 0 means it has none.
    if (config[at + 1] == 4 && at + 9 <= t.transferred && config[at + 5] == 0xFE &&
        config[at + 6] == 1 && config[at + 3] == 0) {
      iInterface = config[at + 8];
      break;
    }
  }
  if (iInterface == 0) return std::nullopt;
  std::uint8_t text[255] = {};
  const UsbTransfer s = Control(0x80, 6, std::uint16_t(0x0300 | iInterface), text, 0x0409);
  if (!s.ok() || s.transferred < 2) return std::nullopt;
  std::string ascii;
  // Skips the length and type bytes, then takes UTF-16 units low byte first: 08 03 40 00 49 00 6E
  // 00 gives "@In". The smaller of the received and the stated length bounds the loop.
  for (std::size_t i = 2; i + 1 < std::min<std::size_t>(s.transferred, text[0]); i += 2)
    ascii += text[i + 1] == 0 ? char(text[i]) : '?';
  return ParseDfuSeLayout(ascii);
}

std::vector<FlashRange> CDfu::TargetFlash() {
  // A valid layout without writable sectors comes back as an empty list and is still used; the
  // catalogue steps in only when no layout could be read or parsed.
  if (auto announced = AnnouncedFlash()) return *announced;
  return catalogueFlash_;
}

bool CDfu::ProgramWithProgress(const std::filesystem::path& path, FirmwareProgress& progress) {
  SetFirmwarePath(path);
  NewRun();
  progress_ = &progress;
  const bool ok = Program();
  progress_ = nullptr;
  return ok;
}

bool CDfu::VerifyWithProgress(const std::filesystem::path& path, FirmwareProgress& progress) {
  // For the path just programmed the run goes on with the image already read; another path starts
  // a new run and is read afresh.
  if (path != firmwarePath_) {
    SetFirmwarePath(path);
    NewRun();
  }
  progress_ = &progress;
  const bool ok = Verify();
  progress_ = nullptr;
  return ok;
}

// Works on its own status buffer and returns true whatever the waits saw; an error status met by a
// Wait still shows in LastResult.
bool CDfu::Leave() {
  ResetResult();
  gone_ = false;
  DfuStatus status{};
  ClearStatus();
  WaitForIdle(status);
  std::uint8_t cmd[5] = {dfu::kCmdSetAddress, std::uint8_t(DfuFlashBase),
                         std::uint8_t(DfuFlashBase >> 8), std::uint8_t(DfuFlashBase >> 16),
                         std::uint8_t(DfuFlashBase >> 24)};
  Control(dfu::kRequestOut, dfu::kDnload, 0, cmd);
  Wait(dfu::kDnBusy, status);
  Wait(dfu::kDnloadIdle, status);
  std::uint8_t leave = dfu::kCmdLeave;
  Control(dfu::kRequestOut, dfu::kDnload, 0, {&leave, 1});
  Wait(dfu::kManifest, status);
  return true;
}

bool CDfu::Connect(std::uint8_t mode) {
  ResetResult();
  NewRun();
  const std::uint64_t start = clock_.NowMs();
  // The state is looked at before the first sleep, so a bootloader already present costs no delay.
  // After the sleep that reaches the limit it is not looked at again: the last look comes at about
  // 9 s.
  while (std::uint8_t(connection_.State()) != mode) {
    clock_.SleepMs(1000);
    if (clock_.NowMs() - start >= kConnectLimitMs) {
      return Fail(FirmwareResult::NoBootloader, "the bootloader did not appear within 10 s");
    }
  }
  return true;
}

}  // namespace quorvel
