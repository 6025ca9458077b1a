/*
 * Turns the texts of one photo or audio clip into a two-column HTML table in a read-only text
 * view. setFileInfo() stores the type and the texts that belong to it; setHtml() picks the row
 * table for that type and builds the markup from the stored texts. The rows refer to the texts by
 * number, so the order on screen is independent of the argument order. Because the texts stay
 * stored, retranslate() can rebuild the table in a new language without being given them again.
 */
#include "mediainfowidget.h"

#include <QTextEdit>
#include <QVBoxLayout>

#include <iterator>

#include "ozpref.h"
#include "ozwidgethelper.h"

namespace {

// The table rows of a photo: label and the number of the text it shows (-1 for the separator).
struct Row {
    // Null marks the separator; otherwise an untranslated string that setHtml() passes to tr().
    const char* label;
    int text;
};

// QT_TRANSLATE_NOOP only marks the labels for extraction; its context must be the class name, or
// tr() would not find the translations.
const Row kPhotoRows[] = {
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "File Name:"), 0},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Format:"), 1},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Resolution:"), 3},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Size:"), 2},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Modified:"), 4},
    {nullptr, -1},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Equipment Make:"), 5},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Camera Model:"), 6},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Software:"), 7},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Compressed Bit-Per-Pixel:"), 8},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Exposure Time:"), 9},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "F-Number:"), 10},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Exposure Mode:"), 11},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Exposure Bias:"), 12},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Max Aperture:"), 13},
};

const Row kAudioRows[] = {
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "File Name:"), 0},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Format:"), 1},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Size:"), 2},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Channels:"), 14},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Sample Rate:"), 15},
    {QT_TRANSLATE_NOOP("MediaInfoWidget", "Duration:"), 16},
};

} // namespace

MediaInfoWidget::MediaInfoWidget(QWidget* parent)
    : OzDialog(parent, Qt::MSWindowsFixedSizeDialogHint)
    , m_view(new QTextEdit(this))
{
    m_view->setReadOnly(true);
    // Comes after setReadOnly(), which sets interaction flags of its own and would replace these.
    m_view->setTextInteractionFlags(Qt::TextBrowserInteraction);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    widgetHelper()->setAllWindowTitle(OzPref::instance()->product_name());
    // The window is as tall as its parent at the time of construction; it does not follow later
    // resizes.
    setFixedSize(280, parent ? parent->height() : height());
}

MediaInfoWidget::~MediaInfoWidget() = default;

void MediaInfoWidget::setFileInfo(fileType type, const QString& text0, const QString& text1,
                                  const QString& text2, const QString& text3, const QString& text4,
                                  const QString& text5, const QString& text6, const QString& text7,
                                  const QString& text8, const QString& text9, const QString& text10,
                                  const QString& text11, const QString& text12, const QString& text13,
                                  const QString& text14, const QString& text15, const QString& text16)
{
    const QString* given[kTextCount] = {&text0, &text1, &text2, &text3, &text4, &text5,
                                        &text6, &text7, &text8, &text9, &text10, &text11,
                                        &text12, &text13, &text14, &text15, &text16};
    m_type = type;
    for (int i = 0; i < kTextCount; ++i) {
        // A photo keeps text 13 but not 14; an audio clip keeps 2 and 14 but not 3. Texts left
        // from an earlier file of the other type are emptied this way.
        const bool kept = (type == filePhoto && i <= 13) || (type == fileAudio && (i <= 2 || i >= 14));
        m_texts[i] = kept ? *given[i] : QString();
    }
}

void MediaInfoWidget::setHtml()
{
    const Row* rows = nullptr;
    int rowCount = 0;
    if (m_type == filePhoto) {
        rows = kPhotoRows;
        rowCount = int(std::size(kPhotoRows));
    } else if (m_type == fileAudio) {
        rows = kAudioRows;
        rowCount = int(std::size(kAudioRows));
    } else {
        m_view->setHtml(QString());
        return;
    }

    QString html = QStringLiteral("<html><body><table border=\"0\">");
    for (int i = 0; i < rowCount; ++i) {
        // Tested before the text is looked up, since the separator's number -1 is no valid index
        // into m_texts.
        if (!rows[i].label) {
            html += QStringLiteral("<tr><td>-------------------------</td><td>----------------</td></tr>");
            continue;
        }
        // File names and EXIF texts come from outside: shown as text, never as markup.
        html += QStringLiteral("<tr><td>") + tr(rows[i].label) + QStringLiteral("</td><td>")
              + m_texts[rows[i].text].toHtmlEscaped() + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table></body></html>");
    m_view->setHtml(html);
}

void MediaInfoWidget::retranslate()
{
    setHtml();
    widgetHelper()->setAllWindowTitle(OzPref::instance()->product_name());
}
