#pragma once

// Marks what leaves liborviburnercdr; everything else stays hidden inside it.
#if defined(ORVIBURNERCDR_LIBRARY)
#define ORVIBURNERCDR_EXPORT __attribute__((visibility("default")))
#else
#define ORVIBURNERCDR_EXPORT
#endif
