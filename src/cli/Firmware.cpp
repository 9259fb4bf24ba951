// quorvelctl hex-info and flash: what a firmware file holds and whether it fits a target, and
// programming the main controller (DFU) or the front end (through the bridge) in the update run
// the dialog drives; the command keeps only the choice of file and device, and the output.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/Command.h"
#include "cli/FirmwareCli.h"
#include "cli/HistoryCli.h"
#include "devices/DeviceCatalogue.h"
#include "doc/DeviceInfo.h"
#include "firmware/Dfu.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/HexFile.h"
#include "firmware/STM32UARTBootloader.h"
#include "panels/PanelCommon.h"
#include "platform/Platform.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel::cli {
namespace {

// Far more than any device's flash as HEX text: standard input is read whole, but not forever.
constexpr std::size_t kMaxHexTextBytes = std::size_t(256) << 20;

// All of 'in' into 'text'; false when it holds more than 'cap' bytes.
bool ReadCapped(std::istream& in, std::size_t cap, std::string& text) {
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, std::size_t(in.gcount()));
    if (text.size() > cap) return false;
  }
  return true;
}

// A wider span than this is data far apart (flash and RAM images), not one binary.
constexpr std::uint64_t kMaxBinBytes = 64u << 20;
constexpr std::uint64_t kRestartWaitMs = 10000;
constexpr std::uint64_t kPollStepMs = 100;
constexpr std::uint64_t kProgressStepMs = 20;
constexpr std::uint64_t kConnectWaitMs = 3000;
constexpr std::uint64_t kAnswerWaitMs = 1500;

std::string Hex32(std::uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
  return s;
}

// A file that cannot be read is no input (66); a damaged one bad data (65).
int ImageError(const std::string& path, const HexImage& image, std::ostream& err) {
  return Fail(err, DamageText(path, image),
              image.damage->line == 0 ? exit_code::kNoInput : exit_code::kDataError);
}

// Held for a whole flash sequence: a second run on the same device is told it is busy instead of
// taking the device over when it restarts.
class FlashLock {
 public:
  FlashLock() = default;
  FlashLock(const FlashLock&) = delete;
  FlashLock& operator=(const FlashLock&) = delete;
  // False with 'error' set when another run holds the device, or the lock cannot be made.
  bool Take(const std::string& port, std::string& error, bool& busy) {
    busy = false;
    const std::string dir = platform::RuntimeDir();
    std::string name;
    for (char c : port) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const std::string file = dir + "/flash-" + name + ".lock";
    int e = 0;
    const platform::ExclusiveLock::Result r = lock_.Take(file, e);
    if (r == platform::ExclusiveLock::Result::Failed) {
      error = "cannot make the device lock " + file + ": " + std::strerror(e);
      return false;
    }
    if (r == platform::ExclusiveLock::Result::Busy) {
      busy = true;
      error = "the device on port " + port + " is busy: another quorvelctl flash is programming it";
      return false;
    }
    return true;
  }

 private:
  platform::ExclusiveLock lock_;
};

const char* StepName(UpdateState s) {
  switch (s) {
    case UpdateState::Connecting:
    case UpdateState::ConnectFailed:
      return "connecting";
    case UpdateState::Erasing:
      return "erasing";
    case UpdateState::Programming:
    case UpdateState::ProgramFailed:
      return "programming";
    case UpdateState::Verifying:
    case UpdateState::VerifyFailed:
      return "verifying";
    case UpdateState::Done:
      return "done";
  }
  return "unknown";
}

