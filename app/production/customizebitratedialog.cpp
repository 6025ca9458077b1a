/*
 * Checks a bit rate typed by hand and hands it on as text through one of two signals, chosen by
 * the type given at construction. That type selects the validator, which filters typing, and later
 * the signal that carries the result. The validators let an unfinished entry stand, so accept()
 * tests the text again and keeps the dialog open when it is unusable. Confirming and cancelling
 * both emit before the base class closes the dialog, so the receiver has its answer first.
 */
#include "customizebitratedialog.h"

#include <QLocale>
#include <QPushButton>
#include <QToolTip>

#include "ozwidgethelper.h"
#include "writelog.h"

namespace {

constexpr double kVideoBottom = 2.0;
constexpr double kVideoTop = 9.0;
constexpr int kVideoDecimals = 3;
constexpr int kAudioBottom = 128;
constexpr int kAudioTop = 448;
// Slack for the last decimal of a typed value.
constexpr double kRangeSlack = 0.0000001;

// Sets the colour for the active, inactive and disabled groups alike, so the text stays red when
// the window loses focus.
void paintRed(QWidget* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, Qt::red);
    label->setPalette(palette);
}

} // namespace

KVDoubleValidator::KVDoubleValidator(QObject* parent)
    : QDoubleValidator(parent)
{
    setLocale(QLocale::c());
    // Standard notation refuses exponents such as 2e0.
    setNotation(QDoubleValidator::StandardNotation);
}

QValidator::State KVDoubleValidator::validate(QString& input, int& pos) const
{
    // The base class calls a number outside the range Intermediate in many cases, which would let
    // it stay in the field. An empty field passes as Intermediate so that it can be cleared.
    const State state = QDoubleValidator::validate(input, pos);
    if (state != Intermediate || input.isEmpty())
        return state;
    const double value = QLocale::c().toDouble(input);
    // With the range 2 to 9, typing 1 gives 2 - 1 = 1, more than the slack, and is refused. Text
    // that does not convert yet reads as 0 and is refused the same way.
    if (value - top() > kRangeSlack || bottom() - value > kRangeSlack)
        return Invalid;
    return Intermediate;
}

KVIntValidator::KVIntValidator(QObject* parent)
    : QIntValidator(parent)
{
    setLocale(QLocale::c());
}

QValidator::State KVIntValidator::validate(QString& input, int& pos) const
{
    const State state = QIntValidator::validate(input, pos);
    if (state != Intermediate || input.isEmpty())
        return state;
    // 1 and 12 stay, since 128 can still follow; a lone 0 is refused.
    return input.startsWith(QLatin1Char('0')) ? Invalid : Intermediate;
}

CustomizeBitRateDialog::CustomizeBitRateDialog(QWidget* parent, CUSTOMIZE_DIALOG_TYPE type)
    : OzDialog(parent, Qt::WindowFlags())
    , m_type(type)
{
    ui.setupUi(this);
    widgetHelper()->setAllWindowTitle(tr("Customize Bitrate"));
    setSizingEnabled(true);

    switch (m_type) {
    case CUSTOMIZE_VIDEO_BITRATE: {
        auto* validator = new KVDoubleValidator(this);
        validator->setRange(kVideoBottom, kVideoTop, kVideoDecimals);
        ui.lineEditBitRate->setValidator(validator);
        ui.labelUnit->setText(QStringLiteral("Mbps"));
        ui.labelRange->setText(QStringLiteral("2 - 9"));
        break;
    }
    case CUSTOMIZE_AUDIO_BITRATE: {
        auto* validator = new KVIntValidator(this);
        validator->setRange(kAudioBottom, kAudioTop);
        ui.lineEditBitRate->setValidator(validator);
        ui.labelUnit->setText(QStringLiteral("kbit/s"));
        ui.labelRange->setText(QStringLiteral("128 - 448"));
        break;
    }
    default:
        // Without a known type the field gets no validator and the range labels keep their colour.
        logUnknownType();
        return;
    }
    paintRed(ui.labelPreRange);
    paintRed(ui.labelRange);
}

void CustomizeBitRateDialog::logUnknownType() const
{
    WriteLogHeader("customizedbitratedialog", __LINE__);
    WriteLog("%s", "");
}

void CustomizeBitRateDialog::showInvalidValue()
{
    QToolTip::showText(ui.lineEditBitRate->mapToGlobal(QPoint(0, 0)), tr("Please input a valid value"),
                       ui.lineEditBitRate);
}

void CustomizeBitRateDialog::accept()
{
    const QString text = ui.lineEditBitRate->text();
    if (text.isEmpty()) {
        showInvalidValue();
        return;
    }
    switch (m_type) {
    case CUSTOMIZE_VIDEO_BITRATE:
        emit customizedVideoBitRate(text);
        break;
    case CUSTOMIZE_AUDIO_BITRATE: {
        const auto* validator = static_cast<const QIntValidator*>(ui.lineEditBitRate->validator());
        bool ok = false;
        const int value = QLocale::c().toInt(text, &ok);
        // An unfinished entry such as 12 passes the validator while typing, so the range is tested
        // here before the text goes out.
        if (!ok || value < validator->bottom() || value > validator->top()) {
            showInvalidValue();
            return;
        }
        emit customizedAudioBitRate(text);
        break;
    }
    default:
        logUnknownType();
        break;
    }
    OzDialog::accept();
}

void CustomizeBitRateDialog::reject()
{
    // The empty text lets the receiver tell a cancel from a rate and put its list back to the rate
    // in use.
    switch (m_type) {
    case CUSTOMIZE_VIDEO_BITRATE:
        emit customizedVideoBitRate(QString());
        break;
    case CUSTOMIZE_AUDIO_BITRATE:
        emit customizedAudioBitRate(QString());
        break;
    default:
        logUnknownType();
        break;
    }
    OzDialog::reject();
}

void CustomizeBitRateDialog::on_buttonBox_clicked(QAbstractButton* button)
{
    if (ui.buttonBox->standardButton(button) == QDialogButtonBox::Ok)
        accept();
    else
        reject();
}

void CustomizeBitRateDialog::retranslate()
{
    ui.retranslateUi(this);
    OzDialog::retranslate();
    widgetHelper()->setAllWindowTitle(tr("Customize Bitrate"));
}
