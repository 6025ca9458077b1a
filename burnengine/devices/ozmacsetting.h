#pragma once

#include <QString>

// Runs small system programs for the burn engine: finds and ends a program that would hold the
// drive (the platform's DVD player), and unpacks and runs the drive set-up script archives.
class OzMacSetting {
public:
    // The text the burn engine looks for in a program's path to find the DVD player.
    static constexpr const char* kDvdPlayerPath = "/DVD Player.app/";

    // The id of the first process of this user whose executable's path holds the text, or -1.
    int GetProcessIDByName(const QString& text);
    // Asks the process to end: only the one GetProcessIDByName found last, and only while it still
    // runs the executable it ran then.
    void killProcessByID(int pid);

    // "osascript <name>": the command that runs an unpacked script.
    QString GetScriptCmd(const QString& scriptName);
    // Unpacks the script archive of that name from the application folder into a private folder
    // and runs its script there; false when that cannot be done (always here: there is no script
    // runner on this platform). The unpacked files are removed afterwards unless the settings key
    // `removalKey` reads 0.
    bool ProcessAppleScriptFile(const QString& archiveName, const char* removalKey = nullptr);
    bool PrepareDVDSetting();
    bool RestoreSetting();

private:
    int m_foundPid = -1;
    QString m_foundExecutable;
};
