#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

#include "linecutter.h"
#include "ozmdvdauthor_global.h"

class OzProcess;

class Video {
public:
    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }

private:
    QString m_path;
};

class Audio {
public:
    void setPath(const QString& path) { m_path = path; }
    void setLanguage(const QString& language) { m_language = language; }
    QString path() const { return m_path; }
    QString language() const { return m_language; }

private:
    QString m_path;
    QString m_language;
};

class Subtitle {
public:
    void setPath(const QString& path) { m_path = path; }
    void setLanguage(const QString& language) { m_language = language; }
    QString language() const { return m_language; }

private:
    QString m_path;
    QString m_language;
};

// One title of the disc: its streams and the multiplexing of them into the title's VOB file in the
// work folder. Multiplexing runs on the authoring thread, which owns the title while it runs.
class Title : public QObject {
    Q_OBJECT

public:
    enum TitleConvertingStatus {
        ConvertIdle = 0,
        MplexRunning = 1,
        MplexDone = 2,
        MplexKilled = 3,
        MplexError = 4,
        SpumuxDone = 6,
        SpumuxKilled = 7,
        SpumuxError = 8,
    };
    Q_ENUM(TitleConvertingStatus)

    explicit Title(QObject* parent = nullptr);
    ~Title() override;

    void addVideo(const QString& path);
    void addAudio(const QString& path, const QString& language);
    void addSubtitle(const QString& path, const QString& language);

    void setTempPath(const QString& path);
    // Safe from any thread: the multiplexing step looks at the flag once a second.
    void abort();
    void clearAbort() { m_abort = false; }

    TitleConvertingStatus processStatus() const { return m_status; }
    void on_processStatusChanged(TitleConvertingStatus status) { m_status = status; }

    QString vobPath() const;
    qint64 sourceFilesSize() const;
    QStringList audioLanguageList() const;
    QStringList subtitleLanguageList() const;
    QString videoPath() const;
    QStringList audioPaths() const;

    bool mplex(int index);
    // Why the last multiplexing failed: the tool's last error line, else how it ended.
    QString mplexFailure() const;
    bool spumux();

public slots:
    void on_mplexStarted();
    void on_mplexStdoutReady();
    void on_mplexStderrReady();
    void on_mplexError();
    void on_mplexFinished();
    void on_spumuxFinished(int exitCode);
    void on_spumuxError();

private:
    void applyErrorLines(const QByteArrayList& pieces);
    void stopMplex();

    Video* m_video;
    QVector<Audio*> m_audios;
    QVector<Subtitle*> m_subtitles;
    OzProcess* m_mplexProcess;
    OzProcess* m_spumuxProcess;
    std::atomic<bool> m_abort;
    TitleConvertingStatus m_status;
    QString m_tempPath;
    int m_index;
    // mplex's messages on its standard error, read as UTF-8.
    LineCutter m_mplexErrors{LineCutter::KeepEmptyLines};
    QString m_lastMplexError;
};

// The form of a work-folder path the authoring steps store: '/' separators, no trailing '/'
// (a lone "/" stays).
QString normalizedFolderPath(const QString& path);
