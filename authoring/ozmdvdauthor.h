#pragma once

#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <memory>

#include <sys/stat.h>

#include "ozmdvdauthor_global.h"

class Descriptor;
class LineCutter;
class OzProcess;
class QXmlStreamWriter;
class Title;

// Turns video and audio streams into a DVD-Video folder on its own thread: each title is multiplexed
// into a VOB file in the work folder, "author.xml" is written there and the DVD folder is built from
// it. Status and progress arrive as signals; abort() stops the running tool within about a second.
class OZMDVDAUTHOR_EXPORT OzmDVDAuthor : public QThread {
    Q_OBJECT

public:
    enum AuthorStatus {
        TitleMplexing = 0,
        TitleMplexFailed = 1,
        TitleMplexOk = 2,
        TitleMplexAborted = 3,
        TitleSpumuxing = 4,
        TitleSpumuxFailed = 5,
        TitleSpumuxOk = 6,
        TitleSpumuxAborted = 7,
        AuthorStarted = 8,
        AuthorFailed = 9,
        AuthorSucceeded = 10,
        AuthorAborted = 11,
    };
    Q_ENUM(AuthorStatus)

    // Any non-zero value counts as PAL.
    enum TVStandard : int { NTSC = 0, PAL = 1 };
    Q_ENUM(TVStandard)

    // Any value but Aspect4x3 means 16:9.
    enum AspectRatio : int { Aspect4x3 = 1, Aspect16x9 = 2 };
    Q_ENUM(AspectRatio)

    enum ProgressType : int { MplexProgress = 0, AuthorProgress = 1 };

    explicit OzmDVDAuthor(QObject* parent = nullptr);
    // Aborts a run that is still going and waits for the thread before anything is freed.
    ~OzmDVDAuthor() override;

    bool addVideo(const QString& path, int index);
    bool addAudio(const QString& path, const QString& language, int index);
    void setAspectRatio(AspectRatio aspectRatio);
    void setTempPath(const QString& path);
    void setTVStandard(TVStandard standard);
    void setTargetFolder(const QString& folder);
    // The target folder as the caller checked and holds it (a copy of the descriptor is kept): the
    // DVD is written into that folder, whatever happens to its name meanwhile.
    void setTargetFolderDescriptor(int folderFd);
    // When set, each file goes as soon as the next step has what it needs: a title's streams once
    // its VOB is whole, the VOBs once the DVD folder is; so the work folder holds two at a time.
    void setDeleteTempFiles(bool remove) { m_deleteTempFiles = remove; }
    void start();
    void abort();

    int titleCount() const;
    QString tempFolder() const;
    QString tempDVDFolder() const;
    QString targetFolder() const;
    QString TVStandardStr() const;
    QString aspectRatioStr() const;
    quint64 calcTitlesSourceFileSize();
    quint64 titlesSourceFileSize() const;
    quint64 calcTotalDVDSize();
    quint64 totalDVDSize() const;
    AuthorStatus processStatus() const;
    // Why the last run failed: the failing step's own words (the tool's last error line, or how it
    // ended), with the system's reason when the folder it writes into takes no file (a full disk,
    // say). Set before the failure's status is sent; empty after a success or an abort.
    QString failureReason() const;
    // What the last run wrote, as it held the folders while the tool wrote: the DVD folder and the
    // VIDEO_TS in it (their device and inode tell them). False unless that run succeeded.
    bool writtenDvd(struct stat& folder, struct stat& videoTs) const;
    // Why a run whose work folder is `workFolder` could not hand the tool its output: no folder
    // takes the links it is given (FAT and exFAT hold none). Tried as a run makes them, and removed
    // again; empty when it could.
    static QString whyToolOutputCannotBeMade(const QString& workFolder);
    void processStatusChanged(AuthorStatus status, int index = 0);
    void makeProgressChange(int percent, ProgressType type);
    void clear();
    // Runs the thread body on the caller's thread.
    void test();

    QString authorXmlFilePath() const;
    bool createAuthorXml();
    void createMenusXmlStream(QXmlStreamWriter& writer, bool titlesetsHaveMenus);
    QString chaptersStr() const;
    bool dvdauthor();

    int menuPageCount() const { return 0; }
    bool willCreateIntroMovie() const { return false; }
    bool hasMenu() const { return false; }
    bool menuValid() const { return false; }
    int videoButtonCount() const { return 2; }
    void createMenuPageXmlInAuthor(QXmlStreamWriter& writer, int page, bool titlesetsHaveMenus);

signals:
    void progressChanged(int percent);
    void statusChanged(OzmDVDAuthor::AuthorStatus status, int index = 0);

public slots:
    void on_authorpStarted();
    void on_authorpStdoutReady();
    void on_authorpStderrReady();
    void on_authorpFinished(int exitCode);
    void on_authorpError();

protected:
    void run() override;

private:
    void resetAbort();
    // The body of a run: the titles multiplexed, then the DVD folder built.
    void authorTitles();
    // dvdauthor's standard error: its progress figures and its last error line.
    void applyOutputLines(const QByteArrayList& pieces);
    // Ends a run whose tool never started, for `why`: false.
    bool failBeforeTool(const QString& why);
    void stopDvdauthor();
    // Keeps what failed, and asks `folder` whether it still takes a file.
    void keepFailure(const QString& what, const QString& folder);
    // Keeps which folders the tool writes into: the DVD folder and its VIDEO_TS, both held open.
    void keepWrittenFolders(int dvdFolderFd, int videoTsFd);
    QString outputFolder() const;
    // The output folder held open: the caller's, else reached (and made) through the link walk;
    // invalid, with `problem`, when it cannot be had.
    Descriptor openOutputFolder(QString& problem) const;
    QString dvdauthorFailure() const;
    void removeTitleSources(const Title* title) const;
    void removeTitleVobs() const;

    QVector<Title*> m_titles;
    bool m_autoPlay;
    TVStandard m_tvStandard;
    AspectRatio m_aspectRatio;
    QString m_tempPath;
    OzProcess* m_dvdauthorProcess;
    QString m_targetFolder;
    std::unique_ptr<Descriptor> m_targetFolderHeld;
    bool m_deleteTempFiles = false;
    quint64 m_totalDVDSize;
    // Written on the authoring thread (run() and the tool's slots it runs), read from any thread
    // through processStatus().
    std::atomic<AuthorStatus> m_status;
    std::atomic<bool> m_abort;
    quint64 m_titlesSourceFileSize;
    qint64 m_currentWritedTitleSize;
    qint64 m_totalWritedSize;
    // dvdauthor's progress on its standard error, read as UTF-8.
    std::unique_ptr<LineCutter> m_authorOutput;
    QString m_lastAuthorError;
    // Written on the authoring thread, read from any.
    mutable QMutex m_failureLock;
    QString m_failureReason;
    bool m_writtenKnown = false;
    struct stat m_writtenFolder {};
    struct stat m_writtenVideoTs {};
};
