// The message catalogue lives with the protocol, below the link.
#pragma once

#include "protocol/MessageCatalogue.h"
