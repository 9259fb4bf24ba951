/*
 * Keeps a running measurement's samples in memory-mapped files, so that they outlive a crash, and
 * turns what a dead session left behind into a measurement file. Start makes a locked folder and a
 * thread; AcquireSegment hands out file-backed memory, falling back to the heap, while the thread
 * periodically writes the header and the counts that say how much of each file is valid.
 * threadMutex_ guards the device, the stop flags and the use of the measure; segmentMutex_ guards
 * segments and spares. MeasureClosing marks a clean end, after which the destructor deletes the
 * folder. Folders whose lock is free are found, saved or discarded by the functions at the end.
 */
#include "journal/SessionJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>

#include "chart/MeasureChannel.h"
#include "doc/Measure.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr char kSessionPrefix[] = "session-";
constexpr char kLockName[] = "lock";
constexpr char kHeaderName[] = "session.mts";
constexpr char kCountsName[] = "counts";
constexpr int kCountWordsPerStore = 2;  // samples stored, segments in the file

// Store 7 gives "store-007.raw". Writing and reading back both take the name from here, so the two
// cannot drift apart.
std::string StoreFileName(int store) {
  char name[32];
  std::snprintf(name, sizeof name, "store-%03d.raw", store);
  return name;
}

// pwrite may store only part of the data or be interrupted by a signal, so the loop goes on from
// where it stopped. On false, errno still holds the cause, which WriteState uses to tell a full
// disk from other errors.
bool WriteAll(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A file that cannot be opened reads as empty; ReadSession then finds no records or counts in it.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// Little-endian: bytes 34 12 give 0x1234. The index counts words and is not checked, so the caller
// must make sure that byte 2 * word + 1 exists.
std::uint16_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t word) {
  return static_cast<std::uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

// The index counts 8-byte values. The loop starts at the highest byte, so the lowest one, stored
// first, ends up in the low bits; it reads back what PutInt64 writes.
std::int64_t Int64At(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[8 * index + static_cast<std::size_t>(i)];
  return static_cast<std::int64_t>(v);
}

// Appends eight bytes, lowest first: 300 becomes 2C 01 and six zero bytes. Shifting the unsigned
// copy keeps negative values well defined.
void PutInt64(std::vector<std::uint8_t>& bytes, std::int64_t value) {
  auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i, v >>= 8) bytes.push_back(static_cast<std::uint8_t>(v));
}

