/*
 * Bridges a raw pseudo-terminal to the bootloader model: one thread reads what a host writes,
 * feeds it to the model byte by byte and writes the collected answer back. The constructor starts
 * that thread last, so it may reset the model without the lock; from then on access goes through
 * mutex_. The destructor joins the thread before closing the descriptors it uses.
 */
#include "sim/SimUartPty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quorvel {

namespace {

constexpr int kPollMs = 20;  // how soon the serving thread notices that it is to stop

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SimUartPty::SimUartPty(SimStm32Bootloader& bootloader) : bootloader_(bootloader) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return;
  std::array<char, 128> name{};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name.data(), name.size()) != 0) {
    ::close(master);
    return;
  }
  slave_ = ::open(name.data(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    ::close(master);
    return;
  }
  // Raw from the start: an echo would hand the model its own answers.
  termios t{};
  if (::tcgetattr(slave_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  // Set only after each required step has succeeded, so an early return leaves -1 and Ok() reports
  // false.
  master_ = master;
  slavePath_ = name.data();
  bootloader_.EnterBootloader();
  thread_ = std::thread([this] { Serve(); });
}

SimUartPty::~SimUartPty() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void SimUartPty::Serve() {
  std::array<std::uint8_t, 512> in{};
  std::vector<std::uint8_t> answer;
  while (!stop_.load()) {
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready <= 0 || (p.revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(master_, in.data(), in.size());
    if (n <= 0) continue;
    answer.clear();
    {
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) bootloader_.Receive(in[static_cast<std::size_t>(i)], answer);
    }
    // Written after the lock is released, so a host that is slow to read does not block
    // WithBootloader.
    if (!answer.empty()) WriteAll(master_, answer.data(), answer.size());
  }
}

}  // namespace quorvel
