/*
 * Defines the logging category whose default threshold lets warnings through.
 */
#include "enginelogging.h"

Q_LOGGING_CATEGORY(lcEngine, "tessaly.engine", QtWarningMsg)
