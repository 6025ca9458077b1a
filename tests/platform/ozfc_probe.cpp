// Child process of the framework tests: runs one framework feature the way a program would, and
// prints what happened on standard output.
//   ozfc_probe instance [id]        single-instance check; the first instance serves until stdin ends
//   ozfc_probe cmdline [args...]    command-line handling; prints "continue" when the program would go on
//   ozfc_probe unexpected-box       a Qt Test run that meets a message box nobody expects
//   ozfc_probe unmet-expectation    a Qt Test run whose scripted box never comes
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ozfctesting.h"
#include "qtsingleapplication.h"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int runInstance(int argc, char** argv)
{
    const QString id = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    int qtArgc = 1;
    QtSingleApplication app(id, qtArgc, argv);
    if (app.isRunning()) {
        say(QStringLiteral("running=1"));
        return 0;
    }
    say(QStringLiteral("running=0"));
    say(QStringLiteral("socket=") + app.socketPath());
    QObject::connect(&app, &QtSingleApplication::messageReceived, &app,
                     [](const QString& message) { say(QStringLiteral("message=") + message); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}

int runCmdLine(int argc, char** argv)
{
    // The program's own arguments follow the mode.
    QList<char*> arguments{argv[0]};
    for (int i = 2; i < argc; ++i)
        arguments.append(argv[i]);
    int count = int(arguments.size());
    OzApplication app(count, arguments.data());
    if (!app.processCmdLine(count, arguments.data()))
        say(QStringLiteral("continue"));
    return 0;
}

class BoxProbe : public QObject {
    Q_OBJECT

public:
    explicit BoxProbe(bool unexpected)
        : m_unexpected(unexpected)
    {
    }

private slots:
    void run()
    {
        if (m_unexpected) {
            const auto answer = OzMessageBox::question(QStringLiteral("Erase the disc?"), QString(),
                                                       QMessageBox::Yes | QMessageBox::No, nullptr, QMessageBox::Yes);
            say(QStringLiteral("answer=%1").arg(answer == QMessageBox::No ? "No" : "other"));
        } else {
            OzMessageBoxScript script;
            script.expect(QStringLiteral("Insert a disc"));
        }
    }

private:
    bool m_unexpected;
};

int runBoxProbe(int argc, char** argv, bool unexpected)
{
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    BoxProbe probe(unexpected);
    Q_UNUSED(argc);
    return QTest::qExec(&probe, QStringList{QString::fromLocal8Bit(argv[0])});
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (!std::strcmp(mode, "instance"))
        return runInstance(argc, argv);
    if (!std::strcmp(mode, "cmdline"))
        return runCmdLine(argc, argv);
    if (!std::strcmp(mode, "unexpected-box"))
        return runBoxProbe(argc, argv, true);
    if (!std::strcmp(mode, "unmet-expectation"))
        return runBoxProbe(argc, argv, false);
    std::fprintf(stderr, "usage: ozfc_probe instance|cmdline|unexpected-box|unmet-expectation ...\n");
    return 2;
}

#include "ozfc_probe.moc"
