#pragma once

#include <QString>

#include "ozdialog.h"

class QTextEdit;

// What the media information window shows.
enum fileType {
    fileAudio = 0,
    filePhoto = 1,
    fileNone = 2,  // any other value as well: an empty window
};

// A small modeless window with the properties of the selected photo or audio clip as a two-column
// table. It takes no input; the text can be selected.
class MediaInfoWidget : public OzDialog
{
    Q_OBJECT

public:
    static constexpr int kTextCount = 17;

    explicit MediaInfoWidget(QWidget* parent);
    ~MediaInfoWidget() override;

    // Texts 0 to 13 are kept for a photo, 0 to 2 and 14 to 16 for an audio clip; every other text
    // is emptied. Call setHtml() to show them.
    void setFileInfo(fileType type, const QString& text0, const QString& text1, const QString& text2,
                     const QString& text3, const QString& text4, const QString& text5, const QString& text6,
                     const QString& text7, const QString& text8, const QString& text9, const QString& text10,
                     const QString& text11, const QString& text12, const QString& text13,
                     const QString& text14, const QString& text15, const QString& text16);
    void setHtml();

    void retranslate() override;

    QTextEdit* textView() const { return m_view; }

private:
    QTextEdit* m_view;
    fileType m_type = fileNone;
    QString m_texts[kTextCount];
};