std::string Seconds(std::uint64_t ms) {
  char s[32];
  std::snprintf(s, sizeof s, "%llu.%llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000 / 100));
  return s;
}

std::string VersionOf(std::uint16_t v) {
  return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code e1, e2;
  const auto ca = std::filesystem::weakly_canonical(a, e1);
  const auto cb = std::filesystem::weakly_canonical(b, e2);
  return !e1 && !e2 && ca == cb;
}

// The flash of the main controller of the device the options name, and what to call it: the
// layout its bootloader announces, or the catalogue's for its type. Returns an exit code.
int DeviceFlash(DeviceOptions device, std::vector<FlashRange>& flash, std::string& name,
                std::ostream& err) {
  if (device.simulate.empty()) ApplyUsbIdSettings(device, err);
  if (const int code = SelectDevice(device, err); code != exit_code::kOk) return code;
  std::string error;
  int code = exit_code::kNoDevice;
  std::unique_ptr<CliSession> session = CliSession::Create(device, error, code);
  if (!session) return Fail(err, error, code);
  if (!session->ConnectAnyMode(kConnectWaitMs, error))
    return Fail(err, error, exit_code::kNoDevice);
  const std::string port = session->OpenedPort();
  if (session->link().State() == LinkState::Bootloader) {
    LinkDfuConnection connection(session->link());
    CDfu dfu(connection, session->clock());
    if (auto announced = dfu.AnnouncedFlash()) flash = *announced;
    name = "the device in its bootloader";  // it does not say what it is
  } else {
    const std::uint16_t type = session->document()->device.deviceType;
    flash = CatalogueFlash(FirmwareTypeOf(type), false);
    name = "the " + std::string(DeviceTypeName(type));
  }
  if (!device.simulate.empty())
    name.insert(4, "simulated ");
  else if (!port.empty())
    name += " on port " + port;
  return exit_code::kOk;
}

}  // namespace

