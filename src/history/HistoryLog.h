// Where a finished job's record goes: always the station's database; with a line database named,
// also there, after everything the station still holds for it, in order and once each.
#pragma once

#include <memory>
#include <string>

#include "history/HistoryRecord.h"

namespace quorvel::history {

struct Destination {
  std::string localPath = DefaultLocalPath();  // the station's SQLite file
  std::string lineUrl{};                       // postgresql://...; empty: the station alone
  static std::string DefaultLocalPath();
};

// Records one job. Never fails the job: returns what the user is to be told (a damaged file set
// aside, a line database out of reach, a record that could not be written), "" when all is well.
std::string RecordJob(Record record, const Destination& where);

class HistoryStore;

// The store a reader asks: the line database when one is named and reachable (after the
// station's unsent records went there), otherwise the station's own; 'notice' says why the
// station's own was taken, or that a damaged file was set aside. Null with 'error' when none opens.
std::unique_ptr<HistoryStore> OpenForReading(const Destination& where, std::string& notice,
                                             std::string& error);

// Sends the records the station holds for the line database, oldest first; each reaches it once
// even when two processes send at the same time. Returns how many were sent, -1 with 'error'
// when the line cannot be reached.
int SendUnsent(const Destination& where, std::string& error);

}  // namespace quorvel::history
