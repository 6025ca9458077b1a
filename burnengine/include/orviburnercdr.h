#pragma once

// liborviburnercdr's public interface: the drive records and speeds, the device manager with its
// opened drives and discs, the device watcher, and the burn jobs.
#include "iburnerjob.h"
#include "idevicemanager.h"
#include "idevmonitor.h"
#include "ozburnerinfo.h"
