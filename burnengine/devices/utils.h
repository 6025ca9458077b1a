#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The burn engine's toolbox: its settings file "test.plist" beside the executable (read anew at
// every query; missing, malformed or binary, it gives every default), its debug log
// "burnlogtest" in the temporary folder, and small file and text operations.
class BurnCDRUtils {
public:
    // The value stored under key in the settings file, else the default; a stored value that does
    // not convert to the default's type gives the default too. The group is not looked at.
    static QVariant GetInitValue(const QString& group, const QString& key, const QVariant& defaultValue);
    // The settings file's path.
    static QString SettingsFilePath();

    // One debug line when the settings key "log" is non-zero; printf-style, cut at 1023 characters.
    // The format is the caller's own literal: outside text goes in as an argument of "%s".
    static bool Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // One debug line whatever the settings say.
    static bool LogLine(const QString& text);
    // The current debug log file ("burnlogtest.1.log") and the older one ("burnlogtest.2.log").
    static QString DebugLogPath();
    static QString OlderDebugLogPath();

    // Replaces what by with until the text holds no more of it (runs of blanks collapse); a
    // replacement that holds what itself is made once, so that it cannot go on for ever.
    static void ReplaceString(QString& text, const QString& what, const QString& with);
    // The text strictly between the first begin marker and the first end marker after it.
    static QString GetStringBetween(const QString& text, const QString& begin, const QString& end);
    // 1 when the file can be opened for reading and writing (made, empty, when missing) in its
    // folder, which is made first when makeFolder is non-zero; else 0.
    static int CheckFilePathValidWrite(const QString& filePath, int makeFolder);
    // The number of paths when every one exists; 0 otherwise and for no paths.
    static int CheckFileListExist(const QStringList& paths);
    // The existing files' sizes as whole 2352-byte audio sectors, 180 bytes added to each.
    static qint64 GetAudioFileDataSize(QStringList& paths);
    // The folder's plain files (hidden ones too) matching the wildcard, as absolute paths.
    static QStringList GetFileListFromFolder(const QString& folder, QString nameFilter);
    // " \"path\"" for each existing path, in order.
    static QString AppendAudioFileList(QStringList& paths);
    // n bytes of a blank-padded ISO-9660 text field, up to a zero byte, without trailing blanks
    // and 0x01 bytes.
    static QString GetISOString(const char* bytes, int n);
    // The text holds a printf conversion ("%" followed by anything but "%").
    static bool HasArg(const QString& text);
};

// An entry of the shared error log naming the failing source file and line and saying what failed.
void LogEngineFailure(const char* source, int line, const QString& what);

// The engine's temporary folder, one per process.
class OzGlobalSetting {
public:
    static OzGlobalSetting& Instance();
    QString tempPath();
    void setTempPath(const QString& path);

private:
    OzGlobalSetting() = default;
    QString m_tempPath;
};
