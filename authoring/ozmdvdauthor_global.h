/*
 * Marks symbols for export when OZMDVDAUTHOR_LIBRARY is defined, for import otherwise.
 */
#pragma once

#include <QtGlobal>

#if defined(OZMDVDAUTHOR_LIBRARY)
#define OZMDVDAUTHOR_EXPORT Q_DECL_EXPORT
#else
#define OZMDVDAUTHOR_EXPORT Q_DECL_IMPORT
#endif
