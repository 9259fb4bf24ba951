/*
 * Pins down when and where work given to QtUiExecutor runs: inline on the UI thread, through the
 * event loop from other threads, and not at all once the executor is destroyed first.
 */
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "gui/app/GuiTestEnv.h"
#include "gui/app/QtUiExecutor.h"

using namespace quorvel;

class QtUiExecutorTest : public QObject {
  Q_OBJECT

 private slots:
  void runsInlineOnTheUiThread() {
    QtUiExecutor executor;
    bool ran = false;
    executor.Run([&] { ran = true; });
    QVERIFY(ran);  // no event loop needed
  }

  void queuesWorkFromOtherThreadsToTheUiThread() {
    QtUiExecutor executor;
    std::atomic<int> ranOnUi{0};
    std::atomic<int> ranElsewhere{0};
    QThread* ui = QThread::currentThread();
    std::thread worker([&] {
      for (int i = 0; i < 3; ++i)
        executor.Run([&] { (QThread::currentThread() == ui ? ranOnUi : ranElsewhere)++; });
    });
    // join() blocks without processing events, so all three calls are still pending at the next
    // check.
    worker.join();
    QCOMPARE(ranOnUi.load(), 0);  // queued, not run on the worker
    // Spins the event loop until the count reaches 3 or times out.
    QTRY_COMPARE(ranOnUi.load(), 3);
    QCOMPARE(ranElsewhere.load(), 0);
  }

  void dropsWorkStillQueuedWhenDestroyed() {
    auto executor = std::make_unique<QtUiExecutor>();
    bool ran = false;
    std::thread worker([&] { executor->Run([&] { ran = true; }); });
    // Ensures the work is queued before the executor goes.
    worker.join();
    executor.reset();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
  }
};

QTEST_GUILESS_MAIN(QtUiExecutorTest)
#include "qt_ui_executor_test.moc"
