#pragma once
// The part of classifying a failed opening that differs between systems.

#include "link/SerialOpenFailure.h"

// What the device file itself tells of `f.device` (it is missing, or this user
// may not read and write it); true when that decides `f.reason` (and
// `f.group`). Implemented in SerialOpenFailure_unix.cpp and _win.cpp.
bool ClassifyByDeviceFile(SerialOpenFailure& f);
