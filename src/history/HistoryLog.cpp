/*
 * Moves job records between two history stores: the station's database takes a record first, and
 * rows meant for the line database stay flagged there until the line has them. The functions open
 * their stores anew on each call and keep nothing between calls. Whenever a line is named, the way
 * to it leads through Send, which clears the station's backlog; failures come back as text or -1.
 */
#include "history/HistoryLog.h"

#include "history/HistoryStore.h"

namespace quorvel::history {

std::string Destination::DefaultLocalPath() {
  return DefaultDatabasePath();
}

namespace {

// Counts only records new to the line: with three waiting and one already there, all three are
// marked and 2 is returned. The first failure gives -1; rows marked before it stay marked.
int Send(HistoryStore& local, HistoryStore& line, std::string& error) {
  std::vector<std::pair<std::int64_t, Record>> waiting;
  if (!local.Unsent(waiting, error)) return -1;
  int sent = 0;
  for (const auto& [rowId, record] : waiting) {
    // The record id makes a second send (another process, a crash before the mark) a no-op.
    bool added = false;
    if (!line.Take(record, added, error) || !local.MarkSent(rowId, error)) return -1;
    sent += added ? 1 : 0;
  }
  return sent;
}

}  // namespace

std::string RecordJob(Record record, const Destination& where) {
  std::string notice, error;
  std::unique_ptr<HistoryStore> local = HistoryStore::OpenLocal(where.localPath, notice, error);
  const auto told = [&](const std::string& more) {
    return notice.empty() ? more : more.empty() ? notice : notice + "; " + more;
  };
  if (!local) return told("the job was not recorded: " + error);
  const bool line = !where.lineUrl.empty();
  // Stored with the unsent flag before the line is tried, so a failed connection loses nothing and
  // Send takes it after the older rows.
  const bool appended = local->Append(record, error, line);
  // A file found damaged only now was set aside: said once, by the store that did it.
  if (const std::string later = local->TakeNotice(); !later.empty())
    notice = notice.empty() ? later : notice + "; " + later;
  if (!appended) return told("the job was not recorded: " + error);
  if (!line) return told("");
  const std::optional<LineUrl> url = ParseLineUrl(where.lineUrl, error);
  std::unique_ptr<HistoryStore> remote = url ? HistoryStore::OpenLine(*url, error) : nullptr;
  if (!remote || Send(*local, *remote, error) < 0)
    return told("the record is kept on this station until the line database can be reached (" +
                error + ")");
  return told("");
}

int SendUnsent(const Destination& where, std::string& error) {
  std::string notice;
  std::unique_ptr<HistoryStore> local = HistoryStore::OpenLocal(where.localPath, notice, error);
  if (!local) return -1;
  const std::optional<LineUrl> url = ParseLineUrl(where.lineUrl, error);
  if (!url) return -1;
  std::unique_ptr<HistoryStore> remote = HistoryStore::OpenLine(*url, error);
  if (!remote) return -1;
  return Send(*local, *remote, error);
}

std::unique_ptr<HistoryStore> OpenForReading(const Destination& where, std::string& notice,
                                             std::string& error) {
  if (!where.lineUrl.empty()) {
    std::string why;
    // Zero is success too: nothing was waiting. Below zero, why ends up in the notice.
    if (SendUnsent(where, why) >= 0) {
      const std::optional<LineUrl> url = ParseLineUrl(where.lineUrl, why);
      if (url) {
        if (auto line = HistoryStore::OpenLine(*url, why)) return line;
      }
    }
    notice = why + "; this station's record follows";
  }
  std::string damaged;
  auto local = HistoryStore::OpenLocal(where.localPath, damaged, error);
  if (!damaged.empty()) notice = notice.empty() ? damaged : notice + "; " + damaged;
  return local;
}

}  // namespace quorvel::history
