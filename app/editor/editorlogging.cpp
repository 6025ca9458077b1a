/*
 * Defines the editor's logging category; by default it prints warnings and above.
 */
#include "editorlogging.h"

Q_LOGGING_CATEGORY(lcEditor, "tessaly.editor", QtWarningMsg)
