#pragma once

#include <memory>

#include "devices/DeviceCatalogue.h"
#include "doc/QuorvelDoc.h"

namespace quorvel {

// A new document of the template's class, with its initial values.
std::unique_ptr<CQuorvelDoc> MakeDocument(DocTemplate t);

}  // namespace quorvel
