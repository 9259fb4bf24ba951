// quorvelctl hex-info and flash: what a firmware file holds, and programming the main controller
// through its DFU bootloader as the firmware update worker does, without the dialog.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/FirmwareCli.h"
#include "firmware/Dfu.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/HexFile.h"
#include "panels/PanelCommon.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel::cli {
namespace {

// A wider span than this is data far apart (flash and RAM images), not one binary.
constexpr std::uint64_t kMaxBinBytes = 64u << 20;
constexpr std::uint64_t kBootloaderWaitMs = 10000;  // CDfu::Connect's bound
constexpr std::uint64_t kRestartWaitMs = 10000;
constexpr std::uint64_t kPollStepMs = 100;

std::string Hex32(std::uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
  return s;
}

}  // namespace

int RunHexInfo(const std::string& path, const std::string& binPath, bool json, std::ostream& shown,
               std::ostream& err) {
  std::ostringstream hidden;
  std::ostream& out = json ? hidden : shown;
  const HexImage image = CheckHexFile(path);
  if (!image.ok()) return Fail(err, DamageText(path, image), exit_code::kDataError);
  std::uint32_t crc = 0;
  for (const auto& s : image.segments) crc = Crc32(s.bytes.data(), s.bytes.size(), crc);
  JsonObject result;
  {
    std::string segments = "[";
    for (const auto& s : image.segments)
      segments +=
          (segments.size() > 1 ? ", " : "") + JsonObject()
                                                  .Add("start", Hex32(s.address))
                                                  .Add("end", Hex32(s.end() - 1))
                                                  .Add("bytes", std::uint64_t(s.bytes.size()))
                                                  .Text();
    char crcText[16];
    std::snprintf(crcText, sizeof crcText, "0x%08X", crc);
    result.Add("file", path)
        .Add("records", std::uint64_t(image.records))
        .Add("lines", std::uint64_t(image.lines))
        .AddRaw("segments", segments + "]")
        .Add("bytes", std::uint64_t(image.dataBytes()))
        .Add("crc32", crcText);
    if (image.startAddress)
      result.Add("start", Hex32(*image.startAddress));
    else
      result.AddNull("start");
  }
  const auto finish = [&](int code) {
    if (json && code == exit_code::kOk) shown << result.Text() << "\n";
    return code;
  };
  out << "File:      " << path << "\n"
      << "Records:   " << image.records << " in " << image.lines << " lines\n"
      << "Segments:  " << image.segments.size() << "\n";
  for (const auto& s : image.segments) {
    out << "  " << Hex32(s.address) << " - " << Hex32(s.end() - 1) << "  " << s.bytes.size()
        << " bytes\n";
  }
  char crcText[16];
  std::snprintf(crcText, sizeof crcText, "0x%08X", crc);
  out << "Data:      " << image.dataBytes() << " bytes, CRC-32 " << crcText
      << " (segments in address order, holes not included)\n";
  if (image.startAddress) out << "Start:     " << Hex32(*image.startAddress) << " (type 05)\n";
  if (binPath.empty()) return finish(exit_code::kOk);

  if (image.segments.empty())
    return Fail(err, path + " holds no data; nothing to write", exit_code::kDataError);
  const std::uint64_t span = image.highestEnd() - image.lowestAddress();
  if (span > kMaxBinBytes) {
    return Fail(err,
                "--to-bin refused: the data lie from " + Hex32(image.lowestAddress()) + " to " +
                    Hex32(image.highestEnd() - 1) + ", " + std::to_string(span >> 20) +
                    " MiB with the gaps filled; the segments are too far apart for one "
                    "binary (at most " +
                    std::to_string(kMaxBinBytes >> 20) + " MiB)",
                exit_code::kDataError);
  }
  std::vector<std::uint8_t> bin(span, 0xFF);
  for (const auto& s : image.segments) {
    std::copy(s.bytes.begin(), s.bytes.end(), bin.begin() + (s.address - image.lowestAddress()));
  }
  // Written beside the target and renamed, so a failed write leaves no half file under its name.
  const std::string temp = binPath + ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    if (!file.flush()) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return Fail(err, "cannot write " + binPath, exit_code::kIoError);
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, binPath, ec);
  if (ec) return Fail(err, "cannot write " + binPath + ": " + ec.message(), exit_code::kIoError);
  out << "Binary:    " << binPath << ", " << bin.size() << " bytes from "
      << Hex32(image.lowestAddress()) << ", holes filled with 0xFF\n";
  result.Add("binary", binPath);
  return finish(exit_code::kOk);
}

