/*
 * Shows the stored settings in the form, checks the edited folder and writes the values back. The
 * constructor loads each value with a fallback and only then connects the change signals, which do
 * no more than enable Apply. OK and Apply both go through storeSettings(), which tests the folder
 * before it writes anything, so a refused folder leaves every stored value as it was. Browse, Open
 * and Reset work on the form or the disk and store nothing themselves.
 */
#include "preferences.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>

#include "oz.h"
#include "ozmessagebox.h"
#include "ozpref.h"
#include "ozwidgethelper.h"

namespace {

const QString kTemporaryDir = QStringLiteral("TemporaryDir");
const QString kDeleteTemp = QStringLiteral("DeleteTemp");
const QString kUpdateEnable = QStringLiteral("auto_check_update_enable");
const QString kUpdateInterval = QStringLiteral("auto_check_update_interval");

// Entries of the update-frequency box and the intervals in days they stand for.
constexpr int kEveryDay = 0;
constexpr int kEveryWeek = 1;
constexpr int kEveryMonth = 2;

// Any interval other than 1 or 30 shows as weekly, so a stored 14 appears as weekly and the next
// successful store writes 7 in its place.
int entryForInterval(int days)
{
    switch (days) {
    case 1:
        return kEveryDay;
    case 30:
        return kEveryMonth;
    default:
        return kEveryWeek;
    }
}

// The reverse of entryForInterval(). The default branch also covers the index -1 of a box without
// a current entry, which gives 1 day.
int intervalForEntry(int entry)
{
    switch (entry) {
    case kEveryWeek:
        return 7;
    case kEveryMonth:
        return 30;
    default:
        return 1;
    }
}

QString storedTemporaryDir()
{
    return OzPref::instance()->value(kTemporaryDir, appTempFolder()).toString();
}

} // namespace

QString appTempFolder()
{
    // The folder a DVD run works in while none is stored.
    return Oz::tempPath();
}

Preferences::Preferences(QWidget* parent)
    : OzDialog(parent, Qt::MSWindowsFixedSizeDialogHint)
{
    ui.setupUi(this);
    OzPref* pref = OzPref::instance();

    ui.lineEdit->setText(storedTemporaryDir());
    ui.deleteTemp->setChecked(pref->value(kDeleteTemp, true).toBool());

    connect(ui.checkUpdate, &QCheckBox::toggled, ui.updateFreq, &QComboBox::setEnabled);
    ui.checkUpdate->setChecked(pref->value(kUpdateEnable, true).toBool());
    ui.updateFreq->setCurrentIndex(entryForInterval(pref->value(kUpdateInterval, 1).toInt()));
    // Set explicitly because toggled is emitted only on a change of state: if the box already had
    // the stored state, the connection above never ran.
    ui.updateFreq->setEnabled(ui.checkUpdate->isChecked());

    connect(ui.lineEdit, &QLineEdit::editingFinished, this, &Preferences::on_Settings_Changed);
    connect(ui.deleteTemp, &QCheckBox::clicked, this, &Preferences::on_Settings_Changed);
    connect(ui.checkUpdate, &QCheckBox::toggled, this, &Preferences::on_Settings_Changed);
    connect(ui.updateFreq, &QComboBox::currentIndexChanged, this, &Preferences::on_Settings_Changed);
    // Reset needs its own connection: setText() emits no editingFinished and setChecked() no
    // clicked, so Apply could otherwise stay disabled.
    connect(ui.resetToDefault, &QPushButton::clicked, this, &Preferences::on_Settings_Changed);

    // The "Burn" page holds choices the program does not offer.
    ui.tabWidget->removeTab(1);
    ui.groupBox_3->hide();
    ui.buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);

    widgetHelper()->setAllWindowTitle(tr("Preferences"));
    setFixedSize(690, 596);
}

