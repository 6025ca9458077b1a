/*
 * Reads a disc job from an XML file and accepts it only if its shape matches exactly: a bare
 * <root> holding one <BDJOB> whose data sits entirely in attributes. The raw bytes pass a
 * streaming depth check before the document tree is built, then structure, attribute names and
 * values are checked in that order. The first failure puts a message in the error string and
 * returns false. The job is filled along the way, so its fields count only after a true return.
 */
#include "bdjob.h"

#include <QDomDocument>
#include <QSet>
#include <QXmlStreamReader>

#include "imagesources.h"

namespace {

// A job file nests two elements; the document parser's time grows with the square of the depth.
constexpr int kDepthLimit = 16;

// Streams over the tokens without building a tree, so its cost stays linear however deep the input
// goes. Sixteen open elements pass; the seventeenth start tag returns true at once.
bool nestsTooDeep(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kDepthLimit)
            return true;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // Malformed XML also ends the loop and lands here, since the reader counts an error as the
    // end; setContent then reports it with its line.
    return false;
}

// Comments are harmless anywhere; white space only between elements.
bool onlyElementsBesides(const QDomNode& parent, QString& error)
{
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement() || node.isComment() || node.isProcessingInstruction())
            continue;
        if (node.isText() && node.nodeValue().trimmed().isEmpty())
            continue;
        error = QStringLiteral("unexpected content in <%1>").arg(parent.nodeName());
        return false;
    }
    return true;
}

} // namespace

bool readBdJob(const QString& path, BdJob& job, QString& error)
{
    QByteArray bytes;
    if (!ImageSources::readListFile(path, bytes, error)) {
        error = QStringLiteral("cannot read the job file: %1").arg(error);
        return false;
    }
    if (nestsTooDeep(bytes)) {
        error = QStringLiteral("%1: elements nested deeper than %2").arg(path).arg(kDepthLimit);
        return false;
    }
    QDomDocument document;
    QString parseError;
    int line = 0;
    if (!document.setContent(bytes, &parseError, &line)) {
        error = QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(parseError);
        return false;
    }
    // A document type could declare entities; a job file never needs one.
    if (!document.doctype().isNull() && !document.doctype().name().isEmpty()) {
        error = QStringLiteral("%1: a job file has no document type").arg(path);
        return false;
    }

    // An element that isn't there is a null one with an empty tag name, so the name comparisons
    // here and for <BDJOB> also cover absence.
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("root") || root.attributes().count() != 0) {
        error = QStringLiteral("%1: the document is not a <root> without attributes").arg(path);
        return false;
    }
    if (!onlyElementsBesides(root, error))
        return false;
    const QDomElement bdJob = root.firstChildElement();
    if (bdJob.tagName() != QLatin1String("BDJOB") || !bdJob.nextSiblingElement().isNull()) {
        error = QStringLiteral("%1: <root> must hold exactly one <BDJOB>").arg(path);
        return false;
    }
    job.outputName = bdJob.attribute(QStringLiteral("OutputName"));
    if (!onlyElementsBesides(bdJob, error))
        return false;
    // Text was refused just above, so this leaves <BDJOB> with at most comments, processing
    // instructions and white space.
    if (!bdJob.firstChildElement().isNull()) {
        error = QStringLiteral("%1: <BDJOB> has no content").arg(path);
        return false;
    }

    static const QSet<QString> known{QStringLiteral("Index"), QStringLiteral("Type"),
                                     QStringLiteral("Mode"), QStringLiteral("InputFolder"),
                                     QStringLiteral("OutputName"), QStringLiteral("VOL")};
    // Together the two loops demand exactly the known names: this one refuses extras, the next
    // finds gaps. A set has no fixed order, so with several missing, which one gets named can
    // vary.
    const QDomNamedNodeMap attributes = bdJob.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QString name = attributes.item(i).nodeName();
        if (!known.contains(name)) {
            error = QStringLiteral("%1: unknown attribute %2 of <BDJOB>").arg(path, name);
            return false;
        }
    }
    for (const QString& name : known) {
        if (!bdJob.hasAttribute(name)) {
            error = QStringLiteral("%1: <BDJOB> lacks %2").arg(path, name);
            return false;
        }
    }

    bool indexOk = false;
    // Text that is no number, or too large for an int such as 3000000000, clears indexOk; 0 and -3
    // convert but fail the lower bound.
    job.index = bdJob.attribute(QStringLiteral("Index")).toInt(&indexOk);
    job.inputFolder = bdJob.attribute(QStringLiteral("InputFolder"));
    job.volume = bdJob.attribute(QStringLiteral("VOL"));
    if (!indexOk || job.index < 1) {
        error = QStringLiteral("%1: Index is not a number from 1").arg(path);
        return false;
    }
    if (bdJob.attribute(QStringLiteral("Type")) != QLatin1String("BD-DISC")
        || bdJob.attribute(QStringLiteral("Mode")) != QLatin1String("BDMV")) {
        error = QStringLiteral("%1: only Type BD-DISC with Mode BDMV is made").arg(path);
        return false;
    }
    // The presence check accepts empty values, so these two are tested here; an empty VOL passes
    // through.
    if (job.inputFolder.isEmpty() || job.outputName.isEmpty()) {
        error = QStringLiteral("%1: InputFolder and OutputName must not be empty").arg(path);
        return false;
    }
    return true;
}
