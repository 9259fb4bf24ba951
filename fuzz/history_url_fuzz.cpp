// Feeds arbitrary text, as the HistoryDatabase setting, --history, --since and --until could hold
// it, to the line database URL's reader and to the reader of times. A URL that reads never shows
// its password in its printed form; a time that reads comes out in the one stored form, which
// reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "history/HistoryRecord.h"
#include "history/HistoryStore.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::history;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string error;
  if (const auto url = ParseLineUrl(text, error)) {
    const std::string shown = url->Redacted();
    const bool elsewhere =
        url->user.find(url->password) != std::string::npos ||
        url->host.find(url->password) != std::string::npos ||
        url->database.find(url->password) != std::string::npos ||
        std::string("postgresql://:?host=/").find(url->password) != std::string::npos;
    Check(url->password.empty() || elsewhere || shown.find(url->password) == std::string::npos);
    Check(url->port >= 0 && url->port <= 65535);
  } else {
    Check(!error.empty());
  }

  for (bool endOfDay : {false, true}) {
    if (const auto time = NormaliseTime(text, endOfDay)) {
      Check(time->size() == 24 && time->back() == 'Z');
      Check(NormaliseTime(*time, endOfDay) == time);
    }
  }
  return 0;
}
