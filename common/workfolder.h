#pragma once

#include <QString>
#include <QTemporaryDir>

// A folder of this process's own, made exclusively from a QTemporaryDir template and removed,
// unless told to keep it, when it goes out of scope: through FolderRemover, so that what the
// folder holds by then is removed on descriptors and no link in it is ever followed. What cannot
// be removed goes to the error log.
class WorkFolder {
public:
    explicit WorkFolder(const QString& templatePath);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }
    QString errorString() const { return m_folder.errorString(); }
    void setAutoRemove(bool remove) { m_remove = remove; }

private:
    QTemporaryDir m_folder;
    bool m_remove = true;
};
