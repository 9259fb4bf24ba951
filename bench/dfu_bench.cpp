// Programming and verifying 100 KiB of main-controller firmware through the real libusb on the
// mock bus (CDfu against the simulated DfuSe bootloader), beside dfu-util downloading the same
// image to the same model in the same run. Both pay the adapter's emulation of usbfs; dfu-util
// also pays its process start and device search, CDfu the verification read-back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#if defined(QUORVEL_HAVE_USB_MOCKBUS)
#include "firmware/Dfu.h"
#include "link/UsbLink.h"
#include "sim/SimDevice.h"
#include "usb/LibusbBackend.h"
#include "usb/MockUsbBus.h"

namespace quorvel {
namespace {

// Must stay a multiple of 16, because the HEX writer takes 16 bytes at a time without checking for
// a short last record: 102,400 bytes make 6400 records.
constexpr std::size_t kImageBytes = 100 * 1024;

// The same image in two forms: hex is read by CDfu, bin by dfu-util.
struct Files {
  std::filesystem::path hex, bin;
};

// The files are written on the first call, and later calls return the same paths, so both
// benchmarks program identical bytes.
const Files& ImageFiles() {
  static const Files files = [] {
    Files f;
    const auto base = std::filesystem::temp_directory_path() /
                      ("quorvel-dfu-bench-" + std::to_string(::getpid()));
    f.hex = base.string() + ".hex";
    f.bin = base.string() + ".bin";
    // The fixed seed gives the same image in every run, which keeps figures comparable.
    std::mt19937 rng(17);
    std::vector<std::uint8_t> image(kImageBytes);
    for (auto& b : image) b = std::uint8_t(rng());
    std::ofstream(f.bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    std::string text;
    static const char* digits = "0123456789ABCDEF";
    for (std::size_t at = 0; at < image.size(); at += 16) {
      const std::uint32_t a = 0x08000000u + std::uint32_t(at);
      std::vector<std::uint8_t> record;
      // A data record holds only the low 16 address bits, so each 64 KiB boundary needs a type 4
      // record with the upper half: 0x0800 at offset 0, 0x0801 at offset 65536.
      if ((a & 0xFFFF) == 0) record = {2, 0, 0, 4, std::uint8_t(a >> 24), std::uint8_t(a >> 16)};
      // Pass 0 writes the address record and pass 1 the data record; away from a boundary, record
      // is empty and the loop starts at pass 1.
      for (int pass = record.empty() ? 1 : 0; pass < 2; ++pass) {
        if (pass == 1) {
          record = {16, std::uint8_t(a >> 8), std::uint8_t(a), 0};
          record.insert(record.end(), image.begin() + long(at), image.begin() + long(at + 16));
        }
        unsigned sum = 0;
        text += ':';
        for (auto b : record) {
          text += digits[b >> 4];
          text += digits[b & 15];
          sum += b;
        }
        // Makes the record's bytes add up to 0 modulo 256. For 02 00 00 04 08 00 the sum is 0x0E
        // and the check byte 0xF2; the outer mask turns 0x100 into 0 when the sum is already a
        // multiple of 256.
        const unsigned check = (0x100 - (sum & 0xFF)) & 0xFF;
        text += digits[check >> 4];
        text += digits[check & 15];
        text += '\n';
      }
    }
    text += ":00000001FF\n";
    std::ofstream(f.hex, std::ios::binary) << text;
    std::atexit([] {
      std::filesystem::remove(ImageFiles().hex);
      std::filesystem::remove(ImageFiles().bin);
    });
    return f;
  }();
  return files;
}

// Gives CDfu an already opened device and a fixed bootloader state, so no link has to run.
class Connection final : public DfuConnection {
 public:
  LinkState State() const override { return LinkState::Bootloader; }
  UsbDevice* Device() const override { return device.get(); }
  std::unique_ptr<UsbDevice> device;
};

// The gadget on the bus is made from the simulated device, so device is declared first and
// outlives bus. It enters the bootloader before it is plugged in with the bootloader's
// descriptors.
struct Bootloader {
  std::unique_ptr<SimDevice> device = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  testing::MockUsbBus bus;
  Bootloader() {
    device->EnterBootloader();
    bus.Plug(
        testing::MakeSimGadget(*device, sim::UsbDescriptors::Bootloader(sim::MsOsStyle::MsOs20)));
  }
};

void BM_Dfu_ProgramVerify100K(benchmark::State& state) {
  if (!testing::UnderUmockdev()) {
    state.SkipWithError("umockdev preload not active: no USB adapter");
    return;
  }
  // Has to be plugged in before the backend looks for a bootloader to open.
  Bootloader target;
  LibusbBackend backend;
  Connection connection;
  connection.device = backend.Open(UsbInterface::Bootloader).device;
  if (!connection.device) {
    state.SkipWithError("simulated bootloader not found through libusb");
    return;
  }
  CDfu dfu(connection);
  dfu.SetFirmwarePath(ImageFiles().hex);
  for (auto _ : state) {
    // Verify runs only after a successful Program, and both count towards the time.
    if (!dfu.Program() || !dfu.Verify()) {
      state.SkipWithError(dfu.LastDetail().c_str());
      break;
    }
  }
  // Counts the image once per iteration, although it is also read back.
  state.SetBytesProcessed(std::int64_t(state.iterations() * kImageBytes));
}
BENCHMARK(BM_Dfu_ProgramVerify100K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Dfu_PeerDfuUtilDownload100K(benchmark::State& state) {
  if (!testing::UnderUmockdev() || std::system("command -v dfu-util >/dev/null 2>&1") != 0) {
    state.SkipWithError("umockdev preload or dfu-util missing");
    return;
  }
  // Writes to 0x08000000, where the HEX file's records start as well. The output is discarded, so
  // the exit status alone tells success.
  const std::string command = "dfu-util -d 1209:0002 -a 0 -s 0x08000000 -D " +
                              ImageFiles().bin.string() + " >/dev/null 2>&1";
  std::unique_ptr<Bootloader> target;
  for (auto _ : state) {
    // A fresh bus each time: the mock bus learns late that the last dfu-util process has ended,
    // and would hold its interface claim against the next one.
    state.PauseTiming();
    // Drops the old bus before the new one is built; assignment alone would construct the new one
    // while the old still existed.
    target.reset();
    target = std::make_unique<Bootloader>();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("dfu-util failed");
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kImageBytes));
}
// Wall-clock time is needed here, since the work is done in a child process and not on this
// process's own CPU time.
BENCHMARK(BM_Dfu_PeerDfuUtilDownload100K)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace quorvel
#endif  // QUORVEL_HAVE_USB_MOCKBUS
