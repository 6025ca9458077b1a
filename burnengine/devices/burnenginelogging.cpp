/*
 * Defines the burn engine's logging category with warnings as its default threshold.
 */
#include "burnenginelogging.h"

Q_LOGGING_CATEGORY(lcBurnEngine, "tessaly.burnengine", QtWarningMsg)
