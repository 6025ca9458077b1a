#pragma once

#include <QApplication>
#include <QPointer>
#include <QStringList>

#include "ozfc_global.h"

class QTranslator;
class OzMainWindow;
class OzPref;

// The framework's application object. The program creates it (as QtSingleApplication), states the
// framework version it was built for, checks the installation, installs the translators, loads the
// configuration and hands over the command line, in that order.
class OZFC_EXPORT OzApplication : public QApplication {
    Q_OBJECT

public:
    // The framework version this layer provides.
    static constexpr int kOzfcVersion = 1030;

    OzApplication(int& argc, char** argv);
    ~OzApplication() override;

    static OzApplication* instance();

    void setOzfcVersion(int version);
    int ozfcVersion() const { return m_ozfcVersion; }

    // True when the application folder holds everything the program needs:
    //   pattern/                     wipe patterns (a folder)
    //   ../Frameworks/mplex          the multiplexer (an executable, usually a link)
    //   ../Frameworks/dvdauthor      the DVD folder builder (an executable, usually a link)
    //   ../Resources/silence.ac3     the sound of titles without audio (a non-empty file)
    //   ../Resources/skins/app_tessaly/tessaly.qss   the default skin
    bool checkIntegrality() const;

    // Qt's own translations and the program's ("Resources/translations/tessaly_<locale>.qm") for
    // the user's locale. True when the program's translation was found.
    bool installTranslators();

    // Points the preference store at `cfgFile` (null keeps the per-user store) and, with
    // `loadSkin`, applies the current skin. True when the store can be read and written.
    bool initCfg(const char* cfgFile, bool loadSkin);

    // Handles "--help" and "--version" (printed on standard output): true when one of them was
    // given and the program is to end. Every other argument is left to the program.
    bool processCmdLine(int argc, char** argv);

    void setMainWindow(OzMainWindow* window);
    OzMainWindow* mainWindow() const;

    // The application's preference store.
    OzPref* pref() const;

private:
    int m_ozfcVersion = kOzfcVersion;
    QPointer<OzMainWindow> m_mainWindow;
    QTranslator* m_qtTranslator = nullptr;
    QTranslator* m_appTranslator = nullptr;
};
