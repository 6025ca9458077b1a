#pragma once

#include <QLoggingCategory>

// The burn engine's debug prints, off unless enabled ("tessaly.burnengine.debug=true" in
// QT_LOGGING_RULES); warnings pass.
Q_DECLARE_LOGGING_CATEGORY(lcBurnEngine)
