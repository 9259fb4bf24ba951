/*
 * Checks a hex file, writes its bytes to a device's flash and compares them by reading back. Image
 * loads and caches the file, Chunks and ReadChunks turn its segments into address ranges, and
 * Program and Verify fill a buffer for each range before calling WriteRange or ReadRange. Program
 * runs Erase itself unless a successful Erase is still unused. The passes share the last result
 * and the progress counter, so each resets them before its own transfers.
 */
#include "firmware/BootloaderInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/DeviceCatalogue.h"

namespace quorvel {

const char* ToString(FirmwareResult r) {
  switch (r) {
    case FirmwareResult::Ok:
      return "ok";
    case FirmwareResult::CannotOpenFile:
      return "the firmware file cannot be opened";
    case FirmwareResult::DamagedFile:
      return "the firmware file is damaged";
    case FirmwareResult::NoBootloader:
      return "the bootloader did not answer";
    case FirmwareResult::DeviceGone:
      return "the device was disconnected";
    case FirmwareResult::TransferFailed:
      return "a transfer to the bootloader failed";
    case FirmwareResult::DeviceError:
      return "the bootloader reported an error";
    case FirmwareResult::VerifyMismatch:
      return "the device's memory differs from the file";
    case FirmwareResult::NotSupported:
      return "the file places data the bootloader cannot address";
    case FirmwareResult::NoData:
      return "the firmware file holds no data";
    case FirmwareResult::DoesNotFit:
      return "the firmware file does not fit the target's flash";
  }
  // Reached only by a value outside the cases; without a default label, compilers can warn when a
  // new result has no text.
  return "unknown";
}

bool CBootloaderInterface::CheckFile(const std::filesystem::path& path, HexImage& image,
                                     std::uint32_t base16) {
  image = CheckHexFile(path, base16);
  if (image.ok()) return true;
  if (image.damage->line == 0) return Fail(FirmwareResult::CannotOpenFile, image.damage->what);
  return Fail(FirmwareResult::DamagedFile,
              "line " + std::to_string(image.damage->line) + ": " + image.damage->what);
}

namespace {

std::string Hex32(std::uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
  return s;
}

// The bytes of [address, address + out.size()) the image holds, erased flash (0xFF) elsewhere.
void FillFromImage(const HexImage& image, std::uint64_t address, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0xFF);
  const std::uint64_t end = address + out.size();
  // Finds the first segment that ends after the address; this needs segments sorted by address and
  // not overlapping.
  auto it = std::upper_bound(image.segments.begin(), image.segments.end(), address,
                             [](std::uint64_t a, const HexSegment& s) { return a < s.end(); });
  for (; it != image.segments.end() && it->address < end; ++it) {
    const std::uint64_t from = std::max<std::uint64_t>(address, it->address);
    const std::uint64_t to = std::min(end, it->end());
    std::memcpy(out.data() + (from - address), it->bytes.data() + (from - it->address),
                std::size_t(to - from));
  }
}

}  // namespace

// An empty list means that the flash is not known, not that it has no room: CheckFit lets such a
// target pass.
std::vector<FlashRange> CatalogueFlash(std::uint16_t deviceType, bool frontEnd) {
  const DeviceRow* row = FindDeviceRow(FirmwareTypeOf(deviceType));
  if (row == nullptr || (frontEnd && !HasFrontEnd(deviceType))) return {};
  const FlashSpan flash = frontEnd ? row->frontEndFlash : row->mainFlash;
  if (flash.size == 0) return {};
  return {FlashRange{flash.start, flash.size}};
}

// Ranges come out ascending, aligned and without overlap. With alignment 8 and maxChunk 20, c is
// 16; segments [5, 9) and [12, 14) give the window [0, 16), data up to 14 and one chunk of 16
// bytes at 0. The second segment then starts at next = 16, past its own end, and adds nothing.
std::vector<std::pair<std::uint32_t, std::size_t>> CImageProgrammer::Chunks(
    const HexImage& image, WriteGeometry geometry) {
  const std::uint64_t a = std::max<std::size_t>(geometry.alignment, 1);
  // A chunk ends on the alignment, so it is at most the largest multiple of it.
  const std::uint64_t c = std::max<std::uint64_t>(geometry.maxChunk / a * a, a);
  std::vector<std::pair<std::uint32_t, std::size_t>> chunks;
  std::uint64_t next = 0;  // the first address no chunk covers yet
  const auto& segs = image.segments;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::uint64_t from = std::max<std::uint64_t>(segs[i].address, next);
    while (from < segs[i].end()) {
      const std::uint64_t start = from / a * a;
      const std::uint64_t limit = start + c;
      // Data of later segments inside the window travel in the same chunk, the gap padded.
      std::uint64_t dataEnd = std::min(segs[i].end(), limit);
      for (std::size_t j = i + 1; j < segs.size() && segs[j].address < limit; ++j)
        dataEnd = std::max(dataEnd, std::min(segs[j].end(), limit));
      const std::uint64_t end = std::min((dataEnd + a - 1) / a * a, limit);
      chunks.emplace_back(std::uint32_t(start), std::size_t(end - start));
      next = from = end;
    }
  }
  return chunks;
}

// Forgets an image read from the path, so that the next use reads the file again; an image from
// elsewhere stays. Clearing erased_ makes the next Program erase anew.
void CImageProgrammer::NewRun() {
  if (imageFromPath_) image_.reset();
  erased_ = false;
}

