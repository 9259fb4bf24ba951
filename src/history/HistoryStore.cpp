/*
 * Keeps history records in SQL through Qt, in a SQLite file for the station and in PostgreSQL for
 * the line, with one schema and the same insert and query code. OpenLocal takes the station lock,
 * then opens and migrates the file; OpenLine connects and migrates. Append, Query and Unsent run
 * through Retried, which sets a damaged station file aside, starts a new one and repeats the call
 * once. damage_ carries the finding from Open or Failed to that step, and notice_ holds what the
 * user is to be told.
 */
#include "history/HistoryStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QTimeZone>
#include <QUuid>
#include <QVariant>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace quorvel::history {
namespace {

// The schema, one step a version; a step never changes once released. {ID} is the row id column
// of the dialect.
constexpr std::array<std::array<const char*, 3>, 2> kMigrations{{
    {"CREATE TABLE history (id {ID}, record_id TEXT NOT NULL UNIQUE, time_utc TEXT NOT NULL, "
     "station TEXT NOT NULL, os_user TEXT NOT NULL, operation TEXT NOT NULL, port TEXT NOT NULL, "
     "usb_serial TEXT NOT NULL, family TEXT NOT NULL, device_type TEXT NOT NULL, "
     "device_serial TEXT NOT NULL, controller_id TEXT NOT NULL, version_before TEXT NOT NULL, "
     "version_after TEXT NOT NULL, file_path TEXT NOT NULL, file_size BIGINT, file_crc32 TEXT, "
     "target TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, "
     "duration_ms BIGINT NOT NULL)",
     "CREATE INDEX history_serial_time ON history (device_serial, time_utc)", nullptr},
    // Records a station keeps for the line database it could not reach; the USB serial string
    // and the time alone are searched too.
    {"ALTER TABLE history ADD COLUMN unsent INTEGER NOT NULL DEFAULT 0",
     "CREATE INDEX history_usb_serial_time ON history (usb_serial, time_utc)",
     "CREATE INDEX history_unsent ON history (unsent, id) WHERE unsent = 1"},
}};

// Twenty names in the order Insert binds its values; Insert adds unsent as the twenty-first.
// ReadRecord looks columns up by name, so reading does not depend on the order.
constexpr char kColumns[] =
    "record_id, time_utc, station, os_user, operation, port, usb_serial, family, device_type, "
    "device_serial, controller_id, version_before, version_after, file_path, file_size, "
    "file_crc32, target, result, reason, duration_ms";

constexpr int kBusyTimeoutMs = 5000;
// Seconds for a connection attempt. RecordJob makes one after every job recorded with a valid line
// URL, so a larger value makes an unreachable line cost more time.
constexpr int kConnectTimeoutS = 3;
// Held by the migrating session of a line database, so two stations never migrate at once.
constexpr qint64 kMigrationLock = 0x51484953;

// SQLite's result codes for a file that is no database or is damaged (SQLITE_CORRUPT,
// SQLITE_NOTADB), extended codes included: their low byte is the primary one.
bool Damaged(const QSqlError& e) {
  bool number = false;
  // For example 267 is 256 + 11, and its low byte 11 still counts as damage. A PostgreSQL code
  // with letters, such as 42P01, is no number and counts as undamaged.
  const int code = e.nativeErrorCode().toInt(&number);
  return number && ((code & 0xFF) == 11 || (code & 0xFF) == 26);
}

std::string Text(const QSqlError& e) {
  return e.text().toStdString();
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string UserName() {
  // The account of the effective user comes first; USER serves only when that account has no
  // passwd entry, and without either the name is empty.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr)
    return pw->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

}  // namespace

// Owns one named entry in Qt's connection registry. Queries and QSqlDatabase copies made from it
// must be gone before it is destroyed, because removeDatabase cuts off those still in use.
struct HistoryStore::Connection {
  QString name;
  bool line = false;
  ~Connection() {
    {
      // In a block of its own, so this handle is gone before removeDatabase runs.
      QSqlDatabase db = QSqlDatabase::database(name, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
  }
  QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
};

namespace {

// addDatabase with a name already in use replaces that connection, so each store needs its own
// name; the atomic counter keeps names apart across threads.
QString NewConnectionName() {
  static std::atomic<unsigned> counter{0};
  return QStringLiteral("quorvel-history-%1").arg(++counter);
}

bool Exec(QSqlDatabase& db, const QString& sql, QSqlError& error) {
  QSqlQuery q(db);
  if (q.exec(sql)) return true;
  error = q.lastError();
  return false;
}

// Brings the schema up to the latest version in one transaction; returns the version found.
bool Migrate(QSqlDatabase& db, bool line, int& version, QSqlError& error) {
  {
    // The usual case, a database already at the latest version, takes no write lock.
    QSqlQuery q(db);
    // On a new database the table is missing, the query fails and the full path below runs. A
    // version above this program's is accepted and left as it is.
    if (q.exec(QStringLiteral("SELECT max(version) FROM schema_version")) && q.next() &&
        q.value(0).toInt() >= int(kMigrations.size())) {
      version = q.value(0).toInt();
      return true;
    }
    // A file that is no database fails here already; the transaction below names it.
  }
  // IMMEDIATE takes SQLite's write lock at once, so the version read below still holds when the
  // steps run. With a plain BEGIN two programs could both read version 0 and both try to create
  // the tables. For the line the advisory lock below does this work.
  const QString begin = line ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
  if (!Exec(db, begin, error)) return false;
  const auto fail = [&] {
    QSqlError ignored;
    Exec(db, QStringLiteral("ROLLBACK"), ignored);
    return false;
  };
  // The lock ends with the transaction, at COMMIT or ROLLBACK, so no path has to release it. A
  // second station waits here and then reads the version the first one wrote.
  if (line &&
      !Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLock), error))
    return fail();
  if (!Exec(db,
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
            error))
    return fail();
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("SELECT max(version) FROM schema_version"))) {
    error = q.lastError();
    return fail();
  }
  // max over an empty table gives one row with NULL: a new database, version 0.
  version = q.next() && !q.value(0).isNull() ? q.value(0).toInt() : 0;
  const int found = version;
  const QString id =
      line ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
  // The version is also the index of the next group of steps: found at 1, only the second group
  // runs; found at 0, both do.
  for (; version < int(kMigrations.size()); ++version) {
    for (const char* step : kMigrations[std::size_t(version)]) {
      if (step == nullptr) continue;
      if (!Exec(db, QString::fromLatin1(step).replace(QLatin1String("{ID}"), id), error))
        return fail();
    }
  }
  if (version != found) {
    // schema_version keeps a single row: inserted by the first migration, rewritten by later ones.
    const QString write = found == 0 ? QStringLiteral("INSERT INTO schema_version VALUES (%1)")
                                     : QStringLiteral("UPDATE schema_version SET version = %1");
    if (!Exec(db, write.arg(version), error)) return fail();
  }
  // A refused COMMIT goes through fail too, so no transaction stays open on the connection.
  return Exec(db, QStringLiteral("COMMIT"), error) || fail();
}

// The file exists with mode 0600 in a folder only its owner enters before SQLite opens it, so no
// record is ever readable by others, not even for a moment.
bool MakeFolder(const std::string& path, std::string& error) {
  const QString folder = QFileInfo(Q(path)).absolutePath();
  if (QDir().mkpath(folder)) return true;
  error = "cannot create the folder " + folder.toStdString();
  return false;
}

bool PrepareFile(const std::string& path, std::string& error) {
  if (!MakeFolder(path, error)) return false;
  // No O_TRUNC, as the file may already hold the history. The mode here counts only for a new file
  // and is cut by the umask; the fchmod below sets it for an existing one as well.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  return true;
}

std::string SetAsideName(const std::string& path) {
  return path + ".damaged-" +
         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
}

// Needs a query standing on a row. A name this program does not know falls back to flash for the
// operation and to failed for the result, so the row can still be shown.
Record ReadRecord(const QSqlQuery& q) {
  const QSqlRecord r = q.record();
  const auto text = [&](const char* name) {
    return q.value(r.indexOf(QLatin1String(name))).toString().toStdString();
  };
  const auto number = [&](const char* name) { return q.value(r.indexOf(QLatin1String(name))); };
  Record rec;
  rec.recordId = text("record_id");
  rec.timeUtc = text("time_utc");
  rec.station = text("station");
  rec.user = text("os_user");
  rec.operation = ParseOperation(text("operation")).value_or(Operation::Flash);
  rec.port = text("port");
  rec.usbSerial = text("usb_serial");
  rec.family = text("family");
  rec.type = text("device_type");
  rec.deviceSerial = text("device_serial");
  rec.controllerId = text("controller_id");
  rec.versionBefore = text("version_before");
  rec.versionAfter = text("version_after");
  rec.filePath = text("file_path");
  if (const QVariant size = number("file_size"); !size.isNull()) rec.fileSize = size.toULongLong();
  // NULL reads as empty text and leaves the checksum unset, as does any text not eight characters
  // long.
  if (const std::string crc = text("file_crc32"); crc.size() == 8) {
    std::uint32_t value = 0;
    if (std::from_chars(crc.data(), crc.data() + 8, value, 16).ec == std::errc())
      rec.fileCrc32 = value;
  }
  rec.target = text("target");
  rec.result = ParseResult(text("result")).value_or(Result::Failed);
  rec.reason = text("reason");
  rec.durationMs = number("duration_ms").toULongLong();
  return rec;
}

}  // namespace

