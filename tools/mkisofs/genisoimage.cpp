#include "genisoimage.h"

#include <QRegularExpression>

#include <array>
#include <limits>

#include "agentprotocol.h"

namespace GenIsoImage {

QString cutVolumeId(const QString& label)
{
    QString cut;
    int bytes = 0;
    for (const char32_t codePoint : label.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        bytes += character.toUtf8().size();
        if (bytes > kVolumeIdBytes)
            break;
        cut += character;
    }
    return cut;
}

QStringList arguments(const IsoImageOptions& options, const QString& graftList, bool printSize)
{
    // File names on disk are taken as UTF-8 whatever the locale says.
    QStringList args{QStringLiteral("-quiet"), QStringLiteral("-input-charset"), QStringLiteral("utf-8")};
    if (options.udf)
        args << QStringLiteral("-udf");
    if (options.isoLevel > 0)
        args << QStringLiteral("-iso-level") << QString::number(options.isoLevel);
    // Without UDF the option would cut such files to what ISO-9660 holds.
    if (options.allowLimitedSize && options.udf)
        args << QStringLiteral("-allow-limited-size");
    if (options.dvdVideo)
        args << QStringLiteral("-dvd-video");
    const QString volumeId = cutVolumeId(options.volumeId);
    if (!volumeId.isEmpty())
        args << QStringLiteral("-V") << volumeId;
    // Sources travel in a list file, never as arguments, so no name can pass for an option.
    args << QStringLiteral("-graft-points") << QStringLiteral("-path-list") << graftList;
    if (printSize)
        args << QStringLiteral("-print-size");
    return args;
}

QString translateMessage(const QString& line)
{
    using namespace AgentProtocol;
    struct Rule {
        QRegularExpression pattern;
        const char* marker; // the engine's line: the marker, then the path in single quotes
    };
    static const std::array<Rule, 9> rules{{
        {QRegularExpression(QStringLiteral("Invalid node - '(.+)'\\.?$")), kInaccessible},
        {QRegularExpression(QStringLiteral("[Cc]annot open '(.+)'")), kCannotOpen},
        {QRegularExpression(QStringLiteral("Unable to open directory (.+)$")), kCannotOpen},
        {QRegularExpression(QStringLiteral("File (.+) is not readable - ignoring$")), kCannotOpen},
        {QRegularExpression(QStringLiteral("Symlink (.+) ignored - continuing\\.?$")), kCannotOpen},
        // A folder nested deeper than ISO-9660 allows is left out with all it holds.
        {QRegularExpression(QStringLiteral("Directories too deep for '(.+)' .*ignored")), kCannotOpen},
        // A file that changed after the size was taken cannot be read as it was measured.
        {QRegularExpression(QStringLiteral("File '(.+)' did (?:shrink|grow)\\.?$")), kCannotRead},
        {QRegularExpression(QStringLiteral("[Cc]annot read (?:from )?'(.+)'")), kCannotRead},
        // Only UDF carries files of 4 GiB and more.
        {QRegularExpression(QStringLiteral("File (.+) is larger than 4GiB-1\\.?$")), kCannotOpen},
    }};
    for (const Rule& rule : rules) {
        const QRegularExpressionMatch match = rule.pattern.match(line);
        if (match.hasMatch())
            return QString::fromLatin1(rule.marker) + QLatin1Char('\'') + match.captured(1) + QLatin1Char('\'');
    }
    return QString();
}

qint64 imageBytesFromPrintSize(const QByteArray& output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    const QByteArray count = lines.last().trimmed();
    bool ok = false;
    const qint64 sectors = count.toLongLong(&ok);
    if (!ok || sectors <= 0 || count.startsWith('+')
        || sectors > std::numeric_limits<qint64>::max() / kSectorSize)
        return -1;
    return sectors * kSectorSize;
}

} // namespace GenIsoImage
