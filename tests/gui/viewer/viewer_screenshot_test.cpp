// The viewer as a user sees it: quorvel opens a VOQ log of three 10-minute sequences two days
// apart (FILE --screenshot PNG --quit-after MS) on a 1920x1080 screen, a 1366x768 laptop and a
// 1920x1080 screen at 200 %. The pictures are kept in the build tree (screenshots/) for a person
// to look at; the chart's geometry is checked by the core tests.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include "sim/SimNightLog.h"

class ViewerScreenshotTest : public QObject {
  Q_OBJECT

 private:
  QDir out_;
  QString log_;

  static QString Program() {
    const QByteArray dir = qgetenv("QUORVEL_BINARY_DIR");
    return dir.isEmpty() ? QString() : QString::fromLocal8Bit(dir) + QStringLiteral("/quorvel");
  }

 private slots:
  void initTestCase() {
    if (Program().isEmpty() || !QFileInfo::exists(Program()))
      QSKIP("the quorvel program is not built here (QUORVEL_BINARY_DIR)");
    out_.setPath(QString::fromLocal8Bit(qgetenv("QUORVEL_BINARY_DIR")) +
                 QStringLiteral("/screenshots"));
    QVERIFY(out_.mkpath(QStringLiteral(".")));
    quorvel::NightLogOptions o;
    o.rate = 2.0F;
    o.sequences = 3;
    o.sequenceSeconds = 600;
    o.gapSeconds = 2 * 86400 - 600;
    log_ = out_.filePath(QStringLiteral("three-sequences.mts"));
    QVERIFY(quorvel::WriteNightLogFile(log_.toStdString(), o));
  }

  void keepsScreenshotsOfTheViewerAtEverySize_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("scale");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << 1;
    QTest::newRow("1366x768") << QSize(1366, 768) << 1;
    QTest::newRow("scale 2") << QSize(1920, 1080) << 2;
  }
  void keepsScreenshotsOfTheViewerAtEverySize() {
    QFETCH(QSize, screen);
    QFETCH(int, scale);
    const QString config = out_.filePath(
        QStringLiteral("viewer-screen-%1x%2.json").arg(screen.width()).arg(screen.height()));
    QFile json(config);
    QVERIFY(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
    json.write(QStringLiteral("{\"screens\":[{\"name\":\"screen\",\"x\":0,\"y\":0,"
                              "\"width\":%1,\"height\":%2,\"logicalDpi\":96,"
                              "\"logicalBaseDpi\":96,\"dpr\":1}]}")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
    json.close();
    const QString png = out_.filePath(QStringLiteral("viewer-three-sequences-%1x%2-scale%3.png")
                                          .arg(screen.width())
                                          .arg(screen.height())
                                          .arg(scale));
    QFile::remove(png);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    process.setProcessEnvironment(env);
    process.start(Program(), {log_, "--screenshot", png, "--quit-after", "2500"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QImage image;
    QVERIFY(image.load(png, "PNG"));
    QVERIFY2(image.width() > screen.width() * 9 / 10, qPrintable(png));
  }
};

QTEST_GUILESS_MAIN(ViewerScreenshotTest)
#include "viewer_screenshot_test.moc"