int LatestSchemaVersion() {
  return int(kMigrations.size());
}

std::string DefaultDatabasePath() {
  // Named here, not through the application object, so quorvelctl (which has none) and the GUI
  // find the same file.
  return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
          QStringLiteral("/ARVELON/Quorvel/history.sqlite"))
      .toStdString();
}

// Fills only empty fields, so a second call changes nothing and a caller may set its own time or
// station. The time has the form NormaliseTime gives to query bounds, because the two are compared
// as text.
void Stamp(Record& record) {
  if (record.recordId.empty())
    record.recordId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  if (record.timeUtc.empty())
    record.timeUtc = QDateTime::currentDateTimeUtc()
                         .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
                         .toStdString();
  if (record.station.empty()) record.station = QSysInfo::machineHostName().toStdString();
  if (record.user.empty()) record.user = UserName();
}

HistoryStore::HistoryStore(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
HistoryStore::~HistoryStore() = default;

// Every store of a station's file holds a shared lock on "FILE.lock" from before SQLite opens
// the file until it is closed; the file is set aside only under the exclusive lock. So no
// connection of this station still writes to the old file, and none opens it just before its
// rename and then finds the new file's log and index by name, mixing the two. One lock per file
// and process: a second descriptor's close would drop the process's lock on NFS, which emulates
// flock with byte-range locks.
class HistoryStore::StationLock {
 public:
  // Gives the lock this process already holds for the path, or makes one. Waits while another
  // process holds the exclusive lock, that is, while it sets the file aside; null with an error
  // when the lock file cannot be opened or locked.
  static std::shared_ptr<StationLock> Take(const std::string& path, std::string& error) {
    std::lock_guard guard(Mutex());
    // Weak, so the table does not keep the lock alive: it ends with the last store using it, and
    // the next Take finds the entry expired and locks afresh.
    std::weak_ptr<StationLock>& held = Held()[path];
    if (auto lock = held.lock()) return lock;
    const std::string file = path + ".lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot create " + file + ": " + std::strerror(errno);
      return nullptr;
    }
    ::fchmod(fd, 0600);
    int taken = 0;
    while ((taken = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
      error = "cannot lock " + file + ": " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    auto lock = std::shared_ptr<StationLock>(new StationLock(fd));
    held = lock;
    return lock;
  }
  // Closing releases the lock, but the lock file stays: if it were deleted, two processes could
  // hold locks on different files of the same name.
  ~StationLock() { ::close(fd_); }
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Runs 'alone' under the exclusive lock when 'self' is the lock's only user on the station;
  // false without running it otherwise. The shared lock is held again on return either way.
  static bool Alone(const std::shared_ptr<StationLock>& self, const std::function<void()>& alone) {
    std::lock_guard guard(Mutex());  // no store of this process takes the lock meanwhile
    // Stores of one process share one descriptor, so flock would not tell them apart; the use
    // count does.
    if (self.use_count() != 1) return false;
    // Not atomic: another process may take the shared lock between the two steps; then we wait
    // for ours again below.
    const bool exclusive = ::flock(self->fd_, LOCK_EX | LOCK_NB) == 0;
    // Runs with the mutex held, which is not recursive: 'alone' must not open a station store or
    // call Take.
    if (exclusive) alone();
    while (::flock(self->fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
    return exclusive;
  }

 private:
  explicit StationLock(int fd) : fd_(fd) {}
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<std::string, std::weak_ptr<StationLock>>& Held() {
    static std::map<std::string, std::weak_ptr<StationLock>> held;
    return held;
  }
  int fd_;
};

// Expects lock_ to be held. On failure connection_ stays as it was, and damage_ is filled only
// when SQLite called the file damaged; a missing driver, a busy file or refused access leaves it
// empty, so that nothing is set aside.
bool HistoryStore::Open(std::string& error) {
  damage_.clear();
  if (!PrepareFile(path_, error)) return false;
  struct stat st {};
  // Remembers which file was opened, so that SetAside can tell it from a new one that another
  // store has put at the same path.
  if (::stat(path_.c_str(), &st) == 0) {
    device_ = std::uint64_t(st.st_dev);
    inode_ = std::uint64_t(st.st_ino);
  }
  auto connection = std::make_unique<Connection>();
  connection->name = NewConnectionName();
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection->name);
    if (!db.isValid()) {
      error = "Qt's SQLite driver is missing (Debian package libqt6sql6-sqlite)";
      return false;
    }
    db.setDatabaseName(Q(path_));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) {
      error = "cannot open " + path_ + ": " + Text(db.lastError());
      return false;
    }
  }
  // Declared after connection and so destroyed before it on a failed return; removeDatabase then
  // finds no handle in use.
  QSqlDatabase db = connection->db();
  QSqlError failure;
  int version = 0;
  // In WAL mode NORMAL syncs at checkpoints, not at every commit: a crash of the program loses
  // nothing, a power cut at most the last records, and the file stays whole either way.
  const bool ok = Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), failure) &&
                  Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), failure) &&
                  Migrate(db, false, version, failure);
  if (!ok) {
    // SQLite reads the file only with the first statements, so damage shows here and not in
    // db.open() above.
    if (Damaged(failure)) damage_ = Text(failure);
    error = path_ + ": " + Text(failure);
    return false;
  }
  connection_ = std::move(connection);
  schemaVersion_ = std::max(version, LatestSchemaVersion());
  return true;
}

