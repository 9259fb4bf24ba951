// The message frame lives with the protocol, below the link.
#pragma once

#include "protocol/DeviceMessage.h"
