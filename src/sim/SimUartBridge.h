// The main controller's bridge to the front end of the VOQ and VOQLight families: id 0x03 messages
// from the tool become bytes on the UART to the front end's ROM bootloader (SimStm32Bootloader),
// and its answers come back as id 0x03 Record messages. Times are those of the wire: 115200 baud,
// 8 data bits, even parity, 1 stop bit, so 11 bits per byte, plus the flash time of the front end.
//
// How the bridge maps the tool's frames onto AN3155 (each frame is one id 0x03 Write message,
// except the read count, which is an id 0x03 Record message):
//
//   tool's frame                        bytes on the UART                 reply (Record, count)
//   sync 7F                             7F                                the front end's answer
//   command c, NOT c                    unchanged                         ACK, or NACK
//   address a31-24 .. a7-0, XOR         unchanged                         ACK, or NACK
//   erase parameter 00 FF (after an     FF 00: AN3155's global erase      ACK once the flash is
//     acknowledged erase command)                                           erased
//   write count n+1, (n+1) XOR n        none: the bridge checks the       ACK from the bridge
//     (after an acknowledged write        pair and keeps n                  itself (NACK when the
//     command and address)                                                  pair does not match)
//   write data: n bytes, their XOR      n-1, the n bytes, (n-1) XOR       ACK once programmed, or
//     (the frame after the count)         their XOR (AN3155's N, data,      NACK (bad checksum,
//                                         checksum; n = 0 sends nothing)    programming error)
//   read count message n, NOT n         n, NOT n                          the first n+1 bytes the
//                                                                           front end sends: ACK
//                                                                           and n data bytes
//                                                                           (AN3155 sends n+1; the
//                                                                           last is dropped)
//
// A front end that answers nothing gets no reply; one that stops short of the expected count gets
// what it sent once the line has been quiet for kUartSilenceNs. Frames before id 0x03 Switch 1 are
// dropped: the bridge is closed.
// Not thread-safe: SimDevice serialises the calls.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "protocol/DeviceMessage.h"
#include "sim/SimStm32Bootloader.h"

namespace quorvel {

namespace sim_uart {
inline constexpr std::uint64_t kBaud = 115200;
inline constexpr std::uint64_t kBitsPerByte = 11;  // start, 8 data, even parity, stop
// Wire time of 'bytes' bytes in nanoseconds.
constexpr std::uint64_t WireNs(std::uint64_t bytes) {
  return bytes * kBitsPerByte * 1'000'000'000 / kBaud;
}
// The bridge gives up waiting for more answer bytes after this much silence on the line.
inline constexpr std::uint64_t kUartSilenceNs = 10'000'000;
// The front end's bootloader listens this long after the reset that Switch 1 starts.
inline constexpr std::uint64_t kBootNs = 50'000'000;
// The longest id 0x03 frame the bridge takes: 256 bytes (a record of 255 and its XOR) in words.
inline constexpr int kMaxBridgeWords = 2 + 256 / 2;
}  // namespace sim_uart

// Fault knobs of the bridge; tests change them at any time between calls.
struct SimBridgeFaults {
  // Every reply leaves this much later (a busy main controller).
  std::uint64_t replyDelayMs = 0;
  // The bridge passes frames on but never replies.
  bool silent = false;
};

struct SimBridgeStats {
  std::uint64_t frames = 0;          // id 0x03 frames taken while open
  std::uint64_t replies = 0;         // replies sent to the tool
  std::uint64_t txBytes = 0;         // bytes sent to the front end
  std::uint64_t rxBytes = 0;         // bytes the front end sent back, dropped ones included
  std::uint64_t frontEndBusyNs = 0;  // flash erase and programming time of the front end
  std::uint64_t WireNs() const { return sim_uart::WireNs(txBytes + rxBytes); }
};

class SimUartBridge {
 public:
  SimUartBridge() = default;

  // id 0x03 Switch 1: resets the front end into its bootloader and opens the bridge.
  void Open(std::uint64_t nowNs);
  // Power-on of the main controller: the bridge closes, the front end runs its application.
  void Close();
  bool IsOpen() const { return open_; }

  // An id 0x03 frame from the tool: kind Write carries 'value' bytes to send, kind Record carries
  // the read count and asks for 'value' reply bytes. Frames of other kinds are not the bridge's.
  void Frame(MessageKind kind, unsigned value, std::span<const std::uint8_t> payload,
             std::uint64_t nowNs);
  // Hands every reply due by 'nowNs' to emit(const DeviceMessage&), in order.
  template <class Emit>
  void Release(std::uint64_t nowNs, Emit&& emit) {
    while (!pending_.empty() && pending_.front().dueNs <= nowNs) {
      emit(pending_.front().message);
      pending_.pop_front();
    }
  }

  SimStm32Bootloader& FrontEnd() { return frontEnd_; }
  const SimStm32Bootloader& FrontEnd() const { return frontEnd_; }
  SimBridgeFaults& Faults() { return faults_; }
  const SimBridgeStats& Stats() const { return stats_; }

 private:
  // What the bridge expects next, from the frames it has seen acknowledged.
  enum class Expect { Anything, EraseParameter, WriteAddress, WriteCount, WriteData };
  struct Reply {
    std::uint64_t dueNs = 0;
    DeviceMessage message;
  };

  // Sends 'bytes' on the UART from 'nowNs' and collects up to 'want' answer bytes; queues the
  // reply.
  void Transact(std::span<const std::uint8_t> bytes, unsigned want, std::uint64_t nowNs);
  void QueueReply(std::span<const std::uint8_t> bytes, std::uint64_t dueNs);

  SimStm32Bootloader frontEnd_;
  SimBridgeFaults faults_;
  SimBridgeStats stats_;
  bool open_ = false;
  std::uint64_t readyNs_ = 0;   // the front end's bootloader listens from here
  std::uint64_t txFreeNs_ = 0;  // the transmit line is busy until here
  std::uint64_t rxFreeNs_ = 0;  // the receive line is busy until here
  Expect expect_ = Expect::Anything;
  unsigned writeCount_ = 0;  // n of the write in progress
  std::vector<std::uint8_t> lastAnswer_;
  std::deque<Reply> pending_;
};

}  // namespace quorvel