// The cached image is reused unless it came from the path and the path's serial has changed since.
// A failed load leaves the old image and serial in place, so the next call tries again. The
// pointer is valid only until image_ is replaced or reset.
const HexImage* CImageProgrammer::Image() {
  if (image_ && !(imageFromPath_ && imageSerial_ != pathSerial_)) return image_.get();
  HexImage image;
  if (!CheckFile(firmwarePath_, image, FlashBase())) return nullptr;
  image_ = std::make_shared<const HexImage>(std::move(image));
  imageFromPath_ = true;
  imageSerial_ = pathSerial_;
  return image_.get();
}

bool CImageProgrammer::CheckFit() {
  const HexImage* image = Image();
  if (image == nullptr) return false;
  if (image->segments.empty()) return Fail(FirmwareResult::NoData, "the file holds no data");
  const std::vector<FlashRange> flash = TargetFlash();
  // Nothing known of the target: the bootloader's own answers decide.
  if (flash.empty()) return true;
  if (auto problem = FitProblem(*image, flash)) return Fail(FirmwareResult::DoesNotFit, *problem);
  return true;
}

bool CImageProgrammer::Erase() {
  ResetResult();
  erased_ = false;
  // The file is checked before the erase, so an unreadable, empty or oversized one leaves the
  // flash as it was.
  if (!CheckFit()) return false;
  if (!EraseTarget()) return false;
  erased_ = true;
  return true;
}

// Joins touching write chunks and cuts each run anew by maxRead, never reading across a gap.
// Chunks of 16 bytes at 0 and 16 with maxRead 24 become 24 bytes at 0 and 8 at 24. With maxRead 0
// the write chunks serve as they are.
std::vector<std::pair<std::uint32_t, std::size_t>> CImageProgrammer::ReadChunks(
    const HexImage& image, WriteGeometry geometry) {
  auto chunks = Chunks(image, geometry);
  if (geometry.maxRead == 0) return chunks;
  std::vector<std::pair<std::uint32_t, std::size_t>> reads;
  for (std::size_t i = 0; i < chunks.size();) {
    // A run of chunks that follow each other without a gap.
    const std::uint64_t start = chunks[i].first;
    std::uint64_t end = start + chunks[i].second;
    for (++i; i < chunks.size() && chunks[i].first == end; ++i) end += chunks[i].second;
    for (std::uint64_t a = start; a < end; a += geometry.maxRead)
      reads.emplace_back(std::uint32_t(a),
                         std::size_t(std::min<std::uint64_t>(end - a, geometry.maxRead)));
  }
  return reads;
}

std::vector<std::pair<std::uint32_t, std::size_t>> CImageProgrammer::BeginPass(
    std::vector<std::pair<std::uint32_t, std::size_t>> chunks) {
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.second;
  // Progress is an int, so the total is capped at its largest 32-bit value.
  progressTotal_.store(int(std::min<std::size_t>(total, 0x7FFFFFFF)), std::memory_order_relaxed);
  recordCounter_.store(0, std::memory_order_relaxed);
  if (progress_) progress_->SetRange(0, progressTotal_.load());
  return chunks;
}

bool CImageProgrammer::Program() {
  if (!erased_ && !Erase()) return false;
  // One erase serves one attempt: a write that fails halfway leaves flash partly filled, so the
  // next Program must erase again.
  erased_ = false;
  ResetResult();
  recordCounter_.store(0, std::memory_order_relaxed);
  const HexImage* image = Image();
  if (image == nullptr) return false;
  const auto chunks = BeginPass(Chunks(*image, Geometry()));
  if (!BeginWrite()) return false;
  std::vector<std::uint8_t> buffer;
  std::size_t done = 0;
  for (const auto& [address, n] : chunks) {
    buffer.resize(n);
    FillFromImage(*image, address, buffer);
    if (!WriteRange(address, buffer)) return false;
    done += n;
    recordCounter_.store(int(done), std::memory_order_relaxed);
    if (progress_) progress_->SetPos(int(done));
  }
  recordCounter_.store(0, std::memory_order_relaxed);
  // A DeviceError recorded while the writes themselves returned true still counts as a finished
  // pass; the caller finds it in the last result.
  return lastResult_ == FirmwareResult::Ok || lastResult_ == FirmwareResult::DeviceError;
}

bool CImageProgrammer::Verify() {
  ResetResult();
  const HexImage* image = Image();
  if (image == nullptr) return false;
  const auto chunks = BeginPass(ReadChunks(*image, Geometry()));
  if (progress_) progress_->SetPos(0);
  if (!BeginRead()) return false;
  std::vector<std::uint8_t> want, got;
  std::size_t done = 0;
  for (const auto& [address, n] : chunks) {
    want.resize(n);
    got.assign(n, 0);
    // The padding between segments is compared too, as 0xFF, just as Program wrote it.
    FillFromImage(*image, address, want);
    if (!ReadRange(address, got)) return false;
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    if (diff.first != got.end()) {
      // The first differing byte gives the address: index 3 in a chunk at 0x100 is reported as
      // 0x103.
      const std::uint64_t at = address + std::uint64_t(diff.first - got.begin());
      char text[160];
      std::snprintf(text, sizeof text,
                    "the device's memory differs from the file at %s: it holds 0x%02X, the file "
                    "0x%02X",
                    Hex32(at).c_str(), *diff.first, *diff.second);
      lastAddress_ = std::uint32_t(at);
      return Fail(FirmwareResult::VerifyMismatch, text);
    }
    done += n;
    recordCounter_.store(int(done), std::memory_order_relaxed);
    if (progress_) progress_->SetPos(int(done));
  }
  // Only a complete pass returns the counter to 0; after a failed read or a mismatch it keeps the
  // bytes that had matched.
  recordCounter_.store(0, std::memory_order_relaxed);
  return true;
}

}  // namespace quorvel
