#pragma once

#include <QList>

#include "ozfc_global.h"

class QWidget;

// The power action after a finished job: 0 exit the program, 1 stand by, 2 hibernate, 4 shut down.
// run() first shows a count-down that the user can cancel or cut short; then the program ends
// (exit) or systemd is asked to suspend, hibernate or power off. Other actions do nothing.
//
// Test hook: in test mode run() only records the action (see recordedActions()) and returns at
// once; nothing is shown and nothing is performed. ozfctesting.h turns test mode on.
class OZFC_EXPORT OzPowerState {
public:
    enum Action { ExitProgram = 0, StandBy = 1, Hibernate = 2, ShutDown = 4 };

    // True when the action was started (or recorded).
    static bool run(int action, QWidget* parent);

    static void setTestMode(bool enabled);
    static bool isTestMode();
    static QList<int> recordedActions();
    static void clearRecordedActions();

    // Seconds the count-down gives the user.
    static constexpr int kCountdownSeconds = 30;
};
