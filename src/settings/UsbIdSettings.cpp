/*
 * Reads the two fallback USB ids, keeps the texts that parse as an id pair and collects the others
 * as damaged, then words the messages about them. ReadUsbIdSettings only fetches and trims the
 * texts; CheckUsbIdSettings alone decides, so a caller with its own texts gets the same verdict.
 */
#include "settings/UsbIdSettings.h"

#include <QSettings>

#include "link/UsbVidPid.h"
#include "settings/SettingsKeys.h"

namespace quorvel {
namespace {

// A missing key and a value of blanks both come out as "", which Take treats as unset.
std::string ReadText(QSettings& s, const char* key) {
  return s.value(QLatin1String(key), QString()).toString().trimmed().toStdString();
}

// An accepted text is stored as written, not normalised. A rejected one leaves the target
// untouched, so it stays "" in a fresh result.
void Take(const char* key, const std::string& text, std::string& target,
          std::vector<DamagedSetting>& damaged) {
  if (text.empty()) return;
  if (ParseVidPid(text)) {
    target = text;
    return;
  }
  damaged.push_back({key, text});
}

}  // namespace

UsbIdSettings CheckUsbIdSettings(const std::string& applicationId,
                                 const std::string& bootloaderId) {
  UsbIdSettings result;
  Take(settings::kUsbApplicationId, applicationId, result.applicationId, result.damaged);
  Take(settings::kUsbBootloaderId, bootloaderId, result.bootloaderId, result.damaged);
  return result;
}

UsbIdSettings ReadUsbIdSettings() {
  QSettings s{QLatin1String(settings::kOrganization), QLatin1String(settings::kApplication)};
  s.beginGroup(QLatin1String(settings::kGroup));
  return CheckUsbIdSettings(ReadText(s, settings::kUsbApplicationId),
                            ReadText(s, settings::kUsbBootloaderId));
}

std::string DamagedUsbIdStatusText(const DamagedSetting& setting) {
  return "Einstellung " + setting.key + " beschädigt (\"" + setting.value +
         "\", erwartet vvvv:pppp): nicht verwendet";
}

std::string DamagedUsbIdErrorText(const DamagedSetting& setting) {
  return "the setting " + setting.key + " is damaged (\"" + setting.value +
         "\", expected VVVV:PPPP in hexadecimal) and is not used";
}

}  // namespace quorvel
