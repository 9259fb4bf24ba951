// Runs the link's work on the user-interface thread: inline when called there, otherwise queued
// through the event loop. Work still queued when the executor is destroyed is dropped.
#pragma once

#include <QObject>

#include "link/UiExecutor.h"

namespace quorvel {

class QtUiExecutor final : public QObject, public UiExecutor {
  Q_OBJECT
 public:
  // Lives on (and targets) the thread that creates it: the user-interface thread.
  explicit QtUiExecutor(QObject* parent = nullptr) : QObject(parent) {}
  void Run(std::function<void()> work) override;
};

}  // namespace quorvel
