// The public command: quorvel --simulate FAMILY --screenshot FILE --quit-after MS.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/app/GuiTestEnv.h"

// Starts the built program as a separate process and judges it from outside: by its exit code, the
// text on its two output streams and the PNG files it leaves. The program is found through
// QUORVEL_BINARY_DIR, and initTestCase skips the whole class when it is not there, so the tests
// start it without checking again. Run offers an offscreen platform or an environment without a
// display, while the screenshot series starts its own process because it also needs a screen
// description and a scale factor.
class ScreenshotE2eTest : public QObject {
  Q_OBJECT

 private:
  QString Program() const {
    // An unset variable gives an empty path, which initTestCase takes as a reason to skip. Without
    // the check the result would be "/quorvel", a path at the file system root.
    const QByteArray dir = qgetenv("QUORVEL_BINARY_DIR");
    return dir.isEmpty() ? QString() : QString::fromLocal8Bit(dir) + QStringLiteral("/quorvel");
  }

  enum class Display { Offscreen, None };

  // Returns the exit code, or -1 when the program does not start, crashes or is still running
  // after 60 seconds. No test expects -1, so these cases fail an exact comparison as well as a
  // check for a positive code.
  int Run(const QStringList& arguments, QString* errors = nullptr,
          Display display = Display::Offscreen, QString* output = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display == Display::Offscreen) {
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
      // One inherited variable could be enough for Qt to find a platform, so the platform choice
      // and the X11 and Wayland addresses all go.
      for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    }
    process.setProcessEnvironment(env);
    process.start(Program(), arguments);
    // On this path the caller's texts stay as they were, and the QProcess destructor kills a child
    // that is still running.
    if (!process.waitForFinished(60000)) return -1;
    if (errors) *errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

 private slots:
  void initTestCase() {
    if (Program().isEmpty() || !QFileInfo::exists(Program()))
      QSKIP("the quorvel program is not built here (QUORVEL_BINARY_DIR)");
  }

