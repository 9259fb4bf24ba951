#include "viewer/IndexCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvel {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'I', 'N', 'D', 'E', 'X', '1'};
constexpr char kSuffix[] = ".qvindex";
// The bytes at the file's start and end that must still be what they were.
constexpr std::size_t kFingerprintBytes = 64 * 1024;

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
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  return FileStamp{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec};
}

std::string IndexCachePath(const std::string& measurementPath) {
  const std::filesystem::path p(measurementPath);
  return (p.parent_path() / ("." + p.filename().string() + kSuffix)).string();
}

std::unique_ptr<CMeasurementIndex> LoadIndexCache(const std::string& measurementPath,
                                                  std::span<const std::uint8_t> file,
                                                  const FileStamp& stamp) {
  std::ifstream in(IndexCachePath(measurementPath), std::ios::binary);
  if (!in) return nullptr;
  Header h{};
  if (!in.read(reinterpret_cast<char*>(&h), sizeof h) ||
      std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.size != stamp.size ||
      h.modifiedNs != stamp.modifiedNs || h.size != file.size() ||
      h.payloadBytes > (std::uint64_t{1} << 40))
    return nullptr;
  if (h.fingerprint != Fingerprint(file)) return nullptr;
  std::vector<std::uint8_t> payload(h.payloadBytes);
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
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  auto put = [fd](const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
      const ssize_t done = ::write(fd, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      p += done;
      n -= static_cast<std::size_t>(done);
    }
    return true;
  };
  const bool written = put(&h, sizeof h) && put(payload.data(), payload.size());
  if (::close(fd) != 0 || !written) {
    std::remove(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace quorvel
