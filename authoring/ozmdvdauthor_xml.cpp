// The control file "author.xml": one titleset per title and a video manager that chains them.
#include "ozmdvdauthor.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include "authoringlogging.h"
#include "title.h"

namespace {

// Above this many titles the titlesets get no menus of their own and the chain runs through the
// video manager's menus, which address 25 titles each.
constexpr int kMaxTitlesWithTitlesetMenus = 30;
// Used by integer division on a title number counted from 1: (25 - 1) / 25 + 1 gives menu 1, (26 -
// 1) / 25 + 1 gives menu 2.
constexpr int kTitlesPerVmgmMenu = 25;

} // namespace

QString OzmDVDAuthor::authorXmlFilePath() const
{
    return QStringLiteral("%1/author.xml").arg(m_tempPath);
}

// The answer is an empty string, and createAuthorXml then leaves the chapters attribute out
// altogether.
QString OzmDVDAuthor::chaptersStr() const
{
    return QString();
}

void OzmDVDAuthor::createMenuPageXmlInAuthor(QXmlStreamWriter& writer, int page, bool titlesetsHaveMenus)
{
    Q_UNUSED(writer);
    Q_UNUSED(page);
    Q_UNUSED(titlesetsHaveMenus);
}

// Must be called while the vmgm element is open. Each element started here is also ended here, so
// the caller's own writeEndElement still closes vmgm.
void OzmDVDAuthor::createMenusXmlStream(QXmlStreamWriter& writer, bool titlesetsHaveMenus)
{
    Q_UNUSED(titlesetsHaveMenus);
    writer.writeStartElement(QStringLiteral("menus"));
    writer.writeStartElement(QStringLiteral("video"));
    writer.writeAttribute(QStringLiteral("format"), TVStandardStr());
    if (m_tvStandard == NTSC)
        writer.writeAttribute(QStringLiteral("resolution"), QStringLiteral("720x480"));
    writer.writeEndElement();
    // This menu has no picture of its own, just a command: arriving in it leads on to title 1.
    writer.writeStartElement(QStringLiteral("pgc"));
    writer.writeTextElement(QStringLiteral("post"), QStringLiteral("jump title 1;"));
    writer.writeEndElement();
    writer.writeEndElement();
}

// Writes the elements in one pass, so every start needs its matching end in the right place. A
// false answer may leave an incomplete file behind.
bool OzmDVDAuthor::createAuthorXml()
{
    // The bound is inclusive: 30 titles still get their own menus, 31 do not. The same flag picks
    // the jumppad value, the titleset menus and the form of the post command, and these must
    // agree.
    const bool titlesetMenus = m_titles.size() <= kMaxTitlesWithTitlesetMenus;
    const QString path = authorXmlFilePath();

    // Replace an earlier file by a new one, never writing through a link left at that name.
    QFile::remove(path);
    QFile file(path);
    // NewOnly makes the open fail if something still exists under that name, for instance because
    // the removal above did not succeed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) {
        qCWarning(lcAuthoring).noquote() << QStringLiteral("Open file: %1 failed.").arg(file.fileName());
        return false;
    }

    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("dvdauthor"));
    // A direct call from one titleset to the menu of another relies on dvdauthor's jump pads, so
    // they are switched on together with the titleset menus.
    writer.writeAttribute(QStringLiteral("jumppad"), titlesetMenus ? QStringLiteral("1") : QStringLiteral("0"));

    const int count = m_titles.size();
    for (int i = 0; i < count; ++i) {
        const Title* title = m_titles.at(i);
        // Titlesets count from 1 while i counts from 0: the title at i is titleset i + 1, and n is
        // the number of the one that follows it.
        const int n = i + 2;
        writer.writeStartElement(QStringLiteral("titleset"));
        if (titlesetMenus) {
            writer.writeStartElement(QStringLiteral("menus"));
            writer.writeStartElement(QStringLiteral("pgc"));
            // This menu is the landing place for the previous title's "call titleset" command and
            // passes straight on to the title itself.
            writer.writeTextElement(QStringLiteral("pre"), QStringLiteral("jump title 1;"));
            writer.writeEndElement();
            writer.writeEndElement();
        }

        writer.writeStartElement(QStringLiteral("titles"));
        writer.writeStartElement(QStringLiteral("video"));
        writer.writeAttribute(QStringLiteral("format"), TVStandardStr());
        writer.writeAttribute(QStringLiteral("aspect"), aspectRatioStr());
        writer.writeEndElement();
        // The languages come in the order in which the audio files were added, which is also the
        // order mplex() hands them to the multiplexer.
        for (const QString& code : title->audioLanguageList()) {
            writer.writeStartElement(QStringLiteral("audio"));
            writer.writeAttribute(QStringLiteral("lang"), code);
            writer.writeAttribute(QStringLiteral("format"), QStringLiteral("ac3"));
            writer.writeEndElement();
        }
        for (const QString& code : title->subtitleLanguageList()) {
            writer.writeStartElement(QStringLiteral("subpicture"));
            writer.writeAttribute(QStringLiteral("lang"), code);
            writer.writeEndElement();
        }

        writer.writeStartElement(QStringLiteral("pgc"));
        if (m_autoPlay)
            writer.writeTextElement(QStringLiteral("pre"), QStringLiteral("g2 = 1;"));
        writer.writeStartElement(QStringLiteral("vob"));
        // An absolute path keeps the entry valid whatever folder the file is later read from.
        writer.writeAttribute(QStringLiteral("file"), QFileInfo(title->vobPath()).absoluteFilePath());
        const QString chapters = chaptersStr();
        if (!chapters.isEmpty())
            writer.writeAttribute(QStringLiteral("chapters"), chapters);
        writer.writeEndElement();

        QString post;
        if (i == count - 1)
            post = QStringLiteral("call vmgm menu 1;");
        else if (titlesetMenus)
            post = QStringLiteral("call titleset %1 menu;").arg(n);
        else
            post = QStringLiteral("g1 = %1; call vmgm menu %2;").arg(n).arg((n - 1) / kTitlesPerVmgmMenu + 1);
        // With three titles the commands call the menu of titleset 2, the menu of titleset 3 and
        // then vmgm menu 1.
        writer.writeTextElement(QStringLiteral("post"), post);
        writer.writeEndElement(); // pgc
        writer.writeEndElement(); // titles
        writer.writeEndElement(); // titleset
    }

    writer.writeStartElement(QStringLiteral("vmgm"));
    if (m_autoPlay)
        writer.writeTextElement(QStringLiteral("fpc"), QStringLiteral("jump title 1;"));
    createMenusXmlStream(writer, titlesetMenus);
    writer.writeEndElement(); // vmgm
    // Also closes the dvdauthor root element, which has no writeEndElement of its own.
    writer.writeEndDocument();
    file.close();
    // Closing writes out what is still buffered, so a full disk may show up only then; hence the
    // file's error is read after close().
    return !writer.hasError() && file.error() == QFileDevice::NoError;
}
