// The measurement viewer's index kept beside its file, so that a large file opens without being
// read again: ".NAME.qvindex" in the file's folder. It is trusted only while the file has the size
// and modification time it had when indexed and the same bytes at its start and end; a cache that
// is stale, damaged, cut short or written by another version is ignored (and replaced by the next
// one written).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "viewer/MeasurementIndex.h"

namespace quorvel {

// What a file looked like when it was indexed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time, nanoseconds of the file system's clock
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> StampOf(const std::string& path);

std::string IndexCachePath(const std::string& measurementPath);

// The cached index of 'file' (the bytes of the file at 'measurementPath', stamped 'stamp' before
// they were mapped), or nothing when there is no cache that can be trusted.
std::unique_ptr<CMeasurementIndex> LoadIndexCache(const std::string& measurementPath,
                                                  std::span<const std::uint8_t> file,
                                                  const FileStamp& stamp);
// Writes the cache under a new name and renames it into place; false when it cannot be written
// (a read-only folder: the viewer then reads the file each time). An index whose reading was
// stopped is not kept.
bool StoreIndexCache(const std::string& measurementPath, const CMeasurementIndex& index,
                     const FileStamp& stamp);

}  // namespace quorvel
