#pragma once

#include <QLoggingCategory>

// The authoring library's debug prints (the tools' command lines), off unless enabled
// ("tessaly.authoring.debug=true" in QT_LOGGING_RULES); warnings pass.
Q_DECLARE_LOGGING_CATEGORY(lcAuthoring)
