/*
 * Shows the state of a DVD run and decides when its window may close or the run be aborted.
 * initStepInfo() lays out the step rows for a target, then the status calls to setDlgStatus() move
 * the icons along and record the running step. That recorded step drives the rest: it picks the
 * row a failure marks red, and tells the close handling whether to close, to ask about an abort or
 * to refuse. Aborting and cleaning up are left to the receivers of the signals, which report the
 * outcome back through setDlgStatus().
 */
#include "dvdgenerateprogressdialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>

#include "oz.h"
#include "ozmessagebox.h"
#include "ozpref.h"
#include "ozskinitemmodel.h"
#include "ozwidgethelper.h"

namespace {

// Must agree with the label arrays below and with the size of m_movies.
constexpr int kRowCount = 6;
// Longer titles are a failure's reason rather than a heading.
constexpr int kLongestLargeTitle = 80;
// Indexed by stepState, so the order must match that enum. StepNone has no entry here and must not
// reach the lookup.
const char* const kStepIcons[] = {"idle.gif", "work.gif", "success.gif", "fail.gif"};

QString GetCurrSkinDirWithSeprator()
{
    // The result ends in a slash so that an icon's file name can be appended directly.
    QString folder = OzSkinItemModel::currentAppSkinUrl().trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

bool isEndState(generateWorkingState state)
{
    return state == WorkStateSucceeded || state == WorkStateFailed;
}

bool isDiscCheckState(generateWorkingState state)
{
    return state == WorkStateCheckingDisc || state == WorkStateErasing;
}

QString twoDigits(qint64 value)
{
    // Two is the least width: 5 gives 05, while 123 hours stay 123.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

DVDGenerateProgressDialog::DVDGenerateProgressDialog(QWidget* parent, Qt::WindowFlags flags)
    : OzDialog(parent, flags)
{
    ui.setupUi(this);
    ui.pgbCurrentTask->setRange(0, 100);
    ui.pgbCurrentTask->setValue(0);
    ui.btnBurnNext->setEnabled(false);
    ui.btnBurnNext->hide();
    ui.minimizeToTaskbar->show();
    ui.btnFinish->setEnabled(true);
    // Return closes the dialog (or aborts, with a question); another burn is never started by
    // a key meant for the end of the last one.
    ui.btnBurnNext->setAutoDefault(false);
    ui.minimizeToTaskbar->setAutoDefault(false);
    ui.btnFinish->setDefault(true);
    // A failure's reason can be long; the dialog keeps its width.
    ui.lblLargeTitle->setWordWrap(true);
    // Kept before a long title can change the label's font, so that the next short title gets the
    // large one back.
    m_titleFont = ui.lblLargeTitle->font();

    m_elapsedTimer.setInterval(1000);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &DVDGenerateProgressDialog::showElapsedTime);
    connect(ui.pgbCurrentTask, &QProgressBar::valueChanged, this, &DVDGenerateProgressDialog::on_setProcessCurVal);
    // Called directly, because the bar got its 0 before the connection was made and sends no
    // signal for an unchanged value.
    on_setProcessCurVal(0);

    widgetHelper()->setAllWindowTitle(OzPref::instance()->product_name());
    widgetHelper()->enableRestoreFrameGeometry(false, false, false);
    setFixedWidth(500);
    // The action after a run comes from the stored preference; this list stays hidden.
    ui.label->hide();
    ui.postTaskActions->hide();
}

DVDGenerateProgressDialog::~DVDGenerateProgressDialog() = default;

// Rows count from 1 while the arrays count from 0. The number is not checked here, so callers must
// keep it within 1 to 6.
QLabel* DVDGenerateProgressDialog::iconLabel(int n) const
{
    QLabel* const labels[kRowCount] = {ui.labelimgstep01, ui.labelimgstep02, ui.labelimgstep03,
                                       ui.labelimgstep04, ui.labelimgstep05, ui.labelimgstep06};
    return labels[n - 1];
}

QLabel* DVDGenerateProgressDialog::textLabel(int n) const
{
    QLabel* const labels[kRowCount] = {ui.labelinfostep01, ui.labelinfostep02, ui.labelinfostep03,
                                       ui.labelinfostep04, ui.labelinfostep05, ui.labelinfostep06};
    return labels[n - 1];
}

// Empty texts leave what is shown as it is, but the button flags apply at every call.
// WorkStateTextOnly changes neither the rows nor the recorded step, so a later failure still marks
// the step that was running.
void DVDGenerateProgressDialog::setDlgStatus(QString ltitle, generateWorkingState totalstep, QString curlbl,
                                             QString nextbtnlbl, bool bbtnnext, QString finishbtnlbl,
                                             bool bbtnfinish)
{
    if (!ltitle.isEmpty()) {
        // A quoted name in the title (a drive, a file) is left out of the large title.
        const int quote = ltitle.indexOf(QLatin1Char('"'));
        // A quote at the very start does not cut the title, which would leave it empty.
        const QString shown = quote > 0 ? ltitle.left(quote) : ltitle;
        // Measured after the cut: 80 characters still get the large font, 81 the dialog's own.
        ui.lblLargeTitle->setFont(shown.size() > kLongestLargeTitle ? font() : m_titleFont);
        ui.lblLargeTitle->setText(Oz::wrappableAtSeparators(shown));
        adjustSizeV2();
    }
    if (!curlbl.isEmpty())
        ui.lblCurrentTask->setText(curlbl);
    if (!nextbtnlbl.isEmpty())
        ui.btnBurnNext->setText(nextbtnlbl);
    ui.btnBurnNext->setEnabled(bbtnnext);
    ui.btnBurnNext->setVisible(bbtnnext);
    // A shown Burn Next must not take the focus from the button that closes.
    if (bbtnnext)
        ui.btnFinish->setFocus();
    ui.minimizeToTaskbar->setVisible(!bbtnnext);
    if (!finishbtnlbl.isEmpty())
        ui.btnFinish->setText(finishbtnlbl);
    ui.btnFinish->setEnabled(bbtnfinish);

    switch (totalstep) {
    case WorkStateTextOnly:
        break;
    case WorkStateCreatingTitle:
        m_lastWorkState = totalstep;
        setStepState(1, StepWork);
        break;
    case WorkStateCreatingMenu:
        m_lastWorkState = totalstep;
        // The menu's own row is 2 and is not shifted; row(2) would give 3 in a run with a menu,
        // which is the DVD step.
        setStepState(2, StepWork);
        break;
    case WorkStateCreatingDVD:
        m_lastWorkState = totalstep;
        setStepState(row(2), StepWork);
        break;
    case WorkStateBurning:
        m_lastWorkState = totalstep;
        setStepState(row(4), StepWork);
        break;
    case WorkStateCheckingDisc:
    case WorkStateErasing:
    case WorkStateCreatingFolder:
    case WorkStateCreatingISO:
        m_lastWorkState = totalstep;
        // These states share the third plain row, whose text depends on the target. With a menu
        // row(3) is 4.
        setStepState(row(3), StepWork);
        break;
    case WorkStateSucceeded:
        m_lastWorkState = totalstep;
        // The last row of the run: a writer has one step more than a folder or an image. With a
        // menu a writer's row(4) is 5, and the rows before it are marked as done too.
        setStepState(m_targetKind == DATA_SBURNER ? row(4) : row(3), StepSuccess);
        hideAfterRunControls(bbtnnext);
        break;
    case WorkStateFailed:
        // The failed state is not recorded before this call, which needs the previous state to
        // find the row; it records the failure itself.
        updateFailState();
        hideAfterRunControls(bbtnnext);
        break;
    default:
        break;
    }
}

void DVDGenerateProgressDialog::hideAfterRunControls(bool nextButtonShown)
{
    // While one more disc is on offer nothing is hidden here. Otherwise this must follow the lines
    // of setDlgStatus() that show the minimize button.
    if (nextButtonShown)
        return;
    ui.postTaskActions->hide();
    ui.label->hide();
    ui.minimizeToTaskbar->hide();
}

void DVDGenerateProgressDialog::updateFailState()
{
    int failed = 0;
    switch (m_lastWorkState) {
    case WorkStateCreatingTitle:
        failed = 1;
        break;
    case WorkStateCreatingMenu:
        failed = 2;
        break;
    case WorkStateCreatingDVD:
        failed = row(2);
        break;
    case WorkStateBurning:
        failed = row(4);
        break;
    case WorkStateCheckingDisc:
    case WorkStateErasing:
    case WorkStateCreatingFolder:
    case WorkStateCreatingISO:
        failed = row(3);
        break;
    default:
        break;
    }
    // A failure before the first step, or a second one in a row, finds no running step and marks
    // no row.
    if (failed > 0) {
        setStepStateFlag(iconLabel(failed), m_movies[failed - 1], StepFail);
        setLabelStyleSheet(textLabel(failed), ColorRed);
    }
    m_lastWorkState = WorkStateFailed;
    setDispByResult(false);
}

void DVDGenerateProgressDialog::setStepState(int n, stepState state)
{
    if (n < 1 || n > kRowCount)
        return;
    // Earlier rows are set again at each step, so a step that reported nothing still ends up
    // marked: n = 3 marks rows 1 and 2 as succeeded.
    for (int i = 1; i < n; ++i)
        setStepStateFlag(iconLabel(i), m_movies[i - 1], StepSuccess);
    setStepStateFlag(iconLabel(n), m_movies[n - 1], state);
}

void DVDGenerateProgressDialog::setStepStateFlag(QLabel* label, QMovie& movie, stepState state)
{
    // The row's movie is reused for its next icon, so it stops before its file changes. The folder
    // of the icons must have been set by initStepInfo() first.
    movie.stop();
    if (state == StepNone) {
        label->clear();
        return;
    }
    movie.setFileName(m_skinDir + QLatin1String(kStepIcons[state]));
    label->setMovie(&movie);
    movie.start();
}

void DVDGenerateProgressDialog::setLabelStyleSheet(QLabel* label, colorState color)
{
    label->setStyleSheet(color == ColorRed ? QStringLiteral("QLabel {color:rgb(255,0,0);}")
                                           : QStringLiteral("QLabel {color:rgb(0,0,0);}"));
}

void DVDGenerateProgressDialog::setProcess(int percent)
{
    ui.pgbCurrentTask->setValue(percent);
}

void DVDGenerateProgressDialog::setProcess(int itotal, int)
{
    ui.pgbCurrentTask->setValue(itotal);
}

void DVDGenerateProgressDialog::setCanAbort(bool flag)
{
    m_canAbort = flag;
}

void DVDGenerateProgressDialog::setIsAbort(bool flag)
{
    m_aborted = flag;
}

void DVDGenerateProgressDialog::setLastWorkState(generateWorkingState state)
{
    m_lastWorkState = state;
}

// Prepares the rows for a new run. The recorded work state and the abort flags are not reset here;
// the caller sets those itself.
void DVDGenerateProgressDialog::initStepInfo(const QString& targetKind, bool withMenu)
{
    m_targetKind = targetKind;
    m_withMenu = withMenu;
    m_skinDir = GetCurrSkinDirWithSeprator();
    // Clears all six rows first, since the run before may have used more of them than this one and
    // may have left a red text.
    for (int n = 1; n <= kRowCount; ++n) {
        setStepStateFlag(iconLabel(n), m_movies[n - 1], StepNone);
        textLabel(n)->clear();
        setLabelStyleSheet(textLabel(n), ColorBlack);
    }

    QStringList rows;
    if (targetKind == DATA_SFOLDER)
        rows = {tr("Creating title"), tr("Creating DVD"), tr("Creating DVD Folder")};
    else if (targetKind == DATA_SISO)
        rows = {tr("Creating title"), tr("Creating DVD"), tr("Creating ISO")};
    else if (targetKind == DATA_SBURNER)
        rows = {tr("Creating title"), tr("Creating DVD"), tr("Checking disc"), tr("Burning disc")};
    // Goes in as the second row, which is the shift that row() allows for. An unknown target has
    // no rows and gets no menu row either.
    if (withMenu && !rows.isEmpty())
        rows.insert(1, tr("Creating menu"));
    for (int n = 1; n <= rows.size(); ++n) {
        textLabel(n)->setText(rows.at(n - 1));
        setStepStateFlag(iconLabel(n), m_movies[n - 1], StepIdle);
    }
    // A failed run hid the progress controls; this brings them back.
    setDispByResult(true);
}

void DVDGenerateProgressDialog::timeStart()
{
    m_startTime = QDateTime::currentDateTime();
    m_elapsedTimer.start(1000);
}

void DVDGenerateProgressDialog::timeStop()
{
    m_elapsedTimer.stop();
}

void DVDGenerateProgressDialog::doBurnNext()
{
    if (m_targetKind != DATA_SBURNER)
        return;
    m_canAbort = true;
    setDlgStatus(tr("Creating DVD..."), WorkStateTextOnly, QString(), QString(), false, tr("Abort"), true);
    timeStart();
    // The title and DVD rows keep their success icons, as the same DVD folder is burned again.
    for (const int n : {row(3), row(4)})
        setStepStateFlag(iconLabel(n), m_movies[n - 1], StepIdle);
    // Comes last, because the receiver starts the burn from here and its status calls must not be
    // overwritten by the idle icons.
    emit btnburnnextclicked(true, QString());
}

void DVDGenerateProgressDialog::on_btnBurnNext_clicked()
{
    doBurnNext();
}

void DVDGenerateProgressDialog::closeByUser()
{
    // Disabled while the abort question may be open, so a second click cannot ask it again.
    ui.btnFinish->setEnabled(false);
    QCloseEvent event;
    closeEvent(&event);
    // Follows the flag as the abort handling left it: a stopped encoding can be closed at once,
    // while a burn that is still stopping keeps the button disabled.
    ui.btnFinish->setEnabled(m_canAbort);
}

void DVDGenerateProgressDialog::on_btnFinish_clicked()
{
    closeByUser();
}

void DVDGenerateProgressDialog::keyPressEvent(QKeyEvent* event)
{
    // Taken before the base class, since QDialog answers Escape with reject(), which would go
    // round the abort question.
    if (event->key() == Qt::Key_Escape) {
        closeByUser();
        return;
    }
    OzDialog::keyPressEvent(event);
}

void DVDGenerateProgressDialog::closeEvent(QCloseEvent* event)
{
    if (isEndState(m_lastWorkState)) {
        m_elapsedTimer.stop();
        emit cleantempfolder();
        OzDialog::closeEvent(event);
        return;
    }
    // From here on the window stays open, even after a Yes: the run first has to report its end,
    // and the next close then takes the branch above.
    event->ignore();
    // A disc check, an erase and a disc being finalised cannot be stopped part way.
    if (isDiscCheckState(m_lastWorkState) || !m_canAbort)
        return;
    const QMessageBox::StandardButton answer = OzMessageBox::question(
        tr("Abort or not?"), QString(), QMessageBox::Yes | QMessageBox::No, this, QMessageBox::No);
    // The run may have moved on while the question was open.
    if (answer != QMessageBox::Yes || isDiscCheckState(m_lastWorkState) || isEndState(m_lastWorkState)
        || !m_canAbort)
        return;
    m_aborted = true;
    m_elapsedTimer.stop();
    // The abort goes out before the clean-up: its receiver stops the step and marks the run as
    // failed, and the clean-up relies on both.
    emit generateAbort();
    emit cleantempfolder();
}

void DVDGenerateProgressDialog::on_minimizeToTaskbar_clicked()
{
    showMinimized();
    // The main window goes down with the dialog, which would otherwise leave it on the screen.
    if (QWidget* frame = parentWidget())
        frame->window()->showMinimized();
}

void DVDGenerateProgressDialog::on_postTaskActions_currentIndexChanged(int index)
{
    emit postTaskActionsIndexChanged(index);
}

void DVDGenerateProgressDialog::on_setProcessCurVal(int value)
{
    // Only %1 is replaced; the last percent sign is printed as it stands.
    ui.processCurVal->setText(QStringLiteral("%1%").arg(qBound(0, value, 100)));
}

void DVDGenerateProgressDialog::showElapsedTime()
{
    // A system clock set back during the run would give a negative time, which shows as 0. As an
    // example, 3725 seconds give 3725 / 3600 = 1, 125 / 60 = 2 and a rest of 5, shown as 01:02:05.
    const qint64 seconds = qMax<qint64>(0, m_startTime.secsTo(QDateTime::currentDateTime()));
    ui.lblElapsedTime->setText(tr("Elapsed Time: %1:%2:%3")
                                   .arg(twoDigits(seconds / 3600), twoDigits(seconds % 3600 / 60),
                                        twoDigits(seconds % 60)));
}

void DVDGenerateProgressDialog::setDispByResult(bool shown)
{
    ui.lblCurrentTask->setVisible(shown);
    ui.pgbCurrentTask->setVisible(shown);
    ui.processCurVal->setVisible(shown);
}

void DVDGenerateProgressDialog::on_creatingTitleStatus(int, int index)
{
    // Writes over the first row's heading until initStepInfo() sets the plain one for the next
    // run.
    ui.labelinfostep01->setText(tr("Creating title (No.%1)...").arg(index));
}

void DVDGenerateProgressDialog::retranslate()
{
    ui.retranslateUi(this);
    OzDialog::retranslate();
    ui.labeldvdimg->clear();
    widgetHelper()->setAllWindowTitle(OzPref::instance()->product_name());
}
