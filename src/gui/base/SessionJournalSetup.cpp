/*
 * Turns the stored settings into the session journal's options and, with the same folder, looks
 * for recordings that earlier sessions left behind. Each one found is put to the user in turn and
 * then either saved as a measurement file or discarded, so one call may show several questions.
 */
#include "gui/base/SessionJournalSetup.h"

#include <QMainWindow>
#include <QStandardPaths>
#include <QStatusBar>

#include "gui/base/AppSettings.h"
#include "gui/base/MessageBoxes.h"
#include "measure/MeasurementFile.h"
#include "settings/SettingsKeys.h"

namespace quorvel {

JournalOptions JournalOptionsFromSettings() {
  JournalOptions options;
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  options.folder = std::filesystem::path((cache + QStringLiteral("/journal")).toStdString());
  bool ok = false;
  // Text that is no number, zero or a negative value falls back to the default cap. The shift
  // turns megabytes into bytes: 512 becomes 536,870,912. The cast comes first so that the shift is
  // done in unsigned 64-bit arithmetic.
  const qint64 megabytes = ReadSettingText(settings::kSessionJournalCapMB).toLongLong(&ok);
  options.capBytes = static_cast<std::uint64_t>(
                         ok && megabytes > 0 ? megabytes : settings::kDefaultSessionJournalCapMB)
                     << 20;
  return options;
}

void OfferLeftoverSessions(QWidget* parent, MessageBoxes& boxes) {
  const JournalOptions options = JournalOptionsFromSettings();
  for (const LeftoverSession& session : FindLeftoverSessions(options.folder)) {
    const QString question =
        QStringLiteral(
            "Eine frühere Sitzung wurde nicht regulär beendet. Ihre Aufzeichnung (%1 Kanäle, %2 "
            "Werte) liegt noch vor.\n\nAls Messdatei speichern? (Nein verwirft sie.)")
            .arg(session.channels)
            .arg(session.samples);
    if (!boxes.Ask(parent, question)) {
      DiscardLeftoverSession(session);
      continue;
    }
    const QString folder = ReadFolder(Folder::Measurements);
    const SaveOutcome out = SaveLeftoverSession(session, folder.toStdString(), NowUnixSeconds());
    // A non-empty error text is the sign of failure. It is reported in a box, and the loop then
    // goes on to the next session.
    if (!out.error.empty()) {
      boxes.Show(parent, QStringLiteral("Die Messdatei konnte nicht gespeichert werden:\n%1")
                             .arg(QString::fromStdString(out.error)));
    } else if (auto* main = qobject_cast<QMainWindow*>(parent)) {
      // Reached only when the parent is a main window; with another parent a successful save stays
      // silent. Each message replaces the one before.
      main->statusBar()->showMessage(QStringLiteral("Gespeichert: %1 (%2 Kanäle, %3 Werte)")
                                         .arg(QString::fromStdString(out.path))
                                         .arg(out.channels)
                                         .arg(out.samples));
    }
  }
}

}  // namespace quorvel