// Renames the damaged file away so that Open can start a new one. True also when the file at path_
// is no longer the one this store opened, since there is nothing left to move. False with an error
// when another store has it open or the rename fails. In every case the store has no connection
// afterwards.
bool HistoryStore::SetAside(std::string& error) {
  const std::string damage = damage_;
  connection_.reset();  // our own connection to the old file goes first
  std::string aside;
  int failed = 0;
  bool moved = false;
  const bool alone = StationLock::Alone(lock_, [&] {
    // Another store may have set it aside between our shared lock and the exclusive one.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || std::uint64_t(st.st_dev) != device_ ||
        std::uint64_t(st.st_ino) != inode_)
      return;
    aside = SetAsideName(path_);
    if (std::rename(path_.c_str(), aside.c_str()) != 0) {
      // Saved at once, because the flock calls that follow in Alone may change errno.
      failed = errno;
      return;
    }
    // The log files belong to the damaged file; a new database must not replay them.
    for (const char* suffix : {"-wal", "-shm"}) {
      // SQLite finds a log by the database's name plus this suffix, so the kept file and its log
      // stay together under the new name.
      const std::string from = path_ + suffix;
      if (::access(from.c_str(), F_OK) == 0) std::rename(from.c_str(), (aside + suffix).c_str());
    }
    moved = true;
  });
  if (!alone) {
    error = "the history database " + path_ + " is damaged (" + damage +
            "); it is set aside and a new one started once no other program of this station "
            "has it open";
    return false;
  }
  if (failed != 0) {
    error = path_ + " is damaged and cannot be set aside: " + std::strerror(failed);
    return false;
  }
  if (moved) {
    const std::string told = "the history database " + path_ + " was damaged (" + damage +
                             "); it was kept as " + aside + " and a new one started";
    // Added to an earlier notice that nobody has taken yet, so both are told.
    notice_ = notice_.empty() ? told : notice_ + "; " + told;
  }
  return true;
}

