// The production record in a database through Qt SQL: the station's own SQLite file, or a line's
// PostgreSQL server, with one schema and its forward migrations. One store is one connection; use
// it from the thread that opened it (Qt SQL's rule for connections).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/HistoryRecord.h"

class QSqlError;

namespace quorvel::history {

// The schema version this program writes; older databases are migrated on open.
int LatestSchemaVersion();

// Where the station's database lives: QStandardPaths' AppDataLocation of the program
// (~/.local/share/ARVELON/Quorvel/history.sqlite), whoever opens it.
std::string DefaultDatabasePath();

// A line database: "postgresql://user@host[:port]/db" or with "?host=/socket/dir". The password
// never comes from the URL's text into any message (Redacted), and libpq finds it in ~/.pgpass or
// PGPASSWORD.
struct LineUrl {
  std::string user, password, host, database;
  int port = 0;  // 0: libpq's default
  // The URL without its password, for messages.
  std::string Redacted() const;
};
std::optional<LineUrl> ParseLineUrl(const std::string& url, std::string& error);

class HistoryStore {
 public:
  // Opens the SQLite database at 'path', creating it (mode 0600) and migrating it. A file that
  // is no database or is damaged is set aside under a dated name and a new one started; 'notice'
  // then says so. Null with 'error' when even that fails, or when the damaged file is still open
  // in another store of this station (it cannot be set aside safely then).
  static std::unique_ptr<HistoryStore> OpenLocal(const std::string& path, std::string& notice,
                                                 std::string& error);
  // Connects to a line's PostgreSQL database and migrates it; null with 'error' (no password in
  // it) when it cannot be reached.
  static std::unique_ptr<HistoryStore> OpenLine(const LineUrl& url, std::string& error);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Appends one record; fills its id, time, station and user when empty. With 'unsent' it is
  // marked for the line database it could not reach.
  // Append, Query and Unsent on the station's file: a file found damaged only now is set aside as
  // at open and the call made again on a new one (TakeNotice then says so), unless another store
  // of this station still has it open; the call then fails and a later one sets it aside.
  bool Append(Record& record, std::string& error, bool unsent = false);
  // Newest first.
  bool Query(const Filter& filter, std::vector<Record>& records, std::string& error);
  // The records marked unsent, oldest first, with their row ids for MarkSent.
  bool Unsent(std::vector<std::pair<std::int64_t, Record>>& records, std::string& error);
  bool MarkSent(std::int64_t rowId, std::string& error);
  // Appends a record taken from another store as it is (its id, time, station); one already
  // there (same record id) is not added again. 'added' says which.
  bool Take(const Record& record, bool& added, std::string& error);

  int SchemaVersion() const { return schemaVersion_; }
  // What the user is to be told since the last call (a damaged file set aside), once; "" if
  // nothing.
  std::string TakeNotice() { return std::exchange(notice_, {}); }

 private:
  struct Connection;
  class StationLock;
  explicit HistoryStore(std::unique_ptr<Connection> connection);
  bool Insert(const Record& record, bool unsent, bool skipDuplicate, bool& added,
              std::string& error);
  bool Open(std::string& error);
  bool SetAside(std::string& error);
  // Runs 'call'; when it found the station's file damaged, sets the file aside and runs it again.
  bool Retried(const std::function<bool()>& call, std::string& error);
  bool Usable(std::string& error) const;
  bool QueryOnce(const Filter& filter, std::vector<Record>& records, std::string& error);
  // Takes a failed statement's error; remembers it as damage when SQLite calls it so.
  void Failed(const QSqlError& failure, std::string& error);

  std::unique_ptr<Connection> connection_;
  int schemaVersion_ = 0;
  // The station's file; empty for a line database.
  std::string path_;
  std::shared_ptr<StationLock> lock_;
  std::uint64_t device_ = 0, inode_ = 0;  // of the file opened, to tell it from a new one
  std::string damage_;                    // what SQLite said of the damage the last call found
  std::string notice_;
};

// Sets what a record takes from where it is made: a new id, the UTC time now, host and user.
void Stamp(Record& record);

}  // namespace quorvel::history
