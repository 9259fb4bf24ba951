// The session journal: the live channels' samples kept in files under the user's cache folder as
// they arrive, so a crash or a power cut loses at most the last second. The journal is the
// stores' segment source: each store's segments are 1 MiB pieces of its own file, mapped shared,
// so the receive thread writes every sample straight into the page cache and the stored samples
// cost no anonymous memory. A journal thread writes the description and the sample counts beside
// them every 200 ms and syncs everything to the disk every second.
//
// A session folder holds: "lock" (held by the living session), "session.mts" (the identification
// and one channel record per store, in the measurement-file format), "counts" (per store: samples
// stored, segments in its file; 64-bit little-endian) and "store-NNN.raw" (16-bit slots).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chart/SampleSegments.h"
#include "doc/DeviceInfo.h"
#include "measure/MeasurementFile.h"

namespace quorvel {

class CMeasure;

enum class JournalState {
  Recording,   // every sample goes to the journal
  CapReached,  // the journal reached its size limit; newer samples are kept in memory only
  DiskFull,    // the disk is full; newer samples are kept in memory only
  Failed,      // the journal could not be written; newer samples are kept in memory only
};

// One line for the status bar.
std::string JournalStatusText(JournalState state);

struct JournalOptions {
  std::filesystem::path folder;  // sessions are kept in folders below it
  std::uint64_t capBytes = std::uint64_t{2048} << 20;
  int flushPeriodMs = 200;  // counts written this often
  int syncPeriodMs = 1000;  // data and counts forced to the disk this often
};

class CSessionJournal final : public SampleSegmentSource {
 public:
  // Makes a new session folder under options.folder and starts the journal thread, which reads
  // 'measure' until MeasureClosing. Null with 'error' set when the folder cannot be made.
  static std::shared_ptr<CSessionJournal> Start(const CMeasure& measure,
                                                const JournalOptions& options, std::string& error);
  ~CSessionJournal() override;
  CSessionJournal(const CSessionJournal&) = delete;
  CSessionJournal& operator=(const CSessionJournal&) = delete;

  // The identification written with the channels (from the thread that owns the document).
  void SetIdentification(const DeviceInfo& device);
  JournalState State() const { return state_.load(std::memory_order_acquire); }
  const std::filesystem::path& Folder() const { return folder_; }
  std::uint64_t BytesUsed() const { return bytesUsed_.load(std::memory_order_relaxed); }

  SampleSlot* AcquireSegment(int store, std::int64_t segment) override;
  void ReleaseSegment(int store, std::int64_t segment, SampleSlot* slots) override;
  // The journal thread stops reading the document at once (without waiting for a sync under
  // way); the session ended normally, so its folder goes with the journal.
  void MeasureClosing() override;

  static constexpr int kMaxStores = 256;

 private:
  CSessionJournal(const CMeasure& measure, const JournalOptions& options,
                  std::filesystem::path folder, int lockFd);
  void Run();
  void WriteState(bool sync);
  void PrepareSpareSegments(std::size_t stores);
  void Fail(JournalState state);
  void StopThread();

  // Per store. fd and journaled are written by the appending thread (under segmentMutex_) and
  // read by the journal thread; mappings only under segmentMutex_.
  struct Store {
    std::atomic<int> fd{-1};
    std::atomic<std::int64_t> journaled{0};  // segments in the file, all before any on the heap
    bool fileEnded = false;                  // later segments come from the heap
    std::vector<SampleSlot*> mappings;
    // Segment 'journaled', reserved and mapped ahead by the journal thread, so the appending
    // thread takes it without a system call.
    SampleSlot* spare = nullptr;
  };

  const CMeasure& measure_;
  const JournalOptions options_;
  const std::filesystem::path folder_;
  const int lockFd_;
  std::atomic<JournalState> state_{JournalState::Recording};
  std::atomic<std::uint64_t> bytesUsed_{0};
  std::mutex segmentMutex_;  // taken by AcquireSegment: once per 512 Ki samples of a store
  std::unique_ptr<Store[]> stores_;

  // Thread control and what the thread alone writes. The thread reads measure_ only under
  // threadMutex_ and never once measureGone_ is set.
  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;     // under threadMutex_
  bool measureGone_ = false;  // under threadMutex_
  DeviceInfo device_;         // under threadMutex_
  std::vector<std::uint16_t> writtenHeader_;
  int countsFd_ = -1;
  std::thread thread_;
};

// A session an earlier run of the program left behind (its process is gone).
struct LeftoverSession {
  std::filesystem::path folder;
  DeviceInfo device;
  std::size_t channels = 0;
  std::int64_t samples = 0;
};

// The left-over sessions under 'journalFolder', oldest first. Sessions without a sample are
// removed on the way.
std::vector<LeftoverSession> FindLeftoverSessions(const std::filesystem::path& journalFolder);
// Writes a left-over session as a measurement file in 'measurementsFolder' (the same records as
// the document's save), then removes it. On failure the session stays.
SaveOutcome SaveLeftoverSession(const LeftoverSession& session, std::string_view measurementsFolder,
                                std::uint64_t unixSeconds);
void DiscardLeftoverSession(const LeftoverSession& session);

}  // namespace quorvel