// Runs 'call' and, when it failed on a damaged station file, once more on a new file. 'call' must
// report damage through Failed, must be repeatable, and must leave no query alive on return,
// because SetAside drops the connection under it.
bool HistoryStore::Retried(const std::function<bool()>& call, std::string& error) {
  damage_.clear();
  if (call()) return true;
  // A line store has no path_ and is never set aside. Failures without damage, such as a busy file
  // or a bad date in a filter, go back to the caller as they are.
  if (path_.empty() || damage_.empty()) return false;
  // Kept usable on the damaged file when it cannot be set aside: a later call tries again.
  if (!SetAside(error)) {
    std::string ignored;
    Open(ignored);
    return false;
  }
  return Open(error) && call();
}

void HistoryStore::Failed(const QSqlError& failure, std::string& error) {
  error = Text(failure);
  if (Damaged(failure)) damage_ = error;
}

// A living store can lack a connection when SetAside dropped it and Open failed after that; calls
// then end here with a text instead of using a null pointer.
bool HistoryStore::Usable(std::string& error) const {
  if (connection_) return true;
  error = "the history database " + path_ + " is not open";
  return false;
}

std::unique_ptr<HistoryStore> HistoryStore::OpenLocal(const std::string& path, std::string& notice,
                                                      std::string& error) {
  auto store = std::unique_ptr<HistoryStore>(new HistoryStore(nullptr));
  store->path_ = path;
  // The lock file lies in the same folder, so the folder must exist before Take.
  if (!MakeFolder(path, error)) return nullptr;
  store->lock_ = StationLock::Take(path, error);
  if (!store->lock_) return nullptr;
  // The second attempt follows only when the first found damage and SetAside succeeded; after any
  // other failure the file stays where it is.
  const bool opened = store->Open(error) ||
                      (!store->damage_.empty() && store->SetAside(error) && store->Open(error));
  // Taken before the check, so a file set aside is reported even when no new one could be opened.
  notice = store->TakeNotice();
  if (!opened) return nullptr;
  return store;
}

