/*
 * Lets the user choose where a burn goes: a writer, a DVD folder or an .iso file. The list is
 * rebuilt from the known writers followed by two fixed rows, and a change of row runs a handler
 * that either takes the new target or puts the old one back. Type and value of the target are kept
 * apart from the current row, because a chosen path is shown as custom text at index -1. Signals
 * are blocked while rows are changed in code and must be released before the disc type, speed list
 * and speed status are emitted.
 */
#include "ozmburner.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "descriptor.h"
#include "fileutils.h"
#include "ozmessagebox.h"
#include "ozpref.h"

namespace {

OzTargetComboBox::FolderPicker s_folderPicker;
OzTargetComboBox::SaveFilePicker s_saveFilePicker;

QString pickFolder(QWidget* parent, const QString& caption, const QString& start)
{
    // A picker set through setPickers() replaces the Qt dialog for every box, since the pickers
    // are shared at file scope; an empty result means the user cancelled.
    if (s_folderPicker)
        return s_folderPicker(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString pickSaveFile(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter)
{
    if (s_saveFilePicker)
        return s_saveFilePicker(parent, caption, suggested, filter);
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

QString withTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

bool hasIsoSuffix(const QString& path)
{
    // Five characters are the minimum so that a bare ".iso" does not count: "a.ISO" passes, ".iso"
    // does not.
    return path.size() >= 5 && path.right(4).compare(QLatin1String(".iso"), Qt::CaseInsensitive) == 0;
}

// A recordable dual-layer DVD holds between 7.9 and 8.0 GiB.
bool isDualLayer(quint64 capacity)
{
    const quint64 gib = quint64(1) << 30;
    // Comparing ten times the capacity keeps the 7.9 limit in whole numbers. 8,500,000,000 bytes
    // give 85,000,000,000, which lies between 84,825,604,096 and 85,899,345,920, so the disc is
    // dual layer; exactly 8 GiB hits the upper limit and is not.
    const quint64 tenfold = capacity * 10;
    return tenfold >= 79 * gib && tenfold < 80 * gib;
}

} // namespace

void OzTargetComboBox::setPickers(FolderPicker folderPicker, SaveFilePicker saveFilePicker)
{
    s_folderPicker = std::move(folderPicker);
    s_saveFilePicker = std::move(saveFilePicker);
}

OzTargetComboBox::OzTargetComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    // Stays disabled until on_updateDevice() has filled the list.
    setEnabled(false);
    connect(this, &QComboBox::currentIndexChanged, this, &OzTargetComboBox::on_targetCurrentIndexChanged);
}

QString OzTargetComboBox::getVolumeName() const
{
    const QString name = m_volumeName.trimmed();
    return name.isEmpty() ? VOLUMENAME_DFT : name;
}

void OzTargetComboBox::updateDisp()
{
    // Devices come first, because the disc query asks about the writer that on_updateDevice()
    // settles on.
    on_updateDevice();
    on_updateDiscs();
}

void OzTargetComboBox::showCustomizedText(const QString& text, int index)
{
    m_customText = text;
    m_customIndex = index;
    setCurrentIndex(index);
}

// For a folder or image this gives the type marker, not the path; for a writer it gives the name
// used as key in the device queries. Empty means nothing is chosen.
QString OzTargetComboBox::getCurrentBurnerDst() const
{
    if (m_targetType == DATA_SFOLDER || m_targetType == DATA_SISO)
        return m_targetType;
    if (m_targetType == DATA_SBURNER)
        return m_targetValue;
    return QString();
}

void OzTargetComboBox::showPathTarget(const QString& path)
{
    showCustomizedText(QDir::toNativeSeparators(path), -1);
}

void OzTargetComboBox::on_updateDevice()
{
    // clear() and addItem() move the current index, which would otherwise run the selection
    // handler on a half-built list.
    blockSignals(true);
    const QString previous = getCurrentBurnerDst();

    clear();
    int writers = 0;
    int defaultWriter = -1;
    for (const BSBurnerInfo& writer : DVDBurner::Instance()->GetBurnerInfos()) {
        if (writer.iWriteType == 0)
            continue;
        addItem(writer.strName, DATA_SBURNER);
        // `writers` is both the count so far and the row of the writer just added, as skipped
        // devices get no row. The first writer with BD support becomes the default, or row 0 if
        // none has it.
        if (defaultWriter < 0 && OzBurnerInfo::SupportBD(writer.iWriteType))
            defaultWriter = writers;
        ++writers;
    }
    if (defaultWriter < 0)
        defaultWriter = 0;
    addItem(tr("Save as DVD Folder"), DATA_SFOLDER);
    addItem(tr("Save as Image (.iso)"), DATA_SISO);

    QString kind;
    QString value = m_targetValue;
    const QString nothingChosen = tr("Please select the destination.");
    if (previous == DATA_SFOLDER || previous == DATA_SISO) {
        // A path target survives the rebuild without its picker opening again, since signals are
        // still blocked here.
        showPathTarget(value);
        kind = previous;
    } else {
        // From here a changed row reaches the selection handler. Row 0 is already current after
        // the first addItem(), so choosing it sends no change; the target fields are therefore
        // also set below.
        blockSignals(false);
        int chosen = -1;
        if (!previous.isEmpty()) {
            for (int i = 0; i < writers && chosen < 0; ++i) {
                if (withForwardSlashes(itemText(i)).compare(previous, Qt::CaseInsensitive) == 0)
                    chosen = i;
            }
        }
        // The earlier writer is gone or there was none, so the default takes over. With no writers
        // at all, the target ends up empty and the prompt is shown.
        if (chosen < 0 && writers > 0) {
            chosen = defaultWriter;
            value = itemText(chosen);
        }
        if (chosen >= 0) {
            setCurrentIndex(chosen);
            kind = DATA_SBURNER;
        } else {
            showCustomizedText(nothingChosen, -1);
            value.clear();
        }
    }
    blockSignals(false);
    m_targetType = kind;
    m_targetValue = value;
    m_lastIndex = currentIndex();
    setEnabled(true);
    updateSpeedList();
    emit setSpeedStatus(m_targetType == DATA_SBURNER);
}

void OzTargetComboBox::on_updateDiscs()
{
    const QString key = getCurrentBurnerDst().trimmed();
    if (key.isEmpty() || key == DATA_SFOLDER || key == DATA_SISO)
        return;
    const std::optional<BSDiscInfo> disc = DVDBurner::Instance()->GetDiscInfo(key);
    // No disc, a disc that is not writable or any other capacity is reported as D5.
    const bool dualLayer = disc && disc->bWritable && isDualLayer(disc->llCapacity);
    emit setDiscType(dualLayer ? QStringLiteral("D9") : QStringLiteral("D5"));
}

void OzTargetComboBox::updateSpeedList()
{
    const QString key = getCurrentBurnerDst();
    if (key.isEmpty() || key == DATA_SFOLDER || key == DATA_SISO)
        return;
    DVDBurner* burner = DVDBurner::Instance();
    if (std::optional<BSBurnerInfo> writer = burner->GetBurnerInfo(key)) {
        const std::optional<BSDiscInfo> disc = burner->GetDiscInfo(key);
        // Without a disc the speeds are worked out for disc type 0. If the writer is not found,
        // the list from the last successful query is sent again.
        m_speedTexts = OzBurnerInfo::GetShowSpeedList(writer->iWriteType, writer->vecSpeeds,
                                                      disc ? disc->iDiscType : 0);
    }
    emit updateSpeedList(m_speedTexts);
}

void OzTargetComboBox::on_targetCurrentIndexChanged(int index)
{
    // Putting a row back or showing a path changes the index again, and the block keeps that from
    // re-entering this handler.
    blockSignals(true);
    const QString kind = itemData(index, Qt::UserRole).toString();
    bool accepted = true;
    if (kind == DATA_SFOLDER) {
        accepted = refreshDataFolderTarget(index);
    } else if (kind == DATA_SISO) {
        accepted = refreshIsoTarget(index);
    } else if (kind == DATA_SBURNER) {
        m_targetValue = itemText(index);
        m_targetType = DATA_SBURNER;
    }
    if (accepted) {
        m_lastIndex = index;
        if (m_targetType == DATA_SBURNER) {
            // Both calls below report through signals of this box, which would be lost while it is
            // blocked.
            blockSignals(false);
            on_updateDiscs();
            updateSpeedList();
        }
    } else if (m_lastIndex < count() - 2) {
        // The last two rows are the folder and image entries. With two writers count() is 4, so a
        // last index of 0 or 1 is a writer row to return to, and -1 brings back the custom text. A
        // last index of 2 or 3 means a path was the target, so its text is shown again.
        setCurrentIndex(m_lastIndex);
    } else {
        showPathTarget(m_targetValue);
    }
    blockSignals(false);
    emit setSpeedStatus(m_targetType == DATA_SBURNER);
}

bool OzTargetComboBox::refreshDataFolderTarget(int)
{
    // The raw label is tested because getVolumeName() would hide a blank one behind the default.
    if (m_volumeName.trimmed().isEmpty()) {
        OzMessageBox::alert(tr("Input volume label"), QString(), this, true);
        return false;
    }
    QString start = m_lastFolder.trimmed();
    if (start.isEmpty() || !QFileInfo::exists(start))
        start = defaultSavePath();
    QString chosen = pickFolder(this, tr("Open DVD Folder..."), start);
    if (chosen.isEmpty())
        return false;
    if (!isFolderEmpty(chosen)) {
        // The disc goes into a subfolder named after the label: picking "D:\out" with the label
        // TRIP checks "D:/out/TRIP". An empty folder cannot contain it, so the check is skipped.
        const QString dvdFolder = withTrailingSlash(withForwardSlashes(chosen.trimmed())) + getVolumeName();
        // Looked at as Burn looks at it, so that what is refused there is refused here before any
        // question, and the question names the folder that was looked at.
        const Descriptors::HeldFolder there =
            Descriptors::holdFolder(QFile::encodeName(dvdFolder), Descriptors::MissingFolder::Stops);
        QString refusal = OzmBurner::whyDvdFolderRefused(there);
        if (refusal.isEmpty())
            refusal = OzmBurner::whyDvdFolderNotCleared(there);
        if (!refusal.isEmpty()) {
            OzmBurner::refuseFolderTarget(dvdFolder, refusal, this);
            return false;
        }
        // Only a subfolder that already exists needs the user's consent to be cleared.
        if (there.folder.isValid()) {
            const QString shown = QDir::toNativeSeparators(QFile::decodeName(there.path));
            const QMessageBox::StandardButton answer = OzMessageBox::question(
                tr("The folder %1 will be cleared. Do you want to continue?")
                    .arg(QLatin1Char('"') + shown + QLatin1Char('"')),
                QString(), QMessageBox::Yes | QMessageBox::No, this, QMessageBox::No, true);
            if (answer != QMessageBox::Yes)
                return false;
        }
    }
    chosen = withForwardSlashes(chosen);
    m_targetType = DATA_SFOLDER;
    // The target fields change only after every check has passed, so a refusal leaves the old
    // target intact. The value is the picked folder, without the label's subfolder.
    m_targetValue = chosen;
    m_lastFolder = chosen;
    showPathTarget(chosen);
    return true;
}

bool OzTargetComboBox::refreshIsoTarget(int)
{
    QString folder;
    if (m_lastIsoPath.trimmed().isEmpty()) {
        folder = defaultSavePath();
    } else {
        folder = GetDirWithSeprator(m_lastIsoPath);
        if (!QFileInfo(folder).isDir())
            folder = defaultSavePath();
    }
    // The folder must end in a separator, since the suggested file name is simply appended.
    QString path = pickSaveFile(this, tr("Save As"), folder + getVolumeName(), tr("DVD Image file (*.iso)"));
    if (path.isEmpty())
        return false;
    path = withForwardSlashes(path);
    if (!hasIsoSuffix(path))
        path += QLatin1String(".iso");
    // Tested after the suffix is added, so that the file checked is the one kept: "film.img"
    // becomes "film.img.iso". A path that does not exist yet is accepted without this test.
    if (QFileInfo::exists(path) && !isFileOpenableForWriting(path)) {
        // A read-only file system, say, is the folder's fault, not another program's.
        if (!OzmBurner::checkIsoFolderWritable(path, this))
            return false;
        OzMessageBox::alert(
            tr("'%1' is being used by another program, please close the program and try again.").arg(path),
            QString(), this, true);
        return false;
    }
    m_targetType = DATA_SISO;
    m_targetValue = path;
    m_lastIsoPath = path;
    showPathTarget(path);
    return true;
}

QString OzTargetComboBox::defaultSavePath()
{
    const OzPref* pref = OzPref::instance();
    QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/')
        + pref->company_root_key() + QLatin1Char('/') + pref->product_key();
    path = withTrailingSlash(withForwardSlashes(path));
    // Created on first use so that the pickers have a real folder to start in.
    if (!QFileInfo::exists(path))
        QDir().mkpath(path);
    return path;
}

void OzTargetComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // At index -1 the box has no text of its own, so the stored path or prompt is put into the
    // style option before the label is drawn.
    if (currentIndex() == m_customIndex && !m_customText.isEmpty())
        option.currentText = m_customText;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