  // Share of the middle band of 'image' that has the colour 'rgb'.
  static double Share(const QImage& image, QRgb rgb) {
    // Looks at every eighth pixel of every eighth row. With a height of 1080, y runs from 270 to
    // 806, which makes 68 rows. An image without pixels gives 0.0 instead of a division by zero.
    // Qt Test does not run this slot as a test because it takes parameters.
    int same = 0, all = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 8)
      for (int x = 0; x < image.width(); x += 8, ++all) same += image.pixel(x, y) == rgb ? 1 : 0;
    return all ? double(same) / all : 0.0;
  }

  // Before the first poll (one second) the MDI area is empty; a simulated VOQ found by that poll
  // fills it with its window.
  void writesAPngOfTheMainWindowWithTheDeviceWindow() {
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.png"));
    const QString after = dir.filePath(QStringLiteral("after.png"));
    QCOMPARE(Run({"--simulate", "voq", "--screenshot", before, "--quit-after", "300"}), 0);
    QCOMPARE(Run({"--simulate", "voq", "--screenshot", after, "--quit-after", "2500"}), 0);
    QImage empty, connected;
    QVERIFY(empty.load(before, "PNG"));
    QVERIFY(connected.load(after, "PNG"));
    QVERIFY(connected.width() > 400 && connected.height() > 300);
    // The reference colour comes from the early picture itself, so the test does not depend on a
    // theme. The 0.9 check shows that this pixel really was background before the later picture is
    // measured against it.
    const QRgb background = empty.pixel(empty.width() / 2, empty.height() / 2);
    QVERIFY(Share(empty, background) > 0.9);
    QVERIFY2(Share(connected, background) < 0.05, "no device window in the screenshot");
  }

  void badCommandLinesExitWithAMessage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown family") << QStringList{"--simulate", "toaster"};
    QTest::newRow("screenshot alone") << QStringList{"--screenshot", "x.png"};
    QTest::newRow("unknown option") << QStringList{"--fast"};
    QTest::newRow("option without its value") << QStringList{"--simulate"};
  }
  void badCommandLinesExitWithAMessage() {
    QFETCH(QStringList, arguments);
    // Judged before any display is needed, with or without one.
    for (Display display : {Display::Offscreen, Display::None}) {
      QString errors;
      QCOMPARE(Run(arguments, &errors, display), 2);
      QVERIFY2(errors.startsWith(QStringLiteral("quorvel: ")), qPrintable(errors));
      // Exactly one line end rules out usage text or a Qt warning beside the message.
      QCOMPARE(errors.count(u'\n'), 1);
    }
  }

  void helpAndVersionNeedNoDisplay() {
    QString errors, output;
    QCOMPARE(Run({"--help"}, &errors, Display::None, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("--simulate")), qPrintable(output + errors));
    QCOMPARE(Run({"--version"}, &errors, Display::None, &output), 0);
    QCOMPARE(output, QStringLiteral("quorvel 1.0\n"));
  }

  // Every family on a 1920×1080 screen, a 1366×768 laptop and a 1920×1080 screen at 200 %, kept
  // in the build tree (screenshots/) for a person to look at.
  void keepsScreenshotsOfEveryFamilyAtEverySize_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("scale");
    // Five families at three settings make 15 rows. Each lets the program run for four seconds, so
    // the series takes about a minute.
    for (const char* family : {"pm", "cs", "voq", "voqlight", "voqatmos"}) {
      QTest::addRow("%s 1920x1080", family)
          << QString::fromLatin1(family) << QSize(1920, 1080) << 1;
      QTest::addRow("%s 1366x768", family) << QString::fromLatin1(family) << QSize(1366, 768) << 1;
      QTest::addRow("%s scale 2", family) << QString::fromLatin1(family) << QSize(1920, 1080) << 2;
    }
  }
  void keepsScreenshotsOfEveryFamilyAtEverySize() {
    QFETCH(QString, family);
    QFETCH(QSize, screen);
    QFETCH(int, scale);
    const QDir out(QString::fromLocal8Bit(qgetenv("QUORVEL_BINARY_DIR")) +
                   QStringLiteral("/screenshots"));
    QVERIFY(out.mkpath(QStringLiteral(".")));
    // The name holds the size only, so the row at scale 2 writes the same file as the 1920x1080
    // row, with the same content.
    const QString config =
        out.filePath(QStringLiteral("screen-%1x%2.json").arg(screen.width()).arg(screen.height()));
    QFile json(config);
    QVERIFY(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The screen itself has 96 dpi and a pixel ratio of 1, which leaves QT_SCALE_FACTOR as the
    // only source of scaling.
    json.write(QStringLiteral("{\"screens\":[{\"name\":\"screen\",\"x\":0,\"y\":0,"
                              "\"width\":%1,\"height\":%2,\"logicalDpi\":96,"
                              "\"logicalBaseDpi\":96,\"dpr\":1}]}")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
    // Closing writes out the buffered text before the child process reads the file.
    json.close();
    const QString png = out.filePath(QStringLiteral("%1-%2x%3-scale%4.png")
                                         .arg(family)
                                         .arg(screen.width())
                                         .arg(screen.height())
                                         .arg(scale));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    process.setProcessEnvironment(env);
    process.start(Program(), {"--simulate", family, "--screenshot", png, "--quit-after", "4000"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QImage image;
    QVERIFY(image.load(png, "PNG"));
    // The maximised main window fills the screen, in device pixels at any scale.
    QVERIFY2(image.width() > screen.width() * 9 / 10, qPrintable(png));
    // For 1080 rows the limit is 972. At scale 2 the window is about 540 logical pixels high, so a
    // picture saved in logical pixels would fail here.
    QVERIFY2(image.height() > screen.height() * 9 / 10, qPrintable(png));
  }

  void withoutADisplaySaysWhatToDo() {
    QString errors;
    const int code = Run({"--simulate", "voq"}, &errors, Display::None);
    QVERIFY(code > 0);  // an exit with a code, not a crash
    QCOMPARE(errors.count(u'\n'), 1);
    QVERIFY(errors.startsWith(QStringLiteral("quorvel: ")));
    // The one line has to name both ways out: a virtual X server and the offscreen platform.
    QVERIFY(errors.contains(QStringLiteral("xvfb-run")));
    QVERIFY(errors.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen")));
  }
};

// The test needs only a QCoreApplication, so it runs without a display itself; QImage loads files
// without a GUI application.
QTEST_GUILESS_MAIN(ScreenshotE2eTest)
#include "screenshot_e2e_test.moc"
