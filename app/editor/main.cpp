#include <QMessageBox>

#include <cstdio>

#include "ozpref.h"
#include "programlocale.h"
#include "qtsingleapplication.h"
#include "tessaly.h"

namespace {

// The launcher reads this to close its splash screen: no line end, flushed at once.
void tellLauncher()
{
    static const char kLine[] = "command:close splash screen";
    std::fwrite(kLine, 1, sizeof kLine - 1, stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QtSingleApplication app(QString(), argc, argv);
    ProgramLocale::keepCNumbers();
    app.setOzfcVersion(1030);

    if (!app.checkIntegrality()) {
        // No translator or configuration yet: the texts show as written.
        if (argc == 1) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
                            QStringLiteral("Start the program failed. Please re-install it."), QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::NoButton);
            box.exec();
        }
        return 1;
    }

    app.pref()->setTanslucentWhenSkin(false);
    app.installTranslators();
    app.initCfg(nullptr, true);
    if (app.processCmdLine(argc, argv))
        return 0;
    if (app.isRunning(QString()))
        return 0;

    Tessaly window(nullptr, Qt::WindowFlags());
    app.setMainWindow(&window);
    app.setActivationWindow(window.widgetFrame(), true);
    window.show(true);
    tellLauncher();
    app.exec();
    tellLauncher();
    return 0;
}
