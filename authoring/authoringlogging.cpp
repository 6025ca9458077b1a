/*
 * Defines the category with a warning threshold, which drops info messages too.
 */
#include "authoringlogging.h"

Q_LOGGING_CATEGORY(lcAuthoring, "tessaly.authoring", QtWarningMsg)