// The store gets neither path_ nor lock_, which keeps Retried from ever setting anything aside for
// it. Null with an error when the driver is missing, the connection fails or the migration does.
std::unique_ptr<HistoryStore> HistoryStore::OpenLine(const LineUrl& url, std::string& error) {
  auto connection = std::make_unique<Connection>();
  connection->name = NewConnectionName();
  connection->line = true;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection->name);
    if (!db.isValid()) {
      error = "Qt's PostgreSQL driver is missing (Debian package libqt6sql6-psql)";
      return nullptr;
    }
    db.setHostName(Q(url.host));
    db.setDatabaseName(Q(url.database));
    db.setUserName(Q(url.user));
    // An empty password and port 0 are not passed on, which leaves both to libpq's own defaults,
    // such as its password file.
    if (!url.password.empty()) db.setPassword(Q(url.password));
    if (url.port != 0) db.setPort(url.port);
    db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS));
    if (!db.open()) {
      // libpq's own message names host and user, never the password.
      error = "cannot reach the line database " + url.Redacted() + ": " +
              db.lastError().databaseText().trimmed().toStdString();
      return nullptr;
    }
  }
  QSqlDatabase db = connection->db();
  QSqlError failure;
  int version = 0;
  if (!Migrate(db, true, version, failure)) {
    error = "the line database " + url.Redacted() + ": " + Text(failure);
    return nullptr;
  }
  auto store = std::unique_ptr<HistoryStore>(new HistoryStore(std::move(connection)));
  store->schemaVersion_ = std::max(version, LatestSchemaVersion());
  return store;
}

// 'unsent' flags the row for the line database. With 'skipDuplicate' a record_id already present
// is a success with 'added' false; without it the UNIQUE column makes the insert fail.
bool HistoryStore::Insert(const Record& r, bool unsent, bool skipDuplicate, bool& added,
                          std::string& error) {
  if (!Usable(error)) return false;
  QSqlDatabase db = connection_->db();
  QSqlQuery q(db);
  QString sql =
      QStringLiteral("INSERT INTO history (%1, unsent) VALUES (").arg(QLatin1String(kColumns));
  // One placeholder for each name in kColumns and one for unsent. Values are bound by position, so
  // a new column changes this count, kColumns and the binds below together, besides kMigrations
  // and ReadRecord.
  sql += QStringLiteral("?, ").repeated(20) + QStringLiteral("?)");
  if (skipDuplicate) sql += QStringLiteral(" ON CONFLICT (record_id) DO NOTHING");
  if (!q.prepare(sql)) {
    Failed(q.lastError(), error);
    return false;
  }
  for (const std::string* s : {&r.recordId, &r.timeUtc, &r.station, &r.user}) q.addBindValue(Q(*s));
  q.addBindValue(QString::fromLatin1(OperationName(r.operation).data(),
                                     qsizetype(OperationName(r.operation).size())));
  for (const std::string* s : {&r.port, &r.usbSerial, &r.family, &r.type, &r.deviceSerial,
                               &r.controllerId, &r.versionBefore, &r.versionAfter, &r.filePath})
    q.addBindValue(Q(*s));
  // A typed null is stored as NULL, so an unknown size stays different from a size of 0.
  q.addBindValue(r.fileSize ? QVariant(qint64(*r.fileSize))
                            : QVariant(QMetaType::fromType<qint64>()));
  q.addBindValue(r.fileCrc32 ? QVariant(Q(Hex8(*r.fileCrc32)))
                             : QVariant(QMetaType::fromType<QString>()));
  q.addBindValue(Q(r.target));
  q.addBindValue(Q(std::string(ResultName(r.result))));
  q.addBindValue(Q(r.reason));
  q.addBindValue(qint64(r.durationMs));
  q.addBindValue(unsent ? 1 : 0);
  if (!q.exec()) {
    Failed(q.lastError(), error);
    return false;
  }
  // An insert skipped by ON CONFLICT succeeds with 0 rows affected.
  added = q.numRowsAffected() != 0;
  return true;
}

