/*
 * Carries out the power action chosen for the end of a job. run() turns away unknown numbers, then
 * either records the action in test mode or lets confirmByCountdown() ask the user and perform()
 * act on the outcome. The test flag and the recorded list are shared by the process and guarded by
 * s_mutex.
 */
#include "ozpowerstate.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ozpref.h"

namespace {

QMutex s_mutex;
bool s_testMode = false;
QList<int> s_recorded;

bool isKnownAction(int action)
{
    // The values have a gap: 3 lies between Hibernate and ShutDown but is no action, so a plain
    // range test would let it through.
    return action == OzPowerState::ExitProgram || action == OzPowerState::StandBy
        || action == OzPowerState::Hibernate || action == OzPowerState::ShutDown;
}

QString countdownText(int action, int seconds)
{
    switch (action) {
    case OzPowerState::StandBy:
        return QCoreApplication::translate("OzPowerState", "The computer will stand by in %1 seconds.").arg(seconds);
    case OzPowerState::Hibernate:
        return QCoreApplication::translate("OzPowerState", "The computer will hibernate in %1 seconds.").arg(seconds);
    case OzPowerState::ShutDown:
        return QCoreApplication::translate("OzPowerState", "The computer will shut down in %1 seconds.").arg(seconds);
    // Stands for ExitProgram, as run() lets no unknown number get this far.
    default:
        return QCoreApplication::translate("OzPowerState", "%1 will exit in %2 seconds.")
            .arg(OzPref::instance()->product_name())
            .arg(seconds);
    }
}

QString nowText(int action)
{
    switch (action) {
    case OzPowerState::StandBy:
        return QCoreApplication::translate("OzPowerState", "Stand By Now");
    case OzPowerState::Hibernate:
        return QCoreApplication::translate("OzPowerState", "Hibernate Now");
    case OzPowerState::ShutDown:
        return QCoreApplication::translate("OzPowerState", "Shut Down Now");
    default:
        return QCoreApplication::translate("OzPowerState", "Exit Now");
    }
}

// The user is probably away when a long job ends, so the action goes ahead unless cancelled.
bool confirmByCountdown(int action, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(OzPref::instance()->product_name());
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(&dialog);
    layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(nowText(action), QDialogButtonBox::AcceptRole);
    // With Cancel as the default button, a stray Enter stops the action instead of hastening it.
    buttons->addButton(QDialogButtonBox::Cancel)->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    int left = OzPowerState::kCountdownSeconds;
    label->setText(countdownText(action, left));
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        // Counting starts at 30: the first tick shows 29 and the thirtieth reaches 0 and accepts,
        // so zero is never displayed. Capturing locals by reference works because exec() below
        // returns before they go out of scope.
        if (--left <= 0)
            dialog.accept();
        else
            label->setText(countdownText(action, left));
    });
    tick.start();
    // The expired count and the button for acting now both end as Accepted; Cancel, Escape and
    // closing the window count as a refusal.
    return dialog.exec() == QDialog::Accepted;
}

bool perform(int action)
{
    if (action == OzPowerState::ExitProgram) {
        // Ends every running event loop, nested dialogs included; main then tears down.
        QCoreApplication::exit(0);
        // exit() only tells the loops to end, so run() still returns to its caller before the
        // program is gone.
        return true;
    }
    const QString verb = action == OzPowerState::StandBy ? QStringLiteral("suspend")
        : action == OzPowerState::Hibernate              ? QStringLiteral("hibernate")
                                                         : QStringLiteral("poweroff");
    // True means that systemctl was started, not that the system obeyed. Being detached, it does
    // not depend on this program staying alive.
    return QProcess::startDetached(QStringLiteral("systemctl"), {verb});
}

} // namespace

bool OzPowerState::run(int action, QWidget* parent)
{
    if (!isKnownAction(action))
        return false;
    {
        // The lock ends with this block. Held through the count-down, whose event loop runs for up
        // to 30 seconds, it would block every other function here, and for good if called from the
        // same thread.
        const QMutexLocker lock(&s_mutex);
        if (s_testMode) {
            s_recorded.append(action);
            return true;
        }
    }
    if (!confirmByCountdown(action, parent))
        return false;
    return perform(action);
}

void OzPowerState::setTestMode(bool enabled)
{
    const QMutexLocker lock(&s_mutex);
    // Switching the mode leaves the recorded list alone; clearRecordedActions() empties it.
    s_testMode = enabled;
}

bool OzPowerState::isTestMode()
{
    const QMutexLocker lock(&s_mutex);
    return s_testMode;
}

QList<int> OzPowerState::recordedActions()
{
    const QMutexLocker lock(&s_mutex);
    return s_recorded;
}

void OzPowerState::clearRecordedActions()
{
    const QMutexLocker lock(&s_mutex);
    s_recorded.clear();
}
