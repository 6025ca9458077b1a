/*
 * Sets up the application around the one preference store that OzPref::instance() returns: the
 * constructor takes the organization and product names from it, initCfg() can point it at another
 * file, and processCmdLine() prints its product name. The installation check runs a table of
 * required paths through isMet() and stops at the first failure. The translators are held in two
 * members, so that installing them again replaces the earlier pair.
 */
#include "ozapplication.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cstdio>

#include "appfolder.h"
#include "ozmainwindow.h"
#include "ozpref.h"
#include "ozskinitemmodel.h"

#ifndef TESSALY_VERSION
// Used when the build defines no version; it is then what "--version" prints.
#define TESSALY_VERSION "0.0.0"
#endif

namespace {

enum class Kind { Folder, Executable, NonEmptyFile };

// A path relative to the application folder, and the test that isMet() applies to it.
struct Requirement {
    const char* path;
    Kind kind;
};

const Requirement kRequirements[] = {
    {"pattern", Kind::Folder},
    {"../Frameworks/mplex", Kind::Executable},
    {"../Frameworks/dvdauthor", Kind::Executable},
    {"../Resources/silence.ac3", Kind::NonEmptyFile},
    {"../Resources/skins/app_tessaly/tessaly.qss", Kind::NonEmptyFile},
};

bool isMet(const Requirement& requirement)
{
    // QFileInfo follows links, so a dangling link counts as missing.
    const QFileInfo info(AppFolder::filePath(QString::fromLatin1(requirement.path)));
    switch (requirement.kind) {
    case Kind::Folder:
        return info.isDir();
    case Kind::Executable:
        // isFile() is needed as well, since folders usually carry the execute permission too.
        return info.isFile() && info.isExecutable();
    case Kind::NonEmptyFile:
        return info.isFile() && info.isReadable() && info.size() > 0;
    }
    // Reached only by a value outside the enumeration; such a requirement counts as not met.
    return false;
}

// Adds no line break of its own. The flush brings the text out at once even when standard output
// is a pipe or a file, where it would otherwise wait in the buffer.
void printAndFlush(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

// QApplication keeps the reference to argc, so argc and argv must outlive this object.
OzApplication::OzApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    OzPref* store = OzPref::instance();
    setOrganizationName(store->company_root_key());
    setApplicationName(store->product_name());
    setApplicationVersion(QStringLiteral(TESSALY_VERSION));
}

OzApplication::~OzApplication() = default;

OzApplication* OzApplication::instance()
{
    // Null when there is no application object yet or when it is of another class.
    return qobject_cast<OzApplication*>(QCoreApplication::instance());
}

void OzApplication::setOzfcVersion(int version)
{
    // A newer expectation only warns, and the number is stored either way: 1040 warns, 1030 and
    // below do not.
    if (version > kOzfcVersion)
        qWarning("The program expects framework version %d; this one is %d.", version, kOzfcVersion);
    m_ozfcVersion = version;
}

bool OzApplication::checkIntegrality() const
{
    if (AppFolder::path().isEmpty())
        return false;
    for (const Requirement& requirement : kRequirements) {
        if (!isMet(requirement))
            return false;
    }
    return true;
}

bool OzApplication::installTranslators()
{
    // The loop goes over the addresses of the members so that it can reset them. Old translators
    // are removed before the new ones load; a language without a translation then leaves the slot
    // null instead of keeping the previous language.
    for (QTranslator** slot : {&m_qtTranslator, &m_appTranslator}) {
        if (*slot) {
            removeTranslator(*slot);
            delete *slot;
            *slot = nullptr;
        }
    }
    const QLocale locale;
    auto* qtTranslator = new QTranslator(this);
    // load() tries the locale's names from specific to general, such as qtbase_de_DE before
    // qtbase_de. A missing Qt translation does not affect the return value.
    if (qtTranslator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(qtTranslator);
        m_qtTranslator = qtTranslator;
    } else {
        delete qtTranslator;
    }
    auto* appTranslator = new QTranslator(this);
    if (appTranslator->load(locale, QStringLiteral("tessaly"), QStringLiteral("_"),
                            AppFolder::filePath(QStringLiteral("../Resources/translations")))) {
        // Qt searches the translator installed last first, so the program's texts take precedence
        // over Qt's. Installing also sends the LanguageChange event on which
        // OzDialog::changeEvent() calls retranslate().
        installTranslator(appTranslator);
        m_appTranslator = appTranslator;
        return true;
    }
    delete appTranslator;
    return false;
}

// The store file is switched before the skin is applied. The result speaks for the store alone,
// not for the skin.
bool OzApplication::initCfg(const char* cfgFile, bool loadSkin)
{
    OzPref* store = OzPref::instance();
    // Without a file the store stays where it is: the per-user one, or a test's.
    if (cfgFile)
        store->setStoreFile(QFile::decodeName(cfgFile));
    if (loadSkin)
        OzSkinItemModel::applyCurrentSkin();
    return store->isUsable();
}

// Reads the whole line before acting, so the order of arguments does not matter: "--version
// --help" prints the help. Only exact matches count, and the usage text is translated only if the
// translators are already installed.
bool OzApplication::processCmdLine(int argc, char** argv)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const QByteArray argument(argv[i]);
        help = help || argument == "--help";
        version = version || argument == "--version";
    }
    const QString product = OzPref::instance()->product_name();
    if (help) {
        printAndFlush(tr("Usage: %1 [--help] [--version]\n"
                         "Turns photos and music into a DVD-Video slideshow.\n"
                         "\n"
                         "  --help     show this help and exit\n"
                         "  --version  show the version and exit\n")
                          .arg(product.toLower()));
        return true;
    }
    if (version) {
        printAndFlush(QStringLiteral("%1 %2\n").arg(product, applicationVersion()));
        return true;
    }
    return false;
}

void OzApplication::setMainWindow(OzMainWindow* window)
{
    // The QPointer does not own the window and turns null when the window is destroyed, so callers
    // of mainWindow() must expect null.
    m_mainWindow = window;
}

OzMainWindow* OzApplication::mainWindow() const
{
    return m_mainWindow;
}

OzPref* OzApplication::pref() const
{
    return OzPref::instance();
}
