/*
 * Defines the category with a warning threshold, which drops info messages too.
 */
#include "productionlogging.h"

Q_LOGGING_CATEGORY(lcProduction, "tessaly.production", QtWarningMsg)