// Locks 'folder''s lock file without waiting; -1 when a living session holds it.
int TryLockSession(const fs::path& folder) {
  // The kernel drops a flock when its last descriptor is closed, also when the process dies, so a
  // crashed session's folder becomes lockable without any cleanup. O_CLOEXEC keeps a program
  // started from this one from inheriting the descriptor and holding the lock on.
  const int fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a session folder holds, read back: header records and per-store sample counts.
struct SessionContents {
  DeviceInfo device;
  std::vector<std::array<std::uint16_t, mts::kChannelWords>> channels;  // one per store
  std::vector<std::int64_t> samples;                                    // one per store
};

// Rebuilds a session from its header and counts without trusting either: reading stops at the
// first malformed record, and each sample count is limited by what the store's file really holds.
// The caller should hold the session's lock, or the files may change meanwhile.
SessionContents ReadSession(const fs::path& folder) {
  SessionContents contents;
  const std::vector<std::uint8_t> header = ReadFile(folder / kHeaderName);
  const std::size_t words = header.size() / 2;
  for (std::size_t at = 0; at + mts::kMinRecordWords <= words;) {
    const std::uint16_t word0 = WordAt(header, at);
    // A record's first word has its id in the high byte and its length in words, this word
    // included, in the low byte: 0x0203 would be id 2, length 3.
    const std::size_t length = word0 & 0xFF;
    // A length of 0 would never advance the loop, and one past the end would read outside the
    // buffer. Records accepted before this point are kept.
    if (length < mts::kMinRecordWords || at + length > words) break;
    const auto id = static_cast<std::uint8_t>(word0 >> 8);
    if (id == mts::kIdentificationId && length == mts::kIdentificationWords) {
      DeviceInfo& d = contents.device;
      d.deviceType = WordAt(header, at + 2);
      d.softwareVersion = WordAt(header, at + 3);
      d.hardwareVersion = WordAt(header, at + 4);
      // The low word comes first: words 0x5678 and 0x1234 make 0x12345678.
      d.serialNumber = static_cast<std::uint32_t>(WordAt(header, at + 5)) |
                       static_cast<std::uint32_t>(WordAt(header, at + 6)) << 16;
      for (int i = 0; i < 6; ++i) {
        const std::uint16_t w = WordAt(header, at + 7 + static_cast<std::size_t>(i));
        d.controllerId[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(w);
        d.controllerId[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(w >> 8);
      }
    } else if (id == mts::kChannelId && length == mts::kChannelWords) {
      std::array<std::uint16_t, mts::kChannelWords> record{};
      for (std::size_t i = 0; i < record.size(); ++i) record[i] = WordAt(header, at + i);
      contents.channels.push_back(record);
    }
    // A record with another id or an unexpected length is stepped over by its own length, not
    // treated as an error.
    at += length;
  }
  const std::vector<std::uint8_t> counts = ReadFile(folder / kCountsName);
  for (std::size_t s = 0; s < contents.channels.size(); ++s) {
    std::int64_t samples = 0;
    // Each store has two 8-byte values, so store 2 needs at least 48 bytes here. A shorter file
    // leaves that store at 0 samples.
    if ((s + 1) * kCountWordsPerStore * 8 <= counts.size()) {
      const std::int64_t stored = Int64At(counts, s * kCountWordsPerStore);
      const std::int64_t journaled = Int64At(counts, s * kCountWordsPerStore + 1);
      std::error_code ec;
      const auto fileSize = fs::file_size(folder / StoreFileName(static_cast<int>(s)), ec);
      const std::int64_t inFile = ec ? 0 : static_cast<std::int64_t>(fileSize / sizeof(SampleSlot));
      // A damaged count must not overflow: no more segments than the file can hold are taken.
      const std::int64_t segments =
          std::clamp<std::int64_t>(journaled, 0, inFile / kSamplesPerSegment + 1);
      // The smallest of three limits wins. If a segment held 1000 samples, with 2500 stored, 2
      // segments journaled and room for 3000 in the file, 2000 would be taken: the other 500 went
      // to the heap and are lost.
      samples =
          std::max<std::int64_t>(0, std::min({stored, segments * kSamplesPerSegment, inFile}));
    }
    // Pushed even when 0, so that samples and channels keep the same index.
    contents.samples.push_back(samples);
  }
  return contents;
}

// Errors are dropped, and the caller is not told when something stays on the disk.
void RemoveSessionFolder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

// The texts are shown in German. A value outside the four cases gives an empty string.
std::string JournalStatusText(JournalState state) {
  switch (state) {
    case JournalState::Recording:
      return "Sitzungsprotokoll aktiv";
    case JournalState::CapReached:
      return "Sitzungsprotokoll hat seine Größengrenze erreicht: neue Werte nur noch im Speicher";
    case JournalState::DiskFull:
      return "Datenträger voll: das Sitzungsprotokoll ist angehalten, neue Werte nur noch im "
             "Speicher";
    case JournalState::Failed:
      return "Sitzungsprotokoll kann nicht geschrieben werden: neue Werte nur noch im Speicher";
  }
  return {};
}

std::shared_ptr<CSessionJournal> CSessionJournal::Start(const CMeasure& measure,
                                                        const JournalOptions& options,
                                                        std::string& error) {
  std::error_code ec;
  fs::create_directories(options.folder, ec);
  if (ec) {
    error = "cannot create " + options.folder.string() + ": " + ec.message();
    return nullptr;
  }
  // Two windows of one program may open in the same second.
  static std::atomic<int> sessionsStarted{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const fs::path folder =
      options.folder /
      (std::string(kSessionPrefix) +
       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + "-" +
       std::to_string(::getpid()) + "-" + std::to_string(sessionsStarted.fetch_add(1)));
  // create_directory returns false without an error code when the folder is already there. That
  // counts as failure too, since two sessions must never share one folder.
  if (!fs::create_directory(folder, ec) || ec) {
    error = "cannot create " + folder.string() + (ec ? ": " + ec.message() : ": it exists");
    return nullptr;
  }
  // Held until the destructor's end; while it is held, FindLeftoverSessions passes this folder
  // over.
  const int lockFd = TryLockSession(folder);
  if (lockFd < 0) {
    error = "cannot lock " + folder.string();
    RemoveSessionFolder(folder);
    return nullptr;
  }
  std::shared_ptr<CSessionJournal> journal(new CSessionJournal(measure, options, folder, lockFd));
  // The constructor cannot return an error, so a counts file it failed to open shows up here,
  // before a thread exists.
  if (journal->countsFd_ < 0) {
    error = "cannot create " + (folder / kCountsName).string() + ": " + std::strerror(errno);
    return nullptr;
  }
  // Started last, on a fully built journal. The thread holds a plain pointer, not a share in the
  // ownership, so it does not keep the journal alive; the destructor joins it instead.
  journal->thread_ = std::thread([j = journal.get()] { j->Run(); });
  return journal;
}

// All kMaxStores entries are allocated at once and never move, which lets the thread read a
// store's atomics while segments are being acquired.
CSessionJournal::CSessionJournal(const CMeasure& measure, const JournalOptions& options,
                                 fs::path folder, int lockFd)
    : measure_(measure),
      options_(options),
      folder_(std::move(folder)),
      lockFd_(lockFd),
      stores_(std::make_unique<Store[]>(kMaxStores)) {
  countsFd_ = ::open((folder_ / kCountsName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

CSessionJournal::~CSessionJournal() {
  // The thread must be gone before anything below is unmapped or closed, because it uses the same
  // descriptors and spares.
  StopThread();
  for (int s = 0; s < kMaxStores; ++s) {
    Store& store = stores_[s];
    for (SampleSlot* slots : store.mappings) ::munmap(slots, kSegmentBytes);
    if (store.spare != nullptr) ::munmap(store.spare, kSegmentBytes);
    const int fd = store.fd.load(std::memory_order_relaxed);
    if (fd >= 0) ::close(fd);
  }
  if (countsFd_ >= 0) ::close(countsFd_);
  bool closedCleanly = false;
  {
    std::lock_guard lock(threadMutex_);
    closedCleanly = measureGone_;
  }
  // Only a measure that closed in order makes the folder worthless; otherwise it stays for
  // FindLeftoverSessions. The lock is released after the removal, so no other program can pick up
  // a half-deleted session.
  if (closedCleanly) RemoveSessionFolder(folder_);
  ::close(lockFd_);
}

// Takes effect with the thread's next WriteState, which sees a changed header and rewrites it.
void CSessionJournal::SetIdentification(const DeviceInfo& device) {
  std::lock_guard lock(threadMutex_);
  device_ = device;
}

// Only the first failure is kept, since the exchange succeeds from Recording alone: after
// CapReached, a later DiskFull changes nothing, and the journal never returns to Recording.
void CSessionJournal::Fail(JournalState state) {
  JournalState expected = JournalState::Recording;
  state_.compare_exchange_strong(expected, state, std::memory_order_acq_rel);
}

// Gives memory for one segment: the spare prepared by the thread if there is one, else a newly
// mapped piece of the store's file, else heap memory. For a valid store number each heap fallback
// also sets fileEnded, because ReadSession takes a file as an unbroken run from sample 0.
// 'journaled' is the number of the next segment the file can take: at 3, segments 0 to 2 are in it
// and only segment 3 may follow.
SampleSlot* CSessionJournal::AcquireSegment(int storeNumber, std::int64_t segment) {
  if (storeNumber < 0 || storeNumber >= kMaxStores)
    return HeapSegments().AcquireSegment(storeNumber, segment);
  std::lock_guard lock(segmentMutex_);
  Store& store = stores_[storeNumber];
  // A store's file holds its first segments without a gap; once one went elsewhere, all do.
  if (store.fileEnded || State() != JournalState::Recording ||
      segment != store.journaled.load(std::memory_order_relaxed)) {
    store.fileEnded = true;
    return HeapSegments().AcquireSegment(storeNumber, segment);
  }
  if (store.spare != nullptr) {
    // The spare is listed before it is taken out of store.spare. If push_back throws, the store
    // still owns it and the destructor unmaps it.
    try {
      store.mappings.push_back(store.spare);
    } catch (const std::bad_alloc&) {
      store.fileEnded = true;
      return HeapSegments().AcquireSegment(storeNumber, segment);
    }
    SampleSlot* const slots = std::exchange(store.spare, nullptr);
    // Release pairs with the acquire in WriteState. bytesUsed_ stays as it is, since the spare was
    // counted when it was prepared.
    store.journaled.store(segment + 1, std::memory_order_release);
    return slots;
  }
  // Reaching the cap exactly is allowed: with a cap of ten segments the tenth fits and the
  // eleventh does not. All stores share the sum, and spares count before they are used.
  if (bytesUsed_.load(std::memory_order_relaxed) + kSegmentBytes > options_.capBytes) {
    Fail(JournalState::CapReached);
    store.fileEnded = true;
    return HeapSegments().AcquireSegment(storeNumber, segment);
  }
  int fd = store.fd.load(std::memory_order_relaxed);
  if (fd < 0) {
    fd = ::open((folder_ / StoreFileName(storeNumber)).c_str(),
                O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      Fail(errno == ENOSPC ? JournalState::DiskFull : JournalState::Failed);
      store.fileEnded = true;
      return HeapSegments().AcquireSegment(storeNumber, segment);
    }
    // Published for WriteState, which reads the descriptor without segmentMutex_ when it syncs.
    store.fd.store(fd, std::memory_order_release);
  }
  // Segments lie back to back, so sample n of the store is slot n of the file; reading back relies
  // on this.
  const off_t offset = static_cast<off_t>(segment * kSegmentBytes);
  // Reserved on the disk now: a page of a sparse file that finds the disk full would kill the
  // program with SIGBUS on the write that touches it.
  if (const int e = ::posix_fallocate(fd, offset, kSegmentBytes); e != 0) {
    Fail(e == ENOSPC ? JournalState::DiskFull : JournalState::Failed);
    store.fileEnded = true;
    return HeapSegments().AcquireSegment(storeNumber, segment);
  }
  void* mapped = ::mmap(nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  if (mapped == MAP_FAILED) {
    Fail(JournalState::Failed);
    store.fileEnded = true;
    return HeapSegments().AcquireSegment(storeNumber, segment);
  }
  auto* slots = static_cast<SampleSlot*>(mapped);
  try {
    store.mappings.push_back(slots);
  } catch (const std::bad_alloc&) {
    ::munmap(mapped, kSegmentBytes);
    store.fileEnded = true;
    return HeapSegments().AcquireSegment(storeNumber, segment);
  }
  bytesUsed_.fetch_add(kSegmentBytes, std::memory_order_relaxed);
  // Raised only once the segment is mapped and listed, so the counts file never claims a segment
  // that went to the heap.
  store.journaled.store(segment + 1, std::memory_order_release);
  return slots;
}

void CSessionJournal::ReleaseSegment(int storeNumber, std::int64_t segment, SampleSlot* slots) {
  // Mapped segments are unmapped with the journal; only heap ones are freed here.
  if (storeNumber >= 0 && storeNumber < kMaxStores) {
    // AcquireSegment may grow the list and move its storage, so the search needs the lock as well.
    std::lock_guard lock(segmentMutex_);
    const Store& store = stores_[storeNumber];
    if (std::find(store.mappings.begin(), store.mappings.end(), slots) != store.mappings.end())
      return;
  }
  HeapSegments().ReleaseSegment(storeNumber, segment, slots);
}

// Once this returns, the thread no longer touches the measure: WriteState reads it only under
// threadMutex_ and after checking measureGone_. It must therefore be called while the measure
// still exists. The thread is only told to stop here; StopThread joins it.
void CSessionJournal::MeasureClosing() {
  {
    std::lock_guard lock(threadMutex_);
    measureGone_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
}

// The flag is set under the mutex so that the wake-up cannot fall between the thread's check and
// its wait. Calling it for a thread that never started is harmless, as Start's early return needs.
void CSessionJournal::StopThread() {
  {
    std::lock_guard lock(threadMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CSessionJournal::Run() {
  using clock = std::chrono::steady_clock;
  auto nextSync = clock::now() + std::chrono::milliseconds(options_.syncPeriodMs);
  for (;;) {
    {
      std::unique_lock lock(threadMutex_);
      // Returns early only when stopping_ is set, also if that happened before the wait began;
      // other wake-ups go back to waiting.
      wake_.wait_for(lock, std::chrono::milliseconds(options_.flushPeriodMs),
                     [this] { return stopping_; });
      if (stopping_) break;
    }
    const bool sync = clock::now() >= nextSync;
    // Counted from now, not from the missed time, so a slow disk does not cause a burst of syncs.
    // With a flush every 200 ms and a sync every 1000 ms, about each fifth pass syncs.
    if (sync) nextSync = clock::now() + std::chrono::milliseconds(options_.syncPeriodMs);
    WriteState(sync);
  }
  // One last pass for samples added since the previous one; it does nothing if the measure has
  // already closed.
  WriteState(false);
}

// Runs on the journal's thread and readies the next segment of each store that has a file, so that
// AcquireSegment usually just swaps a pointer instead of waiting for the disk. A store's first
// segment is never prepared here, as its file is created by AcquireSegment.
void CSessionJournal::PrepareSpareSegments(std::size_t stores) {
  for (std::size_t s = 0; s < stores; ++s) {
    Store& store = stores_[s];
    std::int64_t next = 0;
    int fd = -1;
    {
      std::lock_guard lock(segmentMutex_);
      fd = store.fd.load(std::memory_order_relaxed);
      if (fd < 0 || store.fileEnded || store.spare != nullptr) continue;
      if (State() != JournalState::Recording ||
          bytesUsed_.load(std::memory_order_relaxed) + kSegmentBytes > options_.capBytes)
        return;  // the appending thread meets the limit itself and says so
      next = store.journaled.load(std::memory_order_relaxed);
    }
    // The slow part, outside the lock: reserving disk space and mapping it, pages read in ahead.
    const off_t offset = static_cast<off_t>(next * kSegmentBytes);
    if (::posix_fallocate(fd, offset, kSegmentBytes) != 0) return;  // the appender finds out why
    void* mapped = ::mmap(nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                          fd, offset);
    if (mapped == MAP_FAILED) return;
    // While the lock was free, the appending thread may have mapped this very segment itself or
    // given up on the file. The mapping is then out of date and is dropped; the reserved disk
    // space does no harm.
    std::lock_guard lock(segmentMutex_);
    if (store.fileEnded || store.spare != nullptr ||
        store.journaled.load(std::memory_order_relaxed) != next) {
      ::munmap(mapped, kSegmentBytes);
      continue;
    }
    store.spare = static_cast<SampleSlot*>(mapped);
    bytesUsed_.fetch_add(kSegmentBytes, std::memory_order_relaxed);
  }
}

// Takes a snapshot of the counts and the header under the lock, then does the slow disk work
// without it. The order matters: header, spares, sample data if 'sync', and the counts last.
void CSessionJournal::WriteState(bool sync) {
  std::vector<std::uint8_t> counts;
  std::vector<std::uint16_t> header;
  std::size_t stores = 0;
  {
    std::lock_guard lock(threadMutex_);
    if (measureGone_) return;  // its folder is about to go
    const std::vector<CMeasureChannel*> channels = measure_.Channels();
    // Channels beyond kMaxStores get no header record or counts; their segments come from the
    // heap.
    stores = std::min<std::size_t>(channels.size(), kMaxStores);
    // Counts first: every slot below a count loaded here is already in the mapped file.
    counts.reserve(stores * kCountWordsPerStore * 8);
    for (std::size_t s = 0; s < stores; ++s) {
      const std::int64_t journaled = stores_[s].journaled.load(std::memory_order_acquire);
      // May run ahead of 'journaled', which was loaded first or may have ended for good;
      // ReadSession cuts the surplus off.
      PutInt64(counts, channels[s]->SampleCount());
      PutInt64(counts, journaled);
    }
    const auto id = IdentificationRecord(device_);
    header.assign(id.begin(), id.end());
    for (std::size_t s = 0; s < stores; ++s) {
      const ChannelInfo info = channels[s]->Info();
      // Converting NaN or a value out of range to an integer is undefined, so NaN and infinity
      // become 0 and 70000 becomes 65535.
      const float fs = std::isfinite(info.fullScale) ? info.fullScale : 0.0f;
      const auto fullScale = static_cast<std::uint16_t>(std::clamp(fs, 0.0f, 65535.0f));
      const auto record = ChannelRecord(info.id, fullScale, info.rate, info.unitType);
      header.insert(header.end(), record.begin(), record.end());
    }
  }
  if (header != writtenHeader_) {
    // Replaced whole, so a crash leaves the old header or the new one, never half of one.
    const fs::path temp = folder_ / (std::string(kHeaderName) + ".new");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t w : header) {
      bytes.push_back(static_cast<std::uint8_t>(w));
      bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    // Synced before the rename, or a power failure could leave the final name on a file whose
    // contents never reached the disk.
    const bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size(), 0) && ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0) ::close(fd);
    if (ok && ::rename(temp.c_str(), (folder_ / kHeaderName).c_str()) == 0) {
      // Remembered only after the rename succeeded, so a failed write is tried again on the next
      // pass.
      writtenHeader_ = std::move(header);
    } else {
      Fail(e == ENOSPC ? JournalState::DiskFull : JournalState::Failed);
    }
  }

  PrepareSpareSegments(stores);
  // Written pages of a shared mapping belong to the kernel and survive the program's crash without
  // this; the sync is for power failures and system crashes.
  if (sync) {
    // The data before the counts that claim it.
    for (std::size_t s = 0; s < stores; ++s) {
      const int fd = stores_[s].fd.load(std::memory_order_acquire);
      if (fd >= 0) ::fdatasync(fd);
    }
  }
  if (!WriteAll(countsFd_, counts.data(), counts.size(), 0)) {
    Fail(errno == ENOSPC ? JournalState::DiskFull : JournalState::Failed);
  }
  if (sync) ::fdatasync(countsFd_);
}

// Lists the sessions that can be recovered and deletes those without a single sample. A missing
// journal folder gives an empty list. The locks are released again, so a session may be gone or
// taken by the time the user decides.
std::vector<LeftoverSession> FindLeftoverSessions(const fs::path& journalFolder) {
  std::vector<LeftoverSession> sessions;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(journalFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && name.rfind(kSessionPrefix, 0) == 0)
      folders.push_back(entry.path());
  }
  // Collected before the loop because that loop deletes folders, and changing a directory while
  // iterating over it gives unspecified results.
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    const int lockFd = TryLockSession(folder);
    if (lockFd < 0) continue;  // a living session
    const SessionContents contents = ReadSession(folder);
    LeftoverSession session{folder, contents.device, contents.channels.size(), 0};
    for (std::int64_t n : contents.samples) session.samples += n;
    if (session.samples == 0) {
      RemoveSessionFolder(folder);
    } else {
      sessions.push_back(session);
    }
    ::close(lockFd);
  }
  return sessions;
}

// Locks and reads the session anew instead of relying on the counts in 'session'. The folder is
// deleted only after the measurement file was closed without error; on failure it stays and saving
// can be tried again.
SaveOutcome SaveLeftoverSession(const LeftoverSession& session, std::string_view measurementsFolder,
                                std::uint64_t unixSeconds) {
  SaveOutcome out;
  const int lockFd = TryLockSession(session.folder);
  if (lockFd < 0) {
    out.error = "the session " + session.folder.string() + " is in use";
    return out;
  }
  const SessionContents contents = ReadSession(session.folder);
  std::FILE* f = CreateMeasurementFile(measurementsFolder, unixSeconds, out.path, out.error);
  if (f == nullptr) {
    ::close(lockFd);
    return out;
  }
  auto write = [f](std::span<const std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * words.size());
    for (std::uint16_t w : words) {
      bytes.push_back(static_cast<std::uint8_t>(w));
      bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  };
  bool ok = write(IdentificationRecord(contents.device));
  for (const auto& record : contents.channels) ok = ok && write(record);
  out.channels = contents.channels.size();
  std::vector<SampleSlot> slots(SamplesPerBlock * 16);
  std::vector<std::uint16_t> words;
  for (std::size_t s = 0; s < contents.channels.size() && ok; ++s) {
    // A sample record's first word joins the high byte of the channel record's word 2 with the
    // sample length in the low byte: 0x1205 there contributes 0x1200.
    const auto word0 =
        static_cast<std::uint16_t>((contents.channels[s][2] & 0xFF00) | mts::kSampleWords);
    std::FILE* raw =
        std::fopen((session.folder / StoreFileName(static_cast<int>(s))).c_str(), "rb");
    // The file is reserved in whole segments, so its end may hold slots that were never written.
    // The count, not the end of the file, decides where to stop.
    std::int64_t left = contents.samples[s];
    while (raw != nullptr && left > 0 && ok) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, slots.size()));
      const std::size_t got = std::fread(slots.data(), sizeof(SampleSlot), want, raw);
      if (got == 0) break;
      words.clear();
      for (std::size_t i = 0; i < got; ++i) {
        words.push_back(word0);
        // Only the raw value goes into the measurement file; the slot's other bits are masked off.
        words.push_back(static_cast<std::uint16_t>(slots[i] & kRawSampleMask));
      }
      ok = write(words);
      out.samples += static_cast<std::int64_t>(got);
      left -= static_cast<std::int64_t>(got);
    }
    if (raw != nullptr) std::fclose(raw);
  }
  const int e = errno;
  // fclose comes first in the condition so that the file is closed in either case, and because
  // buffered data may fail to be written only then.
  if (std::fclose(f) != 0 || !ok) {
    out.error = "cannot write " + out.path + ": " + std::generic_category().message(e);
    ::close(lockFd);
    return out;
  }
  ::close(lockFd);
  RemoveSessionFolder(session.folder);
  return out;
}

// Does nothing when the lock cannot be had, so a session in use is not deleted.
void DiscardLeftoverSession(const LeftoverSession& session) {
  const int lockFd = TryLockSession(session.folder);
  if (lockFd < 0) return;
  ::close(lockFd);
  RemoveSessionFolder(session.folder);
}

}  // namespace quorvel
