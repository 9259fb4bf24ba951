// Runs work on the user-interface thread: inline when already there, otherwise queued. The GUI
// queues through Qt's event loop; tests run inline.
#pragma once

#include <functional>

namespace quorvel {

class UiExecutor {
 public:
  virtual ~UiExecutor() = default;
  virtual void Run(std::function<void()> work) = 0;
};

class InlineExecutor final : public UiExecutor {
 public:
  void Run(std::function<void()> work) override { work(); }
};

}  // namespace quorvel
