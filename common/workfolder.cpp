#include "workfolder.h"

#include "folderremover.h"

WorkFolder::WorkFolder(const QString& templatePath)
    : m_folder(templatePath)
{
    // QTemporaryDir's own removal goes through names; ours does not.
    m_folder.setAutoRemove(false);
}

WorkFolder::~WorkFolder()
{
    if (!m_remove || !m_folder.isValid())
        return;
    FolderRemover remover;
    if (!remover.removeFolder(m_folder.path()))
        remover.logProblems("a work folder cannot be removed");
}
