// The start-up offer for a session that ended in a crash: saved as a measurement file into the
// "Measurements" folder, or discarded.
#include <QDir>
#include <QMainWindow>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "doc/Measure.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/base/MessageBoxes.h"
#include "gui/base/SessionJournalSetup.h"
#include "journal/SessionJournal.h"
#include "settings/SettingsKeys.h"

namespace quorvel {
namespace fs = std::filesystem;

// Each case plants one abandoned journal with LeaveSessionBehind() and lets
// OfferLeftoverSessions() ask about it, with the answer set beforehand in the recording message
// boxes.
class LeftoverSessionTest : public QObject {
  Q_OBJECT

  // A session as a crash leaves it: the journal's files with no living program holding them.
  static void LeaveSessionBehind() {
    const JournalOptions options = JournalOptionsFromSettings();
    CMeasure measure;
    std::string error;
    auto journal = CSessionJournal::Start(measure, options, error);
    QVERIFY2(journal != nullptr, error.c_str());
    DeviceInfo device;
    device.deviceType = 3;
    journal->SetIdentification(device);
    // From here on the measurement takes its storage from the journal, so the source must be set
    // before the channel and its samples are added.
    QVERIFY(measure.SetSegmentSource(journal));
    // The first word is the channel's id, the same one AddSample() is given below.
    const std::uint16_t description[4] = {0x2200, 3300, 100, 1};
    measure.DescribeChannel(description);
    for (int i = 0; i < 500; ++i) measure.AddSample(0x2200, static_cast<std::uint16_t>(i));
    // Until the journal thread wrote the count of the one store (16 bytes).
    const fs::path counts = journal->Folder() / "counts";
    // Waits at most 500 times 10 ms, that is 5 s. The file must exist by now, since file_size()
    // throws for a missing one.
    for (int wait = 0; wait < 500 && fs::file_size(counts) < 16; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first count written may be of fewer than 500 samples; two more flush periods let the
    // journal thread catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * options.flushPeriodMs));
    // Copied while the journal is still open, under a session name that no running program holds.
    // init() has emptied the folder, as copying onto existing files would throw.
    fs::copy(journal->Folder(), options.folder / "session-0-0-0", fs::copy_options::recursive);
  }

 private slots:
  void init() {
    testing::ClearSettings();
    // The folder comes from the settings, so they are cleared first. Sessions of an earlier case
    // would add questions of their own.
    fs::remove_all(JournalOptionsFromSettings().folder);
    QVERIFY(measurements_.isValid());
    for (const QString& f : QDir(measurements_.path()).entryList(QDir::Files))
      QFile::remove(QDir(measurements_.path()).filePath(f));
    QSettings s(settings::kOrganization, settings::kApplication);
    s.setValue(QStringLiteral("%1/Measurements").arg(settings::kGroup), measurements_.path());
  }

  void savedIntoTheMeasurementsFolder() {
    LeaveSessionBehind();
    QMainWindow main;
    RecordingMessageBoxes boxes;
    boxes.answer = true;
    OfferLeftoverSessions(&main, boxes);
    QCOMPARE(boxes.questions.size(), 1);
    QVERIFY2(boxes.questions[0].contains("1 Kanäle, 500 Werte"), qPrintable(boxes.questions[0]));
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY2(main.statusBar()->currentMessage().startsWith("Gespeichert: "),
             qPrintable(main.statusBar()->currentMessage()));
    const QStringList files = QDir(measurements_.path()).entryList({"*.mts"}, QDir::Files);
    // The size checked next is counted in 16-bit words: 13 + 7 + 500 * 2 = 1020 words, or 2040
    // bytes.
    QCOMPARE(files.size(), 1);
    // Identification, one channel record, 500 two-word samples.
    QCOMPARE(QFileInfo(QDir(measurements_.path()).filePath(files[0])).size(), 2 * (13 + 7 + 1000));
    // Forgets the first question, so that any entry after the second offer would be a new one.
    boxes.questions.clear();
    OfferLeftoverSessions(&main, boxes);
    QVERIFY2(boxes.questions.isEmpty(), "asked once only");
  }

  void discarded() {
    LeaveSessionBehind();
    QMainWindow main;
    RecordingMessageBoxes boxes;
    boxes.answer = false;
    OfferLeftoverSessions(&main, boxes);
    QCOMPARE(boxes.questions.size(), 1);
    QVERIFY(QDir(measurements_.path()).entryList({"*.mts"}, QDir::Files).isEmpty());
    // Refusing deletes the session, so it is not offered again at the next start.
    QVERIFY(FindLeftoverSessions(JournalOptionsFromSettings().folder).empty());
  }

 private:
  // Shared by the cases and removed with the test object, which is why init() deletes the files in
  // it.
  QTemporaryDir measurements_;
};

}  // namespace quorvel

QTEST_MAIN(quorvel::LeftoverSessionTest)
#include "leftover_session_test.moc"
