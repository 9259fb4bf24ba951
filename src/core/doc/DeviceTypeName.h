// DeviceTypeName is the catalogue's name column.
#pragma once

#include "devices/DeviceCatalogue.h"
