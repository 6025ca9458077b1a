#pragma once

#include <QString>
#include <QVariant>

#include "ozdialog.h"
#include "ui_dvdsetting.h"

class AVWriterManager;
class DVDGenerateProgressDialog;
class QTimer;

// The "DVD Settings" dialog: destination, volume label, speed, copies, the video and audio
// settings of the output, and the size estimate shown against the disc. The main window keeps one
// for its whole life, writes the slideshow length into videoDuration after every change and reads
// dvdSize after each updateDVDSize().
class DVDSetting : public OzDialog
{
    Q_OBJECT

public:
    // Neither the encoding driver nor the progress dialog is owned; both outlive the dialog.
    DVDSetting(AVWriterManager* writer, DVDGenerateProgressDialog* progress, QWidget* parent,
               Qt::WindowFlags flags);
    ~DVDSetting() override;

    // Gives the setting lists their item data, selects the defaults and enables the lists.
    void initComboBoxItemData();
    // Recomputes dvdSize from videoDuration and the current choices and shows it on the bar.
    void updateDVDSize();

    // The current choices as item-data texts: Mbit/s, "PAL"/"NTSC", kbit/s, channel count.
    QString quality() const { return m_quality.toString(); }
    QString tvStandard() const { return m_tvStandard.toString(); }
    QString audioRate() const { return m_audioRate.toString(); }
    QString channels() const { return m_channels.toString(); }

    quint64 dvdSize = 0;        // last estimate in bytes
    double videoDuration = 0.0; // slideshow length in seconds, written by the main window

public slots:
    void retranslate() override;

    void onVideoQuality(const QString& text);
    void onTvMode(const QString& text);
    void onAudioRate(const QString& text);
    void onAudioChannel(const QString& text);

signals:
    // Emitted at the start of each encoding, before the stream writers are made: the TV standard,
    // the audio bit rate in kbit/s and the channel count, all as item-data texts.
    void dvdParamChanged(QString tvMode, QString sampleRate, QString channels);

private:
    // The driver's end of encoding. Not a slot, so the form's connection by name skips it.
    void on_compileEnd();
    void timeEvent();

    Ui_DVDSettingDlg ui;
    AVWriterManager* m_writerManager;
    DVDGenerateProgressDialog* m_progressDialog;
    QTimer* m_stepTimer;
    QVariant m_quality;
    QVariant m_tvStandard;
    QVariant m_audioRate;
    QVariant m_channels;
    // 0 encoding under way, 1 encoding finished; the step timer takes the step that is due.
    int m_workState = 0;
    bool m_stepHandled = true;
};
