#pragma once

#include <QtGlobal>

// The framework libraries build with hidden symbols; these mark their public interface.
#if defined(OZFC_LIBRARY)
#define OZFC_EXPORT Q_DECL_EXPORT
#else
#define OZFC_EXPORT Q_DECL_IMPORT
#endif

#if defined(OZFC_CORE_LIBRARY)
#define OZFC_CORE_EXPORT Q_DECL_EXPORT
#else
#define OZFC_CORE_EXPORT Q_DECL_IMPORT
#endif
