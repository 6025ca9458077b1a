#pragma once

#include <QDoubleValidator>
#include <QIntValidator>

#include "ozdialog.h"
#include "ui_customizebitratedialog.h"

class QAbstractButton;

enum CUSTOMIZE_DIALOG_TYPE { CUSTOMIZE_VIDEO_BITRATE = 0, CUSTOMIZE_AUDIO_BITRATE = 1 };

// A video bit rate in Mbit/s: a value outside the range cannot be typed at all, not even as a
// start. Numbers are read in the C locale, as the settings parse them.
class KVDoubleValidator : public QDoubleValidator
{
    Q_OBJECT

public:
    explicit KVDoubleValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};

// An audio bit rate in kbit/s: no leading zero.
class KVIntValidator : public QIntValidator
{
    Q_OBJECT

public:
    explicit KVIntValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};

// Asks for a bit rate of the user's own. OK hands the typed text on, Cancel an empty text.
class CustomizeBitRateDialog : public OzDialog
{
    Q_OBJECT

public:
    CustomizeBitRateDialog(QWidget* parent, CUSTOMIZE_DIALOG_TYPE type);

public slots:
    void accept() override;
    void reject() override;
    void retranslate() override;

signals:
    void customizedVideoBitRate(QString bitRate);
    void customizedAudioBitRate(QString bitRate);

private slots:
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    void showInvalidValue();
    void logUnknownType() const;

    CUSTOMIZE_DIALOG_TYPE m_type;
    Ui_CustomizeBitRateDialogClass ui;
};
