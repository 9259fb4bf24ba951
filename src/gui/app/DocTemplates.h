// The three document templates, in registration order: the child frame class of each (the document
// class is doc/MakeDocument's); every window's left pane is the shared chart view. The link finds a
// template by this order.
#pragma once

#include <memory>
#include <span>

#include "link/DocumentHost.h"

namespace quorvel {

class CQuorvelDoc;
class CChildFrame;
struct FrameContext;

struct DocTemplateInfo {
  DocTemplate id;
  const char* frameClass;
  std::unique_ptr<CChildFrame> (*makeFrame)(std::unique_ptr<CQuorvelDoc>, const FrameContext&);
};

std::span<const DocTemplateInfo> DocTemplates();
const DocTemplateInfo* FindDocTemplate(DocTemplate id);

// Document name of every template ("\nQuorvel\n..."): windows are titled "Quorvel1", "Quorvel2",
// ...
inline constexpr char kDocumentName[] = "Quorvel";

}  // namespace quorvel