int RunHexInfo(const std::string& input, const std::string& binPath, const std::string& target,
               const DeviceOptions* device, bool json, std::istream& in, std::ostream& data,
               std::ostream& shown, std::ostream& err) {
  // Standard input is named so in what is said of it; the JSON keeps the "-" it was given.
  const std::string path = IsStandardStream(input) ? "standard input" : input;
  std::ostringstream hidden;
  const bool binToData = IsStandardStream(binPath);
  std::ostream& out = json ? hidden : shown;
  std::optional<std::uint16_t> targetType;
  bool targetFrontEnd = false;
  if (!target.empty()) {
    const std::size_t colon = target.find(':');
    const std::string family = target.substr(0, colon);
    targetFrontEnd = colon != std::string::npos;
    if (targetFrontEnd && target.substr(colon + 1) != "frontend")
      return Fail(err, "--target takes FAMILY or FAMILY:frontend, not " + target,
                  exit_code::kUsage);
    const DeviceRow* row = FindDeviceRowByKey(family);
    if (row == nullptr)
      return Fail(err, "--target: unknown family " + family + " (" + FamilyKeyList(", ") + ")",
                  exit_code::kUsage);
    targetType = row->type;
    if (targetFrontEnd && !HasFrontEnd(*targetType))
      return Fail(err, "--target: the " + family + " has no front end", exit_code::kUsage);
  }
  // Without a target, a device the command named (or a simulated one) is the target.
  const bool fromDevice =
      !targetType && device != nullptr &&
      (!device->simulate.empty() || !device->portPath.empty() || !device->serial.empty());
  // A target's bootloader places 16-bit addresses at the start of its flash.
  std::vector<FlashRange> flash =
      targetType ? CatalogueFlash(*targetType, targetFrontEnd) : std::vector<FlashRange>{};
  const std::uint32_t base16 = fromDevice ? DfuFlashBase : flash.empty() ? 0 : flash.front().start;
  HexImage image;
  if (IsStandardStream(input)) {
    std::string text;
    if (!ReadCapped(in, kMaxHexTextBytes, text))
      return Fail(err,
                  "standard input holds more than " + std::to_string(kMaxHexTextBytes >> 20) +
                      " MiB; that is no HEX file of a device",
                  exit_code::kDataError);
    image = CheckHexText(text, base16);
  } else {
    image = CheckHexFile(platform::PathFromUtf8(input), base16);
  }
  if (!image.ok()) return ImageError(path, image, err);
  // The file is answered for before any device is looked for.
  std::string targetName = target;
  if (fromDevice) {
    if (const int code = DeviceFlash(*device, flash, targetName, err); code != exit_code::kOk)
      return code;
  }
  const std::uint32_t crc = image.crc32;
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
    result.Add("file", input)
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
  if (fromDevice && flash.empty()) {
    out << "Target:    " << targetName << ": its flash is not known\n";
    result.Add("target", targetName).AddNull("fits");
  } else if (targetType || fromDevice) {
    const auto problem = FitProblem(image, flash);
    out << "Target:    " << targetName << ", flash " << Hex32(flash.front().start) << " - "
        << Hex32(flash.back().end() - 1) << ": "
        << (problem ? "does not fit: " + *problem : std::string("fits")) << "\n";
    result.Add("target", targetName).Add("fits", !problem.has_value());
    if (problem) {
      result.Add("why", *problem);
      if (json) shown << result.Text() << "\n";
      return Fail(
          err,
          path + " does not fit " + (fromDevice ? targetName : "the " + target) + ": " + *problem,
          exit_code::kDataError);
    }
  }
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
  // The segments go out as they are, the holes between them as 0xFF.
  const auto writeBinary = [&](std::ostream& file) {
    static const std::vector<char> erased(64 * 1024, char(0xFF));
    std::uint64_t at = image.lowestAddress();
    for (const auto& s : image.segments) {
      for (std::uint64_t gap = s.address - at; gap > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(gap, erased.size());
        file.write(erased.data(), std::streamsize(n));
        gap -= n;
      }
      file.write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
      at = s.end();
    }
    return static_cast<bool>(file.flush());
  };
  if (binToData) {
    if (!writeBinary(data))
      return Fail(err, "cannot write to standard output", exit_code::kIoError);
    out << "Binary:    standard output, " << span << " bytes from " << Hex32(image.lowestAddress())
        << ", holes filled with 0xFF\n";
    return exit_code::kOk;
  }
  // Written beside the target and renamed, so a failed write leaves no half file under its name.
  std::string temp;
  const int fd = platform::CreateBeside(binPath, temp);
  if (fd < 0)
    return Fail(err, "cannot write " + binPath + ": " + std::strerror(errno), exit_code::kIoError);
  {
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out | std::ios::binary, 64 * 1024);
    std::ostream file(&buffer);
    if (!writeBinary(file) || buffer.close() == nullptr) {
      platform::RemoveFile(temp);
      return Fail(err, "cannot write " + binPath, exit_code::kIoError);
    }
  }
  if (const int e = platform::RenameOver(temp, binPath); e != 0)
    return Fail(err, "cannot write " + binPath + ": " + std::strerror(e), exit_code::kIoError);
  out << "Binary:    " << binPath << ", " << span << " bytes from " << Hex32(image.lowestAddress())
      << ", holes filled with 0xFF\n";
  result.Add("binary", binPath);
  return finish(exit_code::kOk);
}

int ReadFlashImage(const std::string& path, bool json, std::ostream& out, std::ostream& err,
                   std::shared_ptr<const HexImage>& image) {
  const auto refuse = [&](const std::string& message, int code) {
    if (json) {
      out << JsonObject()
                 .Add("file", path)
                 .Add("ok", false)
                 .Add("step", "file")
                 .Add("error", message)
                 .Add("exit_code", code)
                 .Text()
          << "\n";
    }
    return Fail(err, message, code);
  };
  // 16-bit addresses go where the bootloaders place them: the start of their flash.
  HexImage read = CheckHexFile(platform::PathFromUtf8(path), DfuFlashBase);
  if (!read.ok())
    return refuse(DamageText(path, read),
                  read.damage->line == 0 ? exit_code::kNoInput : exit_code::kDataError);
  if (read.segments.empty())
    return refuse(path + " holds no data; nothing to program", exit_code::kDataError);
  image = std::make_shared<const HexImage>(std::move(read));
  return exit_code::kOk;
}

