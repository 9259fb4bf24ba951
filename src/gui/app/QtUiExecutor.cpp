/*
 * Compares the calling thread with this object's own thread to choose between a direct and a
 * queued call.
 */
#include "gui/app/QtUiExecutor.h"

#include <QThread>

namespace quorvel {

void QtUiExecutor::Run(std::function<void()> work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

}  // namespace quorvel
