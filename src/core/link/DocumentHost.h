// Where device documents live: the GUI keeps one window per document, tests a fake that records
// what was opened and closed. Every call comes on the user-interface thread.
#pragma once

#include <cstdint>

#include "devices/DeviceCatalogue.h"

namespace quorvel {

class CQuorvelDoc;

class DocumentHost {
 public:
  virtual ~DocumentHost() = default;
  virtual int TemplateCount() const { return kTemplateCount; }
  // The first open document of the template, or nullptr.
  virtual CQuorvelDoc* FirstDocument(DocTemplate t) = 0;
  // A device told its type and its window is looked for or opened next: the application chooses
  // the panel dialog for the type in its view style (the catalogue's PanelDialogFor).
  virtual void DeviceTypeIdentified(std::uint16_t /*type*/) {}
  // Creates a document of the template with its window (with the panel dialog chosen last) and
  // returns it, or nullptr when it could not be created.
  virtual CQuorvelDoc* OpenDocument(DocTemplate t) = 0;
  // Closes the document's window and destroys the document.
  virtual void CloseDocument(CQuorvelDoc* doc) = 0;
  // The device of a kept document went away / came back (the window shows it and, on return,
  // sends again the requests a fresh window sends).
  virtual void DocumentDisconnected(CQuorvelDoc*) {}
  virtual void DocumentReconnected(CQuorvelDoc*) {}
  // The document's device told who it is (type, versions, serial number are filled in).
  virtual void DocumentIdentified(CQuorvelDoc*) {}
};

}  // namespace quorvel
