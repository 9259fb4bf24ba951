// What every quorvelctl subcommand that talks to a device needs: a backend (simulated or real),
// the link, a document host without windows, and a loop that plays the user-interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "doc/QuorvelDoc.h"
#include "firmware/HexFile.h"
#include "link/DocumentHost.h"
#include "link/UiExecutor.h"
#include "link/UsbLink.h"
#include "time/Clock.h"

namespace quorvel::cli {

struct DeviceOptions {
  std::string simulate;          // family key, or empty for the real USB backend
  std::string usbApplicationId;  // "vvvv:pppp" fallback match for the real backend
  std::string usbBootloaderId;   // the same for a device in bootloader mode
  std::string portPath;          // --port, or the one device found; "" for any
  std::string serial;            // --serial: resolved to its port by SelectDevice
  std::string usbSerial;         // the serial number string of the device SelectDevice chose
  // --sim-fault names for the simulated device.
  std::vector<std::string> simFaults;
};

// Pins 'options' to one real device before a command talks to it: --serial becomes that device's
// port, and without a choice the only device of ours is taken. Several devices and no choice, or
// no device with the serial number, is refused with the list on 'err'. Returns an exit code.
int SelectDevice(DeviceOptions& options, std::ostream& err);
// quorvelctl list: every device of ours, one line (or JSON object) each.
int RunList(const DeviceOptions& options, bool json, std::ostream& out, std::ostream& err);

// Fills the ids that the command line left empty from the settings the GUI reads (UsbApplicationId,
// UsbBootloaderId) and names on 'err' each damaged setting that would have been used.
void ApplyUsbIdSettings(DeviceOptions& options, std::ostream& err);

// Keeps documents in memory; the CLI has no windows.
class HeadlessHost : public DocumentHost {
 public:
  CQuorvelDoc* FirstDocument(DocTemplate t) override;
  CQuorvelDoc* OpenDocument(DocTemplate t) override;
  void CloseDocument(CQuorvelDoc* doc) override;

 private:
  std::vector<std::pair<DocTemplate, std::unique_ptr<CQuorvelDoc>>> docs_;
};

class CliSession : public LinkObserver {
 public:
  // Returns null with 'error' and the exit code 'code' set when the backend cannot be made.
  static std::unique_ptr<CliSession> Create(const DeviceOptions& options, std::string& error,
                                            int& code);
  ~CliSession() override;

  // Polls until a device is identified or 'timeoutMs' passed; 'error' says why not.
  bool Connect(std::uint64_t timeoutMs, std::string& error);
  // The same, but a device in bootloader mode is connected too (it sends no identification).
  bool ConnectAnyMode(std::uint64_t timeoutMs, std::string& error);
  // Runs the queued user-interface work for about 'ms' milliseconds.
  void Pump(std::uint64_t ms);
  void PumpOnce() { ui_.Drain(); }

  // The port of the device the link opened last: its USB port path ("sim-FAMILY" for a simulated
  // one), "" while none was opened or when the backend cannot say.
  std::string OpenedPort() const;
  // Later opens look only at 'port' (a real backend's port path): the session follows its device
  // through restarts and takes no other one that appears meanwhile. Between polls.
  void PinToPort(const std::string& port);

  CUsbLink& link() { return *link_; }
  CQuorvelDoc* document() { return link_->CurrentDocument(); }
  bool deviceLost() const { return lost_; }
  Clock& clock() { return clock_; }

  void DeviceLost() override { lost_ = true; }

 private:
  CliSession();
  bool Connect(std::uint64_t timeoutMs, std::string& error, bool bootloaderToo);

  SteadyClock& clock_ = SteadyClock::Instance();
  std::unique_ptr<UsbBackend> backend_;
  std::string simulated_;  // the family key of a simulated device
  class PortRecorder;
  std::unique_ptr<PortRecorder> recorder_;  // between the link and backend_
  HeadlessHost host_;
  QueuedExecutor ui_;
  std::unique_ptr<CUsbLink> link_;
  bool lost_ = false;
};

// The real backend, or null with 'error' set when this build has none.
std::unique_ptr<UsbBackend> MakeUsbBackend(const DeviceOptions& options, std::string& error);
// Narrows a real backend's later opens to one port path; other backends are left as they are.
void PinUsbBackendPort(UsbBackend& backend, const std::string& port);

int RunInfo(CliSession& session, bool json, std::ostream& out, std::ostream& err);
struct MonitorRequest {
  double seconds = 5;
  std::string csvPath;                // none when empty; "-" is standard output
  std::vector<std::string> channels;  // names or ids ("0x2200") to show; every channel when empty
  bool terminal = false;              // 'out' is a terminal: a table redrawn in place
};
// "Mot I, 0x2200" as its entries, blanks around each taken off.
std::vector<std::string> SplitChannelList(std::string_view list);
// The readout goes to 'out', a CSV of "-" to 'data'.
int RunMonitor(CliSession& session, const MonitorRequest& request, std::ostream& out,
               std::ostream& data, std::ostream& err);
// What a HEX file holds; with 'binPath', its data as one binary. With 'target' ("FAMILY" or
// "FAMILY:frontend"), also whether the file fits that target's flash, and why not. Without one,
// a device 'device' names (--simulate, --port or --serial) is the target: its main controller's
// flash as its bootloader announces it or the catalogue gives it. Needs no device otherwise.
// A 'path' or 'binPath' of "-" is standard input ('in') or standard output ('data'); what the
// file holds goes to 'out'.
int RunHexInfo(const std::string& path, const std::string& binPath, const std::string& target,
               const DeviceOptions* device, bool json, std::istream& in, std::ostream& data,
               std::ostream& out, std::ostream& err);

struct FlashRequest {
  std::string path;  // empty: the newest file of the connected family's folder
  // The file already read (before any device was looked for); read again only when null.
  std::shared_ptr<const HexImage> image;
  bool frontEnd = false;
  bool json = false;
  bool force = false;           // a file from another family's folder
  bool allowDowngrade = false;  // a file older than the installed version
  // The firmware folder a setting names ("" when none, or without settings support).
  std::function<std::filesystem::path(std::string_view key)> folderOf;
};
// Programs, verifies and restarts the main controller, or the front end through the main
// controller's bridge, in the update dialog's run; makes its own session. With 'json' the
// progress stays off standard output, which gets one object with the result.
int RunFlash(const DeviceOptions& options, const FlashRequest& request, std::ostream& out,
             std::ostream& err);
// Reads a file for flash, refusing what cannot be read (66), damage and a file without data (65);
// with 'json' the refusal is also one object on 'out'. Returns an exit code.
int ReadFlashImage(const std::string& path, bool json, std::ostream& out, std::ostream& err,
                   std::shared_ptr<const HexImage>& image);

}  // namespace quorvel::cli