int RunFlash(const DeviceOptions& options, const std::string& path, bool json, std::ostream& shown,
             std::ostream& err) {
  std::ostringstream hidden;
  std::ostream& out = json ? hidden : shown;
  // Checked before any device traffic: a damaged file must not reach the device at all.
  const HexImage image = CheckHexFile(path);
  if (!image.ok()) return Fail(err, DamageText(path, image), exit_code::kDataError);

  std::string error;
  int code = exit_code::kNoDevice;
  std::unique_ptr<CliSession> session = CliSession::Create(options, error, code);
  if (!session) return Fail(err, error, code);
  CUsbLink& link = session->link();
  Clock& clock = session->clock();
  if (!session->ConnectAnyMode(3000, error)) return Fail(err, error, exit_code::kNoDevice);
  // Gone in the middle is no device; anything else the device refused.
  const auto failed = [&] {
    link.Watch();  // lets go of a device that is no longer there
    return session->deviceLost() || link.State() == LinkState::NotConnected ? exit_code::kNoDevice
                                                                            : exit_code::kFailed;
  };

  if (link.State() == LinkState::Application) {
    Steps().Step("restarting the device into its bootloader");
    out << "Restarting the device into its bootloader\n";
    BeginMainUpdate(link);
    const std::uint64_t start = clock.NowMs();
    while (link.State() != LinkState::Bootloader && clock.NowMs() - start < kBootloaderWaitMs) {
      session->Pump(kPollStepMs);
      if (link.State() == LinkState::NotConnected) link.Poll();
    }
  }
  // The poll above is the 10 s wait of CDfu::Connect (here one thread polls and waits).
  if (link.State() != LinkState::Bootloader) {
    return Fail(err, "the bootloader did not appear within 10 s", exit_code::kNoDevice);
  }
  Steps().Step("programming " + std::to_string(image.dataBytes()) + " bytes");
  LinkDfuConnection connection(link);
  CDfu dfu(connection, clock);
  dfu.SetFirmwarePath(path);
  dfu.Connect(std::uint8_t(LinkState::Bootloader));
  const bool tty = &out == &std::cout && ::isatty(STDOUT_FILENO);
  bool ok;
  {
    CliProgress bar(out, tty, "Programming");
    ok = dfu.ProgramWithProgress(path, bar);
  }
  if (!ok) return Fail(err, std::string("programming failed: ") + dfu.LastDetail(), failed());
  Steps().Step("verifying");
  {
    CliProgress bar(out, tty, "Verifying  ");
    ok = dfu.VerifyWithProgress(path, bar);
  }
  if (!ok) {
    const int why = failed();
    return Fail(err, std::string("verification failed: ") + dfu.LastDetail(), why);
  }
  out << "Verified " << image.dataBytes() << " bytes\n";
  Steps().Step("verified; restarting the firmware");
  dfu.Leave();
  EndUpdate(link, UpdateState::Done);
  if (!session->Connect(kRestartWaitMs, error)) {
    return Fail(err,
                "programmed and verified, but the device did not restart in application "
                "mode: " +
                    error,
                exit_code::kNoDevice);
  }
  const std::string version = FormatVersion(session->document()->device.softwareVersion);
  out << "SW Version: " << version << "\n";
  if (json) {
    shown << JsonObject()
                 .Add("port", options.simulate.empty() ? options.portPath : std::string("sim"))
                 .Add("file", path)
                 .Add("bytes", std::uint64_t(image.dataBytes()))
                 .Add("verified", true)
                 .Add("sw_version", version)
                 .Text()
          << "\n";
  }
  return exit_code::kOk;
}

}  // namespace quorvel::cli
