#pragma once

#include <QStringList>

#include <memory>

#include "ozdialog.h"

class InfoParser;
class Ui_ImportProgressClass;

// Runs one import: the parser thread reads the files while a 40 ms poll hands the records read so
// far to the parent strip; at the end the files that failed are named and the dialog closes.
class ImportProgress : public OzDialog
{
    Q_OBJECT

public:
    // parent is the PhotoListWidget (images true) or the AudioListWidget that receives the records.
    ImportProgress(bool images, QWidget* parent);
    ~ImportProgress() override;

    void parseFileList(const QStringList& files);

    // Set once a record has been handed to the strip.
    bool m_added = false;

private slots:
    void updateProgress();
    void on_Cancel_clicked();

private:
    void stopParser();
    void showFile(int index);

    std::unique_ptr<Ui_ImportProgressClass> ui;
    bool m_images;
    InfoParser* m_parser = nullptr;
    QStringList m_files;
};
