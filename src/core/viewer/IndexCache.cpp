/*
 * Stores a finished index in a file beside the measurement and loads it again while the
 * measurement is unchanged. A fixed header carries the file's stamp, a fingerprint of its ends,
 * and the length and hash of the serialized index behind it. Loading checks the stamp first, then
 * the fingerprint, then the payload, and returns null on a mismatch so that the caller can index
 * the file anew.
 */
#include "viewer/IndexCache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/Platform.h"

namespace quorvel {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'I', 'N', 'D', 'E', 'X', '1'};
constexpr char kSuffix[] = ".qvindex";
// The bytes at the file's start and end that must still be what they were.
constexpr std::size_t kFingerprintBytes = 64 * 1024;

// Takes eight bytes at a time in the machine's byte order, then the remaining bytes one by one: 20
// bytes are two words and four single steps. The length goes in last. Passing h lets one hash
// continue from another.
std::uint64_t Hash(std::span<const std::uint8_t> bytes, std::uint64_t h = 0x9E3779B97F4A7C15ull) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * kPrime;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * kPrime;
  return h ^ bytes.size();
}

// The first hash seeds the second. For a file of at most 64 KiB both cover the whole file.
std::uint64_t Fingerprint(std::span<const std::uint8_t> file) {
  const std::size_t n = std::min(file.size(), kFingerprintBytes);
  return Hash(file.last(n), Hash(file.first(n)));
}

struct Header {
  char magic[8];
  std::uint64_t size;
  std::int64_t modifiedNs;
  std::uint64_t fingerprint;
  std::uint64_t payloadBytes;
  std::uint64_t payloadHash;
};

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  FileStamp stamp{};
  if (!platform::RegularFileStamp(path, stamp.size, stamp.modifiedNs)) return std::nullopt;
  return stamp;
}

std::string IndexCachePath(const std::string& measurementPath) {
  const std::filesystem::path p(measurementPath);
  return (p.parent_path() / ("." + p.filename().string() + kSuffix)).string();
}

std::unique_ptr<CMeasurementIndex> LoadIndexCache(const std::string& measurementPath,
                                                  std::span<const std::uint8_t> file,
                                                  const FileStamp& stamp) {
  std::ifstream in(platform::PathFromUtf8(IndexCachePath(measurementPath)), std::ios::binary);
  if (!in) return nullptr;
  Header h{};
  // The payload length is limited here, before the vector below is sized from it.
  if (!in.read(reinterpret_cast<char*>(&h), sizeof h) ||
      std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.size != stamp.size ||
      h.modifiedNs != stamp.modifiedNs || h.size != file.size() ||
      h.payloadBytes > (std::uint64_t{1} << 40))
    return nullptr;
  if (h.fingerprint != Fingerprint(file)) return nullptr;
  std::vector<std::uint8_t> payload(h.payloadBytes);
  // The payload must end exactly where the cache file does; one byte more refuses it.
  if (!in.read(reinterpret_cast<char*>(payload.data()),
               static_cast<std::streamsize>(payload.size())) ||
      in.peek() != std::ifstream::traits_type::eof())
    return nullptr;
  if (Hash(payload) != h.payloadHash) return nullptr;
  return CMeasurementIndex::Deserialize(file, payload);
}

bool StoreIndexCache(const std::string& measurementPath, const CMeasurementIndex& index,
                     const FileStamp& stamp) {
  if (index.Stopped() || stamp.size != index.File().size()) return false;
  const std::vector<std::uint8_t> payload = index.Serialize();
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.size = stamp.size;
  h.modifiedNs = stamp.modifiedNs;
  h.fingerprint = Fingerprint(index.File());
  h.payloadBytes = payload.size();
  h.payloadHash = Hash(payload);
  const std::string path = IndexCachePath(measurementPath);
  // A new name of our own (never one planted beside the file), renamed into place when whole.
  std::string temp;
  const int fd = platform::CreateBeside(path, temp);
  if (fd < 0) return false;
  const bool written = platform::WriteAll(fd, &h, sizeof h) == 0 &&
                       platform::WriteAll(fd, payload.data(), payload.size()) == 0;
  // Close stands first in the condition so that the descriptor is closed even when a write failed.
  // The rename comes last, and only for a file written and closed without error.
  if (platform::Close(fd) != 0 || !written || platform::RenameOver(temp, path) != 0) {
    platform::RemoveFile(temp);
    return false;
  }
  return true;
}

}  // namespace quorvel