// Stamps the caller's record before the first attempt, so a repeat on a new file writes the same
// id and time.
bool HistoryStore::Append(Record& record, std::string& error, bool unsent) {
  Stamp(record);
  bool added = false;
  return Retried([&] { return Insert(record, unsent, false, added, error); }, error);
}

bool HistoryStore::Take(const Record& record, bool& added, std::string& error) {
  return Insert(record, false, true, added, error);
}

bool HistoryStore::Query(const Filter& filter, std::vector<Record>& records, std::string& error) {
  return Retried([&] { return QueryOnce(filter, records, error); }, error);
}

// Adds a condition and its values side by side for each filter field in use, so every placeholder
// meets its value in order. A serial of 42 with a limit of 5 gives (device_serial = ? OR
// usb_serial = ?) with 42 bound twice, then LIMIT 5.
bool HistoryStore::QueryOnce(const Filter& filter, std::vector<Record>& records,
                             std::string& error) {
  if (!Usable(error)) return false;
  QString sql = QStringLiteral("SELECT %1 FROM history").arg(QLatin1String(kColumns));
  QStringList where;
  QVariantList values;
  if (!filter.serial.empty()) {
    where << QStringLiteral("(device_serial = ? OR usb_serial = ?)");
    values << Q(filter.serial) << Q(filter.serial);
  }
  if (!filter.family.empty()) {
    where << QStringLiteral("lower(family) = lower(?)");
    values << Q(filter.family);
  }
  // Both bounds are inclusive. For the same date alone in both, since starts at its first
  // millisecond and until ends at its last.
  for (const auto& [text, op, endOfDay] :
       {std::tuple{&filter.since, ">=", false}, std::tuple{&filter.until, "<=", true}}) {
    if (text->empty()) continue;
    const std::optional<std::string> time = NormaliseTime(*text, endOfDay);
    if (!time) {
      error = "'" + *text + "' is no date (YYYY-MM-DD) or UTC time (YYYY-MM-DDThh:mm:ss)";
      return false;
    }
    where << QStringLiteral("time_utc %1 ?").arg(QLatin1String(op));
    values << Q(*time);
  }
  if (filter.result) {
    where << QStringLiteral("result = ?");
    values << Q(std::string(ResultName(*filter.result)));
  }
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  // The row id settles the order of records with the same millisecond, the later insert first.
  sql += QStringLiteral(" ORDER BY time_utc DESC, id DESC");
  if (filter.limit != 0) sql += QStringLiteral(" LIMIT %1").arg(qulonglong(filter.limit));
  QSqlQuery q(connection_->db());
  q.setForwardOnly(true);
  if (!q.prepare(sql)) {
    Failed(q.lastError(), error);
    return false;
  }
  for (const QVariant& v : values) q.addBindValue(v);
  if (!q.exec()) {
    Failed(q.lastError(), error);
    return false;
  }
  // Cleared only once the query has run, so a refused filter leaves the caller's list alone, and a
  // repeat does not add to rows read before the damage showed.
  records.clear();
  while (q.next()) records.push_back(ReadRecord(q));
  // A page that breaks while the rows are read ends the loop early; the error says so.
  if (q.lastError().isValid()) {
    Failed(q.lastError(), error);
    return false;
  }
  return true;
}