// Compares the text with its own absolute, cleaned form, so whatever cleaning would alter is
// refused: "/tmp/a/../b" becomes "/tmp/b" and "/tmp/a/" becomes "/tmp/a", and neither equals its
// input.
bool Preferences::isValidPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (path != QDir::cleanPath(QDir(path).absolutePath()))
        return false;
    return path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'));
}

void Preferences::on_Settings_Changed()
{
    ui.buttonBox->button(QDialogButtonBox::Apply)->setEnabled(true);
}

void Preferences::showFolderProblem(const QString& message)
{
    OzMessageBox::alert(message, QString(), nullptr, true);
    // The folder field must be on the visible page before it can take the focus; with its text
    // selected, typing replaces the refused path.
    ui.tabWidget->setCurrentWidget(ui.tab);
    ui.lineEdit->setFocus();
    ui.lineEdit->selectAll();
}

bool Preferences::storeSettings()
{
    const QString path = ui.lineEdit->text();
    const QString incorrect = tr("The selected path is incorrect, please select again.");
    if (!isValidPath(path)) {
        showFolderProblem(incorrect);
        return false;
    }
    if (!QFileInfo(path).isDir())
        QDir().mkpath(path);
    // The result of mkpath() is not used; asking again whether the folder exists also catches a
    // path that names a plain file.
    if (!QFileInfo(path).isDir()) {
        showFolderProblem(incorrect);
        return false;
    }
    if (!Oz::isFolderWritable(QDir(path).absolutePath())) {
        showFolderProblem(tr("The selected folder is read-only, please select other folder."));
        return false;
    }

    // Reached only after all folder checks have passed, so the four values are written together or
    // not at all.
    OzPref* pref = OzPref::instance();
    pref->setValue(kTemporaryDir, path, false);
    pref->setValue(kDeleteTemp, ui.deleteTemp->isChecked(), false);
    pref->setValue(kUpdateEnable, ui.checkUpdate->isChecked(), false);
    pref->setValue(kUpdateInterval, intervalForEntry(ui.updateFreq->currentIndex()), false);
    return true;
}

void Preferences::on_buttonBox_clicked(QAbstractButton* button)
{
    const QDialogButtonBox::StandardButton which = ui.buttonBox->standardButton(button);
    switch (which) {
    case QDialogButtonBox::Ok:
        // A refused folder keeps the dialog open with the field selected for correction.
        if (storeSettings())
            accept();
        break;
    case QDialogButtonBox::Apply:
        if (storeSettings())
            ui.buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
        break;
    case QDialogButtonBox::Cancel:
        reject();
        break;
    default:
        break;
    }
}

void Preferences::on_browse_clicked()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Select one folder"), storedTemporaryDir(),
                                                             QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        ui.lineEdit->setText(QDir::toNativeSeparators(chosen));
}

void Preferences::on_open_clicked()
{
    // A relative text is resolved against the working directory here, whereas storeSettings()
    // would refuse it.
    const QString folder = QDir(ui.lineEdit->text()).absolutePath();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    const QString message = tr("Failed to open folder \"%1\".").arg(QDir::toNativeSeparators(folder));
    if (!QFileInfo(folder).isDir() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        OzMessageBox::alert(message, QString(), nullptr, true);
}

void Preferences::on_lineEdit_editingFinished()
{
    const QString text = ui.lineEdit->text();
    if (text.isEmpty())
        return;
    QFileInfo info(text);
    bool present = info.isDir();
    // One new level only, and only where the text names its place: a relative text creates nothing.
    if (!present && info.isAbsolute() && info.dir().exists())
        present = QDir().mkdir(text);
    if (present)
        ui.lineEdit->setText(QDir::toNativeSeparators(text));
}

// Changes the form only. The values match the constructor's fallbacks, with daily standing for the
// interval 1.
void Preferences::on_resetToDefault_clicked()
{
    ui.lineEdit->setText(appTempFolder());
    ui.deleteTemp->setChecked(true);
    ui.checkUpdate->setChecked(true);
    ui.updateFreq->setCurrentIndex(kEveryDay);
}
