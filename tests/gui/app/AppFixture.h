// A started application on a scripted USB backend: no poll timer (tests tick it), message boxes
// recorded, the main window shown on the offscreen platform.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>

#include "gui/app/ChildFrame.h"
#include "gui/app/QuorvelApp.h"
#include "gui/base/MessageBoxes.h"
#include "protocol/MessageCatalogue.h"
#include "support/ScriptedUsb.h"

namespace quorvel::testing {

inline DeviceMessage Identification(std::uint16_t deviceType) {
  const std::uint16_t payload[] = {deviceType, 0x0102, 0x0003, 0x5678, 0x0012};
  return DeviceMessage(msg::kIdentification, MessageKind::Record, 0, payload);
}

// A device that answers the link's ConnectRequest (words 0x0102, 0x1000) with its identification.
inline std::shared_ptr<ScriptedUsbDevice> IdentifyingDevice(std::uint16_t deviceType) {
  auto device = std::make_shared<ScriptedUsbDevice>();
  device->SetBlockingReads(true);
  device->OnWrite([deviceType](ScriptedUsbDevice& d, std::span<const std::uint8_t> bytes) {
    const bool connectRequest = bytes.size() == 4 && bytes[0] == 0x02 && bytes[1] == 0x01 &&
                                bytes[2] == 0x00 && bytes[3] == 0x10;
    if (connectRequest) d.QueueMessage(Identification(deviceType));
  });
  return device;
}

class AppFixture {
 public:
  AppFixture() {
    AppOptions options;
    options.backend = &backend;
    options.boxes = &boxes;
    options.startPolling = false;
    app = std::make_unique<CQuorvelApp>(std::move(options));
    started = app->InitInstance();
  }

  CMainFrame& Frame() { return *app->MainFrame(); }
  CUsbLink& Link() { return app->Link(); }
  std::vector<CChildFrame*> Windows() { return app->DocumentHost().Frames(); }

  // Places an identifying device of 'deviceType' and runs one poll tick.
  std::shared_ptr<ScriptedUsbDevice> Connect(std::uint16_t deviceType) {
    auto device = IdentifyingDevice(deviceType);
    backend.Place(UsbInterface::Application, device);
    Frame().PollTick();
    return device;
  }

  ScriptedUsbBackend backend;
  RecordingMessageBoxes boxes;
  std::unique_ptr<CQuorvelApp> app;
  bool started = false;
};

// Runs 'answer' on the next modal dialog once it is up (from inside its event loop).
inline void WhenModalDialogOpens(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      answer(modal);
    }
  });
  timer->start();
}

}  // namespace quorvel::testing
