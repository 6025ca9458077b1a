#pragma once

#include <QString>

#include "ozdialog.h"
#include "ui_preferences.h"

class QAbstractButton;

// The default work folder of DVD runs: the one a run uses while "TemporaryDir" is not stored.
QString appTempFolder();

// The modal preferences dialog: the work folder of DVD runs, whether its temporary files are
// deleted, and the update check. Values are stored only by OK or Apply, after the folder passed.
class Preferences : public OzDialog
{
    Q_OBJECT

public:
    explicit Preferences(QWidget* parent = nullptr);

    // An absolute, clean folder path: no relative part, no trailing or doubled separator, no
    // "." or ".." component, no backslash.
    static bool isValidPath(const QString& path);

private slots:
    void on_browse_clicked();
    void on_open_clicked();
    void on_resetToDefault_clicked();
    void on_lineEdit_editingFinished();
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    // Connected by the constructor once the stored values are shown, so loading is no change.
    // Not a slot, so that the form's connection by name does not look for a "Settings" object.
    void on_Settings_Changed();
    bool storeSettings();
    void showFolderProblem(const QString& message);

    Ui_PreferencesClass ui;
};
