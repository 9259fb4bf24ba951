#pragma once

#include <memory>

#include "doc/QuorvelDoc.h"
#include "link/DocumentHost.h"

namespace quorvel {

// A new document of the template's class, with its initial values.
std::unique_ptr<CQuorvelDoc> MakeDocument(DocTemplate t);

}  // namespace quorvel
