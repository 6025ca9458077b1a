#pragma once

#include <QString>

#include "ozfc_global.h"

// The application's skins. There is one, the default skin drawn for this program, in
// OzPref::skinDir() + "/app_tessaly/": its pictures and "tessaly.qss", the style sheet that gives
// the program's widgets their pictures (through the search-path prefix "skin:").
class OZFC_EXPORT OzSkinItemModel {
public:
    // The current skin's folder, ending in "/".
    static QString currentAppSkinUrl();

    // Points the "skin:" prefix at the current skin and applies its style sheet to the application.
    // False when the skin's style sheet cannot be read; the program then runs unskinned.
    static bool applyCurrentSkin();
};
