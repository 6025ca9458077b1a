#pragma once

#include <QLoggingCategory>

// DVD production's debug prints (authoring's statuses), off unless enabled
// ("tessaly.production.debug=true" in QT_LOGGING_RULES); warnings pass.
Q_DECLARE_LOGGING_CATEGORY(lcProduction)