// Gives the flagged rows in the order they were inserted, each with the row id MarkSent needs. The
// partial index history_unsent serves this query.
bool HistoryStore::Unsent(std::vector<std::pair<std::int64_t, Record>>& records,
                          std::string& error) {
  return Retried(
      [&] {
        if (!Usable(error)) return false;
        QSqlQuery q(connection_->db());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id, %1 FROM history WHERE unsent = 1 ORDER BY id")
                        .arg(QLatin1String(kColumns)))) {
          Failed(q.lastError(), error);
          return false;
        }
        records.clear();
        while (q.next()) records.emplace_back(q.value(0).toLongLong(), ReadRecord(q));
        if (!q.lastError().isValid()) return true;
        Failed(q.lastError(), error);
        return false;
      },
      error);
}

// Not run through Retried: rowId belongs to the file it was read from, and in a new file the same
// number could be another record. After a failure the row stays flagged and is sent again, which
// Take turns into a no-op on the line.
bool HistoryStore::MarkSent(std::int64_t rowId, std::string& error) {
  if (!Usable(error)) return false;
  QSqlQuery q(connection_->db());
  q.prepare(QStringLiteral("UPDATE history SET unsent = 0 WHERE id = ?"));
  q.addBindValue(qint64(rowId));
  if (q.exec()) return true;
  error = Text(q.lastError());
  return false;
}

namespace {

// Turns %40 into @ and copies what it cannot decode, such as a percent sign with fewer than two
// characters after it.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ec == std::errc()) {
      out += char(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Splits the text first and decodes each part afterwards, so an encoded divider inside a name is
// not taken for a real one. After the scheme, line@db:5433/history gives user line, host db, port
// 5433 and database history.
std::optional<LineUrl> ParseLineUrl(const std::string& text, std::string& error) {
  std::string_view rest = text;
  bool schemed = false;
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (rest.substr(0, scheme.size()) == scheme) {
      rest.remove_prefix(scheme.size());
      schemed = true;
    }
  }
  LineUrl url;
  const auto bad = [&](const std::string& why) {
    // The text itself may hold a password: never echoed.
    error = "the history URL is not of the form postgresql://user@host/database: " + why;
    return std::nullopt;
  };
  if (!schemed) return bad("it does not begin with postgresql://");
  std::string_view query;
  // Cut off before the search for the slash, since a socket folder given as ?host=/run/postgresql
  // has slashes of its own.
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash + 1 == rest.size()) return bad("no database named");
  url.database = PercentDecode(rest.substr(slash + 1));
  std::string_view authority = rest.substr(0, slash);
  // The last @ ends the user part and the first colon ends the user name, so a password may
  // contain either sign unencoded.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (const auto colon = userInfo.find(':'); colon != std::string_view::npos) {
      url.password = PercentDecode(userInfo.substr(colon + 1));
      userInfo = userInfo.substr(0, colon);
    }
    url.user = PercentDecode(userInfo);
  }
  const auto setPort = [&](std::string_view digits) {
    int port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole text must be digits: 5432x and an empty port fail, as do 0 and 65536.
    if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535)
      return false;
    url.port = port;
    return true;
  };
  if (const auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    if (!setPort(authority.substr(colon + 1))) return bad("the port is no number 1..65535");
    authority = authority.substr(0, colon);
  }
  url.host = PercentDecode(authority);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    // Parameters come after the authority and replace its host, port or user. An unknown one is
    // refused, so a misspelt name is not silently ignored.
    if (key == "host") {
      url.host = value;
    } else if (key == "port") {
      if (!setPort(value)) return bad("the port is no number 1..65535");
    } else if (key == "user") {
      url.user = value;
    } else {
      return bad("unknown parameter " + std::string(key));
    }
  }
  return url;
}

// Rebuilds the URL for messages without the password. A host that begins with a slash is a socket
// folder and goes into ?host=, the form ParseLineUrl reads.
std::string LineUrl::Redacted() const {
  std::string text = "postgresql://" + user + (user.empty() ? "" : "@");
  if (!host.empty() && host.front() != '/') text += host;
  if (port != 0) text += ":" + Decimal(std::uint64_t(port));
  text += "/" + database;
  if (!host.empty() && host.front() == '/') text += "?host=" + host;
  return text;
}

}  // namespace quorvel::history
