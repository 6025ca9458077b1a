#include "plistsettings.h"

#include <QIODevice>
#include <QXmlStreamReader>

namespace PlistSettings {
namespace {

// One value element of the top-level dict into the map; an element of another kind (array, data,
// nested dict) or a number that does not read is passed over, so its key gives the caller's default.
void readValue(QXmlStreamReader& xml, const QString& key, QSettings::SettingsMap& map)
{
    const QStringView kind = xml.name();
    if (kind == u"true" || kind == u"false") {
        map.insert(key, kind == u"true");
        xml.skipCurrentElement();
        return;
    }
    if (kind != u"integer" && kind != u"real" && kind != u"string") {
        xml.skipCurrentElement();
        return;
    }
    const bool isString = kind == u"string";
    const bool isInteger = kind == u"integer";
    const QString text = xml.readElementText();
    bool ok = false;
    QVariant value;
    if (isString)
        value = text, ok = true;
    else if (isInteger)
        value = text.trimmed().toLongLong(&ok);
    else
        value = text.trimmed().toDouble(&ok);
    if (ok)
        map.insert(key, value);
}

bool readDict(QXmlStreamReader& xml, QSettings::SettingsMap& map)
{
    QString key;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"key") {
            key = xml.readElementText();
            continue;
        }
        if (key.isEmpty())
            return false;
        readValue(xml, key, map);
        key.clear();
    }
    return !xml.hasError();
}

bool readPlist(QIODevice& device, QSettings::SettingsMap& map)
{
    QXmlStreamReader xml(&device);
    if (!xml.readNextStartElement() || xml.name() != u"plist" || !xml.readNextStartElement()
        || xml.name() != u"dict")
        return false;
    QSettings::SettingsMap read;
    if (!readDict(xml, read))
        return false;
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return false;
    map = read;
    return true;
}

// The engine never writes its settings file.
bool refuseWrite(QIODevice&, const QSettings::SettingsMap&)
{
    return false;
}

} // namespace

QSettings::Format format()
{
    static const QSettings::Format registered = QSettings::registerFormat(
        QStringLiteral("plist"), readPlist, refuseWrite, Qt::CaseSensitive);
    return registered;
}

} // namespace PlistSettings
