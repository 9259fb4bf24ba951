// quorvelctl's measurement commands: upload and erase of the device's flash log, and the report
// and CSV export of measurement files.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/CliSession.h"
#include "measure/MeasurementExport.h"

namespace quorvel::cli {

// Uploads the flash log into a new measurement file in 'folder' and writes its report; with
// 'erase' the flash is erased afterwards, only when the upload succeeded.
// With 'json' the progress stays off standard output, which gets one object with the result.
int RunUpload(CliSession& session, const std::string& folder, bool erase, bool json,
              std::ostream& out, std::ostream& err);
int RunErase(CliSession& session, std::ostream& out, std::ostream& err);
// Needs no device.
int RunReport(const std::string& path, std::ostream& out, std::ostream& err);
// A 'csvPath' of "-" writes the CSV to 'data' (standard output); what was exported goes to 'out'.
int RunExport(const std::string& path, const std::string& csvPath, const CsvFormat& format,
              std::ostream& data, std::ostream& out, std::ostream& err);

}  // namespace quorvel::cli
