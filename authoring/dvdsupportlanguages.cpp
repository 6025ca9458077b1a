/*
 * Copies a fixed table of language names and two-letter codes into one shared list and answers
 * from that list alone. The constructor walks the table once, when the library's globals are
 * built; after that languageList() hands out the names and languageCode() turns one of them back
 * into its code. The two belong together: a name taken from the list is sure to be found again,
 * while another spelling is not. Table order is kept.
 */
#include "dvdsupportlanguages.h"

namespace {

struct LanguagePair {
    // Upper case, and in a few entries the older ISO 639 form: Hebrew is IW, Indonesian IN and
    // Yiddish JI, where today's codes are HE, ID and YI.
    const char* code;
    const char* name;
};

// Code, name; the empty pair ends the table.
const LanguagePair DVDSupportLanguages_Values[] = {
    {"AB", "Abkhazian"},
    {"AA", "Afar"},
    {"AF", "Afrikaans"},
    {"SQ", "Albanian"},
    {"AM", "Amharic, Ameharic"},
    {"AR", "Arabic"},
    {"HY", "Armenian"},
    {"AS", "Assamese"},
    {"AY", "Aymara"},
    {"AZ", "Azerbaijani"},
    {"BA", "Bashkir"},
    {"EU", "Basque"},
    {"BN", "Bengali, Bangla"},
    {"DZ", "Bhutani"},
    {"BH", "Bihari"},
    {"BI", "Bislama"},
    {"BR", "Breton"},
    {"BG", "Bulgarian"},
    {"MY", "Burmese"},
    {"BE", "Byelorussian"},
    {"KM", "Cambodian"},
    {"CA", "Catalan"},
    {"ZH", "Chinese"},
    {"CO", "Corsican"},
    {"HR", "Hrvatski (Croatian)"},
    {"CS", "Czech (Ceske)"},
    {"DA", "Dansk (Danish)"},
    {"NL", "Dutch (Nederlands)"},
    {"EN", "English"},
    {"EO", "Esperanto"},
    {"ET", "Estonian"},
    {"FO", "Faroese"},
    {"FJ", "Fiji"},
    {"FI", "Finnish"},
    {"FR", "French"},
    {"FY", "Frisian"},
    {"GL", "Galician"},
    {"KA", "Georgian"},
    {"DE", "Deutsch (German)"},
    {"EL", "Greek"},
    {"KL", "Greenlandic"},
    {"GN", "Guarani"},
    {"GU", "Gujarati"},
    {"HA", "Hausa"},
    {"IW", "Hebrew"},
    {"HI", "Hindi"},
    {"HU", "Hungarian"},
    {"IS", "Islenka (Icelandic)"},
    {"IN", "Indonesian"},
    {"IA", "Interlingua"},
    {"IE", "Interlingue"},
    {"IK", "Inupiak"},
    {"GA", "Irish"},
    {"IT", "Italian"},
    {"JA", "Japanese"},
    {"JW", "Javanese"},
    {"KN", "Kannada"},
    {"KS", "Kashmiri"},
    {"KK", "Kazakh"},
    {"RW", "Kinyarwanda"},
    {"KY", "Kirghiz"},
    {"RN", "Kirundi"},
    {"KO", "Korean"},
    {"KU", "Kurdish"},
    {"LO", "Laothian"},
    {"LA", "Latin"},
    {"LV", "Latvian, Lettish"},
    {"LN", "Lingala"},
    {"LT", "Lithuanian"},
    {"MK", "Macedonian"},
    {"MG", "Malagasy"},
    {"MS", "Malay"},
    {"ML", "Malayalam"},
    {"MT", "Maltese"},
    {"MI", "Maori"},
    {"MR", "Marathi"},
    {"MO", "Moldavian"},
    {"MN", "Mongolian"},
    {"NA", "Nauru"},
    {"NE", "Nepali"},
    {"NO", "Norwegian (Norsk)"},
    {"OC", "Occitan"},
    {"OR", "Oriya"},
    {"OM", "Afan (Oromo)"},
    {"PA", "Panjabi"},
    {"PS", "Pashto, Pushto"},
    {"FA", "Persian"},
    {"PL", "Polish"},
    {"PT", "Portuguese"},
    {"QU", "Quechua"},
    {"RM", "Rhaeto-Romance"},
    {"RO", "Romanian"},
    {"RU", "Russian"},
    {"SM", "Samoan"},
    {"SG", "Sangho"},
    {"SA", "Sanskrit"},
    {"GD", "Scots Gaelic"},
    {"SH", "Serbo-Crotain"},
    {"ST", "Sesotho"},
    {"SR", "Serbian"},
    {"TN", "Setswana"},
    {"SN", "Shona"},
    {"SD", "Sindhi"},
    {"SI", "Singhalese"},
    {"SS", "Siswati"},
    {"SK", "Slovak"},
    {"SL", "Slovenian"},
    {"SO", "Somali"},
    {"ES", "Spanish (Espanol)"},
    {"SU", "Sundanese"},
    {"SW", "Swahili"},
    {"SV", "Svenska (Swedish)"},
    {"TL", "Tagalog"},
    {"TG", "Tajik"},
    {"TT", "Tatar"},
    {"TA", "Tamil"},
    {"TE", "Telugu"},
    {"TH", "Thai"},
    {"BO", "Tibetian"},
    {"TI", "Tigrinya"},
    {"TO", "Tonga"},
    {"TS", "Tsonga"},
    {"TR", "Turkish"},
    {"TK", "Turkmen"},
    {"TW", "Twi"},
    {"UK", "Ukranian"},
    {"UR", "Urdu"},
    {"UZ", "Uzbek"},
    {"VI", "Vietnamese"},
    {"VO", "Volapuk"},
    {"CY", "Welsh"},
    {"WO", "Wolof"},
    {"JI", "Yiddish"},
    {"YO", "Yoruba"},
    {"XH", "Xhosa"},
    {"ZU", "Zulu"},
    {"", ""},
};

} // namespace

// The table needs no code to set it up, so it is ready before this constructor runs. Globals of
// other libraries or source files have no such promise: their constructors must not read the list,
// which may not be built yet.
const DVDSupportLanguages g_DVDLanguages;

DVDSupportLanguages::DVDSupportLanguages()
{
    // The empty code is the stop, not a count: a row with an empty code placed higher up would
    // hide the rows below it, and without the last row the walk would run past the table.
    for (const LanguagePair* pair = DVDSupportLanguages_Values; pair->code[0] != '\0'; ++pair)
        m_languages.append(Language(QString::fromLatin1(pair->name), QString::fromLatin1(pair->code)));
}

QStringList DVDSupportLanguages::languageList() const
{
    QStringList names;
    names.reserve(m_languages.size());
    for (const Language& language : m_languages)
        names.append(language.name);
    return names;
}

QString DVDSupportLanguages::languageCode(const QString& name) const
{
    // "Dutch (Nederlands)" gives "NL", but plain "Dutch" gives nothing.
    for (const Language& language : m_languages) {
        if (language.name == name)
            return language.code;
    }
    return QString();
}
