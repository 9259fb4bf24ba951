// Everything a panel test needs: a device that the link has identified, the document the link
// opened for it, and a panel made by 'make' in a window of its own (so focus changes are real).
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>

#include "gui/base/MessageBoxes.h"
#include "gui/panels/ControlPanelBase.h"
#include "link/UsbLink.h"
#include "support/FakeDocumentHost.h"
#include "support/ScriptedUsb.h"

namespace quorvel::testing {

inline QString TextOf(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return QStringLiteral("<no text control>");
}

// What the device answers to the link's connect request: its type and versions.
struct Identification {
  std::uint16_t deviceType;
  std::uint16_t softwareVersion;
  std::uint16_t hardwareVersion;
};

template <class Doc, class Panel = ControlPanelBase>
struct PanelRig {
  using MakePanel = std::function<Panel*(PanelRig&, QWidget* parent)>;

  PanelRig(const Identification& identification, const MakePanel& make) {
    device = std::make_shared<ScriptedUsbDevice>();
    device->SetClock(&clock);
    device->OnWrite([identification](ScriptedUsbDevice& d, std::span<const std::uint8_t> bytes) {
      static constexpr std::uint8_t kConnectRequest[] = {0x02, 0x01, 0x00, 0x10};
      if (std::equal(bytes.begin(), bytes.end(), std::begin(kConnectRequest),
                     std::end(kConnectRequest))) {
        const std::uint16_t id[] = {identification.deviceType, identification.softwareVersion,
                                    identification.hardwareVersion, kSerialNumber, 0};
        d.QueueMessage(DeviceMessage(0x01, MessageKind::Record, 0, id));
      }
    });
    backend.Place(UsbInterface::Application, device);
    link.SetManualStepping(true);
    QVERIFY(link.Poll());
    doc = dynamic_cast<Doc*>(link.CurrentDocument());
    QVERIFY(doc != nullptr);
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    panel = make(*this, window.get());
    layout->addWidget(panel);
    elsewhere = new QLineEdit(window.get());  // somewhere to move the focus to
    layout->addWidget(elsewhere);
    device->ClearWrites();
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    initialWrites = Written();
    device->ClearWrites();
  }
  ~PanelRig() {
    window.reset();  // the panel goes before its document
    link.ReleaseDevice(search_mode::kApplication);
  }

  // A report from the device, through the receive path.
  void Report(const QList<int>& words) {
    if (words.isEmpty()) return;
    std::vector<std::uint16_t> w(words.begin(), words.end());
    DeviceMessage m;
    QVERIFY(DeviceMessage::FromWords(w, m));
    device->QueueMessage(m);
    QVERIFY(link.ReceiveStep());
  }
  QList<int> Written() const {
    QList<int> out;
    for (const std::uint16_t w : device->WrittenWords()) out.append(w);
    return out;
  }
  template <class T>
  T* Get(int id) const {
    return qobject_cast<T*>(panel->Control(id));
  }
  // The text of edit or static text 'id'.
  QString Text(int id) const {
    QWidget* w = panel->Control(id);
    if (qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QLabel*>(w) != nullptr)
      return TextOf(w);
    return QStringLiteral("<no text control %1>").arg(id);
  }
  // Types 'text' into edit 'id' over its contents, then moves the focus away.
  void Type(int id, const QString& text) {
    auto* edit = Get<QLineEdit>(id);
    QVERIFY(edit != nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    for (const QChar ch : text) {
      // keyClicks handles ASCII only; other characters go in as text events.
      if (ch.unicode() < 0x80)
        QTest::keyClick(edit, ch.toLatin1());
      else
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    elsewhere->setFocus();
  }

  static constexpr std::uint16_t kSerialNumber = 4711;

  ScriptedUsbBackend backend;
  std::shared_ptr<ScriptedUsbDevice> device;
  FakeDocumentHost host;
  InlineExecutor ui;
  ManualClock clock{1'000'000};
  CUsbLink link{backend, host, ui, clock};
  RecordingMessageBoxes boxes;
  Doc* doc = nullptr;
  std::unique_ptr<QWidget> window;
  Panel* panel = nullptr;
  QLineEdit* elsewhere = nullptr;
  QList<int> initialWrites;  // what the panel sent when it was first shown
};

}  // namespace quorvel::testing