int RunFlash(const DeviceOptions& options, const FlashRequest& request, std::ostream& shown,
             std::ostream& err) {
  std::ostringstream hidden;
  std::ostream& out = request.json ? hidden : shown;
  const bool frontEnd = request.frontEnd;
  const char* const what = frontEnd ? "front end" : "main controller";
  // What --port named until a device is open; then the port of the device actually opened.
  std::string jsonPort = options.simulate.empty() ? options.portPath : "sim-" + options.simulate;
  std::string path = request.path;
  // Filled as the run goes; the failure object names what is known.
  std::optional<std::string> deviceStatus, failedAt;
  std::uint64_t eraseMs = 0, programMs = 0, verifyMs = 0;
  // Every refusal and failure is also one object on standard output with --json.
  const auto refuse = [&](const std::string& message, int code, const char* step) {
    if (request.json) {
      JsonObject failure;
      failure.Add("port", jsonPort).Add("file", path).Add("target", frontEnd ? "frontend" : "main");
      failure.Add("ok", false).Add("step", step).Add("error", message).Add("exit_code", code);
      if (deviceStatus) failure.Add("device_status", *deviceStatus);
      if (failedAt) failure.Add("address", *failedAt);
      if (eraseMs) failure.Add("erase_ms", eraseMs);
      shown << failure.Text() << "\n";
    }
    return Fail(err, message, code);
  };

  // Everything the file alone can answer is answered before any device is looked
  // for.
  std::shared_ptr<const HexImage> image = request.image;
  const auto readImage = [&]() { return ReadFlashImage(path, request.json, shown, err, image); };
  if (!path.empty() && !image) {
    if (const int code = readImage(); code != exit_code::kOk) return code;
  }

  std::string error;
  int code = exit_code::kNoDevice;
  std::unique_ptr<CliSession> session = CliSession::Create(options, error, code);
  if (!session) return refuse(error, code, "connecting");
  CUsbLink& link = session->link();
  Clock& clock = session->clock();
  const bool connected = frontEnd ? session->Connect(kConnectWaitMs, error)
                                  : session->ConnectAnyMode(kConnectWaitMs, error);
  if (!connected) return refuse(error, exit_code::kNoDevice, "connecting");

  // One run per device, named after the port of the device actually opened (also when the
  // command named none): runs on two devices do not wait for each other, two on one device do.
  // The lock is held until the device has restarted, and the session follows that port only.
  FlashLock lock;
  bool busy = false;
  const std::string port = session->OpenedPort();
  if (!port.empty()) jsonPort = port;
  if (!lock.Take(port.empty() ? std::string("any") : port, error, busy))
    return refuse(error, busy ? exit_code::kNoDevice : exit_code::kIoError, "connecting");
  session->PinToPort(port);

  const bool inApplication = link.State() == LinkState::Application;
  std::optional<std::uint16_t> type, installed;
  if (inApplication && session->document() != nullptr) {
    const DeviceInfo& device = session->document()->device;
    type = FirmwareTypeOf(device.deviceType);
    if (!frontEnd) installed = device.softwareVersion;
  }
  NoteJobDevice(options, session->document() ? &session->document()->device : nullptr);
  if (frontEnd && (!type || !HasFrontEnd(*type))) {
    return refuse("the " + std::string(DeviceTypeName(type.value_or(0))) + " has no front end",
                  exit_code::kUsage, "connecting");
  }
  if (frontEnd) {
    const DeviceInfo unanswered;
    if (session->document()->frontEnd.deviceType != unanswered.deviceType)
      installed = session->document()->frontEnd.softwareVersion;
  }

  // The file: the newest of the family's folder when none was named; one that lies
  // in another family's folder is refused, as the dialog would never offer it.
  const DeviceRow* row = type ? FirmwareFoldersFor(*type) : nullptr;
  const std::string ownKey = row == nullptr ? std::string()
                                            : std::string(frontEnd ? row->frontEndFirmwareSetting
                                                                   : row->mainFirmwareSetting);
  if (path.empty()) {
    if (!request.folderOf || ownKey.empty())
      return refuse("no file given, and the " + std::string(what) +
                        " of this device has no firmware folder to take one from",
                    exit_code::kUsage, "file");
    const std::filesystem::path folder = request.folderOf(ownKey);
    const NewestFirmware newest = FindNewestFirmware(folder);
    if (!newest.found())
      return refuse("no file given: " + NotFoundReason(newest, folder), exit_code::kNoInput,
                    "file");
    path = platform::Utf8FromPath(newest.path);
    out << "File:      " << path << "\n";
    if (const int c = readImage(); c != exit_code::kOk) return c;
  } else if (request.folderOf && !request.force && type) {
    const std::filesystem::path parent = platform::PathFromUtf8(path).parent_path().empty()
                                             ? std::filesystem::path(".")
                                             : platform::PathFromUtf8(path).parent_path();
    for (const DeviceRow& other : DeviceRows()) {
      for (std::string_view key : {other.mainFirmwareSetting, other.frontEndFirmwareSetting}) {
        if (key.empty() || key == ownKey) continue;
        const std::filesystem::path folder = request.folderOf(key);
        if (folder.empty() || (!ownKey.empty() && SameFolder(folder, request.folderOf(ownKey))))
          continue;
        if (SameFolder(parent, folder)) {
          return refuse(path + " lies in the firmware folder of " + std::string(key) + " (" +
                            platform::Utf8FromPath(folder) + "), not of this " +
                            std::string(DeviceTypeName(*type)) + "'s " + what +
                            "; give --force to program it all the same",
                        exit_code::kDataError, "file");
        }
      }
    }
  }
  const std::uint16_t fileVersion =
      FirmwareVersionOfName(platform::Utf8FromPath(platform::PathFromUtf8(path).filename()));
  NoteJobFile(path, image.get());
  NoteJobVersions(installed, std::nullopt);
  if (installed && fileVersion != 0 && fileVersion < *installed && !request.allowDowngrade) {
    return refuse("the file is version " + VersionOf(fileVersion) + ", older than the installed " +
                      VersionOf(*installed) + "; give --allow-downgrade to program it",
                  exit_code::kDataError, "file");
  }

  // What the catalogue knows of the target is checked before the device restarts;
  // the DFU bootloader's own layout is checked again before its erase.
  const std::vector<FlashRange> catalogue =
      type ? CatalogueFlash(*type, frontEnd) : std::vector<FlashRange>{};
  if (!catalogue.empty()) {
    if (auto problem = FitProblem(*image, catalogue))
      return refuse(path + ": " + *problem, exit_code::kDataError, "file");
  }

  LinkDfuConnection dfuConnection(link);
  std::unique_ptr<CImageProgrammer> programmer;
  CSTM32UARTBootloader* boot = nullptr;
  if (frontEnd) {
    auto uart = std::make_unique<CSTM32UARTBootloader>(link, clock);
    uart->SetCatalogueFlash(catalogue);
    boot = uart.get();
    programmer = std::move(uart);
  } else {
    auto dfu = std::make_unique<CDfu>(dfuConnection, clock);
    dfu->SetCatalogueFlash(catalogue);
    programmer = std::move(dfu);
  }
  programmer->SetFirmwarePath(platform::PathFromUtf8(path));
  programmer->SetImage(image);

  if (frontEnd) {
    Steps().Step("starting the front end's bootloader");
    out << "Starting the front end's bootloader\n";
    BeginFrontEndUpdate(link, *boot);
  } else if (inApplication) {
    Steps().Step("restarting the device into its bootloader");
    out << "Restarting the device into its bootloader\n";
    BeginMainUpdate(link);
  }
  CFirmwareUpdateRun run(*programmer,
                         std::uint8_t(frontEnd ? LinkState::Application : LinkState::Bootloader),
                         int(image->dataBytes()));
  if (!frontEnd) {
    // The poll finds the bootloader before the worker asks, so CDfu::Connect need not sleep.
    const std::uint64_t start = clock.NowMs();
    while (link.State() != LinkState::Bootloader && clock.NowMs() - start < kRestartWaitMs) {
      session->Pump(kPollStepMs);
      if (link.State() == LinkState::NotConnected) link.Poll();
    }
    // The wait CDfu::Connect would make: no second one.
    if (link.State() != LinkState::Bootloader)
      return refuse("the bootloader did not appear within 10 s", exit_code::kNoDevice,
                    "connecting");
  }
  run.Start();
  const bool tty = &out == &std::cout && platform::IsTerminal(1);
  {
    // The steps in their order; a step the watch did not see (it was quick) is still shown.
    enum Step { kNone, kErase, kProgram, kVerify, kAfter };
    const auto stepOf = [](UpdateState s) {
      switch (s) {
        case UpdateState::Erasing:
          return kErase;
        case UpdateState::Programming:
          return kProgram;
        case UpdateState::Verifying:
          return kVerify;
        case UpdateState::Done:
          return kAfter;
        default:
          return kNone;
      }
    };
    std::unique_ptr<CliProgress> bar;
    int barTotal = 1, barPos = 0;
    int shownStep = kNone;
    std::uint64_t stepStart = clock.NowMs(), lastEraseShown = 0;
    const auto begin = [&](int step) {
      stepStart = clock.NowMs();
      if (step == kErase) {
        Steps().Step("erasing");
        out << "Erasing" << (tty ? "" : "\n") << std::flush;
        lastEraseShown = 0;
      } else if (step == kProgram || step == kVerify) {
        Steps().Step(step == kProgram
                         ? "programming " + std::to_string(image->dataBytes()) + " bytes"
                         : std::string("verifying"));
        bar = std::make_unique<CliProgress>(out, tty,
                                            step == kProgram ? "Programming" : "Verifying  ");
        // Until the programmer counts its chunks (padding included): the data's bytes.
        barTotal = int(std::clamp<std::uint64_t>(image->dataBytes(), 1, 0x7FFFFFFF));
        barPos = 0;
        bar->SetRange(0, barTotal);
      }
    };
    // The step ended well: a later one began.
    const auto end = [&](int step) {
      const std::uint64_t took = clock.NowMs() - stepStart;
      if (step == kErase) {
        const std::uint64_t worker = run.StepMs()[0];
        if (tty) out << "\n";
        out << "Erased in " << Seconds(worker ? worker : took) << "\n";
      } else if (step == kProgram || step == kVerify) {
        if (bar) bar->SetPos(barTotal);
        bar.reset();
      }
    };
    for (;;) {
      const UpdateState now = run.State();
      const int step = stepOf(now);
      while (step > shownStep) {
        if (shownStep != kNone) end(shownStep);
        ++shownStep;
        begin(shownStep);
      }
      if (IsFinal(now)) break;
      if (now == UpdateState::Erasing) {
        // The time so far, once a second: the erase of a large part takes seconds.
        const std::uint64_t so = clock.NowMs() - stepStart;
        if (so / 1000 != lastEraseShown / 1000) {
          lastEraseShown = so;
          if (tty) {
            out << "\rErasing " << Seconds(so) << std::flush;
          } else {
            out << "Erasing " << Seconds(so) << "\n";
          }
        }
      }
      // The counter drops to 0 when a step ends: the bar never goes back.
      if (bar && programmer->ProgressTotal() > 0 && programmer->RecordCounter() > barPos) {
        barTotal = programmer->ProgressTotal();
        barPos = programmer->RecordCounter();
        bar->SetRange(0, barTotal);
        bar->SetPos(barPos);
      }
      clock.SleepMs(kProgressStepMs);
    }
    bar.reset();
  }
  run.Join();
  const UpdateState final = run.State();
  // The worker's own marks: a quick step the watch did not see still has its time.
  eraseMs = run.StepMs()[0];
  programMs = run.StepMs()[1];
  verifyMs = run.StepMs()[2];
  EndUpdate(link, final);

  if (final != UpdateState::Done) {
    const FirmwareResult why = programmer->LastResult();
    int exitCode = exit_code::kFailed;
    link.Watch();  // lets go of a device that is no longer there
    if (why == FirmwareResult::DeviceGone || session->deviceLost()) {
      exitCode = exit_code::kNoDevice;
    } else if (why == FirmwareResult::NoData || why == FirmwareResult::DoesNotFit ||
               why == FirmwareResult::DamagedFile) {
      exitCode = exit_code::kDataError;
    } else if (why == FirmwareResult::CannotOpenFile) {
      exitCode = exit_code::kNoInput;
    } else if (final == UpdateState::ConnectFailed && !frontEnd) {
      exitCode = exit_code::kNoDevice;
    }
    const std::string message = RunFailureText(final, frontEnd, *programmer);
    if (!programmer->LastDeviceStatus().empty()) deviceStatus = programmer->LastDeviceStatus();
    if (programmer->LastAddress()) failedAt = Hex32(*programmer->LastAddress());
    const char* step = StepName(final);
    // A refusal before the erase leaves the device's flash as it was.
    if (why == FirmwareResult::NoData || why == FirmwareResult::DoesNotFit) step = "checking";
    return refuse(message, exitCode, step);
  }
  out << "Verified " << image->dataBytes() << " bytes\n";
  Steps().Step("verified; restarting the firmware");

  // The device comes back as a new connection, in application mode.
  if (!session->Connect(frontEnd ? kConnectWaitMs : kRestartWaitMs, error)) {
    // After the leave only application mode is looked for; a device whose firmware did not start
    // sits in its bootloader, which is something else than gone.
    if (!frontEnd) {
      link.ReleaseDevice(search_mode::kBoth);
      link.Poll();
      if (link.State() == LinkState::Bootloader)
        return refuse(
            "programmed and verified, but the firmware did not start: the device came back in "
            "its bootloader",
            exit_code::kFailed, "restarting");
    }
    return refuse("programmed and verified, but the device did not " +
                      std::string(frontEnd ? "come back: " : "restart in application mode: ") +
                      error,
                  exit_code::kNoDevice, "restarting");
  }
  CQuorvelDoc& doc = *session->document();
  std::optional<std::uint16_t> reported;
  if (frontEnd) {
    const DeviceInfo unanswered;
    link.Send(HeaderWord0(2, msg::kFrontEnd), HeaderWord1(MessageKind::Record, 0));
    const std::uint64_t start = clock.NowMs();
    while (doc.frontEnd.deviceType == unanswered.deviceType && !session->deviceLost() &&
           clock.NowMs() - start < kAnswerWaitMs)
      session->Pump(10);
    if (doc.frontEnd.deviceType != unanswered.deviceType) reported = doc.frontEnd.softwareVersion;
    out << "Front end SW Version: "
        << (reported ? FormatVersion(*reported) : std::string("(no answer)")) << "\n";
  } else {
    reported = doc.device.softwareVersion;
    out << "SW Version: " << FormatVersion(*reported) << "\n";
  }
  NoteJobVersions(std::nullopt, reported);
  // The keys scripts read first stay first.
  JsonObject result;
  result.Add("port", jsonPort).Add("file", path);
  result.Add("bytes", std::uint64_t(image->dataBytes())).Add("verified", true);
  if (reported) {
    result.Add("sw_version", FormatVersion(*reported));
  } else {
    result.AddNull("sw_version");
  }
  result.Add("target", frontEnd ? "frontend" : "main");
  result.Add("erase_ms", eraseMs).Add("program_ms", programMs).Add("verify_ms", verifyMs);
  if (fileVersion != 0) result.Add("file_version", VersionOf(fileVersion));
  // The name promises a version; a device that reports another did not start what
  // was written.
  if (fileVersion != 0 && reported && *reported != fileVersion) {
    return refuse(VersionMismatchText(frontEnd, *reported, fileVersion), exit_code::kFailed,
                  "version");
  }
  if (request.json) shown << result.Add("ok", true).Text() << "\n";
  return exit_code::kOk;
}

}  // namespace quorvel::cli
