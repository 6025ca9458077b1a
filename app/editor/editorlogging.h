#pragma once

#include <QLoggingCategory>

// The editor's debug prints, off unless enabled ("tessaly.editor.debug=true" in
// QT_LOGGING_RULES); warnings pass.
Q_DECLARE_LOGGING_CATEGORY(lcEditor)
