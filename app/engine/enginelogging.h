#pragma once

#include <QLoggingCategory>

// The slideshow engine's and the preview's debug prints, off unless enabled
// ("tessaly.engine.debug=true" in QT_LOGGING_RULES); warnings pass.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
