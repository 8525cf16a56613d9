// Code tables of the RDS standard: the G0 character set, programme type names (RDS and RBDS),
// language codes, extended country codes, RadioText+ content types; dates of a Modified Julian
// Day; frequencies of AF codes.
#include <cstddef>

#include "rds/decoder.h"

namespace rds {
namespace {

// Codes 0x80..0xFF of the G0 set, sixteen to a row.
constexpr const char* kUpperHalf[128] = {
    // 0x80
    "á",
    "à",
    "é",
    "è",
    "í",
    "ì",
    "ó",
    "ò",
    "ú",
    "ù",
    "Ñ",
    "Ç",
    "Ş",
    "ß",
    "¡",
    "Ĳ",
    // 0x90
    "â",
    "ä",
    "ê",
    "ë",
    "î",
    "ï",
    "ô",
    "ö",
    "û",
    "ü",
    "ñ",
    "ç",
    "ş",
    "ğ",
    "ı",
    "ĳ",
    // 0xA0
    "ª",
    "α",
    "©",
    "‰",
    "Ğ",
    "ě",
    "ň",
    "ő",
    "π",
    "€",
    "£",
    "$",
    "←",
    "↑",
    "→",
    "↓",
    // 0xB0
    "º",
    "¹",
    "²",
    "³",
    "±",
    "İ",
    "ń",
    "ű",
    "µ",
    "¿",
    "÷",
    "°",
    "¼",
    "½",
    "¾",
    "§",
    // 0xC0
    "Á",
    "À",
    "É",
    "È",
    "Í",
    "Ì",
    "Ó",
    "Ò",
    "Ú",
    "Ù",
    "Ř",
    "Č",
    "Š",
    "Ž",
    "Ð",
    "Ŀ",
    // 0xD0
    "Â",
    "Ä",
    "Ê",
    "Ë",
    "Î",
    "Ï",
    "Ô",
    "Ö",
    "Û",
    "Ü",
    "ř",
    "č",
    "š",
    "ž",
    "đ",
    "ŀ",
    // 0xE0
    "Ã",
    "Å",
    "Æ",
    "Œ",
    "ŷ",
    "Ý",
    "Õ",
    "Ø",
    "Þ",
    "Ŋ",
    "Ŕ",
    "Ć",
    "Ś",
    "Ź",
    "Ŧ",
    "ð",
    // 0xF0
    "ã",
    "å",
    "æ",
    "œ",
    "ŵ",
    "ý",
    "õ",
    "ø",
    "þ",
    "ŋ",
    "ŕ",
    "ć",
    "ś",
    "ź",
    "ŧ",
    " ",
};

constexpr const char* kRdsPty[32] = {
    "None",
    "News",
    "Current Affairs",
    "Information",
    "Sport",
    "Education",
    "Drama",
    "Culture",
    "Science",
    "Varied",
    "Pop Music",
    "Rock Music",
    "Easy Listening",
    "Light Classical",
    "Serious Classical",
    "Other Music",
    "Weather",
    "Finance",
    "Children's Programmes",
    "Social Affairs",
    "Religion",
    "Phone-In",
    "Travel",
    "Leisure",
    "Jazz Music",
    "Country Music",
    "National Music",
    "Oldies Music",
    "Folk Music",
    "Documentary",
    "Alarm Test",
    "Alarm",
};

constexpr const char* kRbdsPty[32] = {
    "None",
    "News",
    "Information",
    "Sports",
    "Talk",
    "Rock",
    "Classic Rock",
    "Adult Hits",
    "Soft Rock",
    "Top 40",
    "Country",
    "Oldies",
    "Soft",
    "Nostalgia",
    "Jazz",
    "Classical",
    "Rhythm and Blues",
    "Soft Rhythm and Blues",
    "Language",
    "Religious Music",
    "Religious Talk",
    "Personality",
    "Public",
    "College",
    "Spanish Talk",
    "Spanish Music",
    "Hip Hop",
    "Unassigned",
    "Unassigned",
    "Weather",
    "Emergency Test",
    "Emergency",
};

// Language codes 0x00..0x2B (European languages) and 0x45..0x7F (others).
constexpr const char* kLanguagesLow[0x2C] = {
    "Unknown", "Albanian", "Breton",    "Catalan", "Croatian",      "Welsh",      "Czech",
    "Danish",  "German",   "English",   "Spanish", "Esperanto",     "Estonian",   "Basque",
    "Faroese", "French",   "Frisian",   "Irish",   "Gaelic",        "Galician",   "Icelandic",
    "Italian", "Lappish",  "Latin",     "Latvian", "Luxembourgian", "Lithuanian", "Hungarian",
    "Maltese", "Dutch",    "Norwegian", "Occitan", "Polish",        "Portuguese", "Romanian",
    "Romansh", "Serbian",  "Slovak",    "Slovene", "Finnish",       "Swedish",    "Turkish",
    "Flemish", "Walloon",
};
constexpr const char* kLanguagesHigh[0x80 - 0x45] = {
    "Zulu",       "Vietnamese", "Uzbek",     "Urdu",        "Ukrainian",   "Thai",
    "Telugu",     "Tatar",      "Tamil",     "Tadzhik",     "Swahili",     "Sranan Tongo",
    "Somali",     "Sinhalese",  "Shona",     "Serbo-Croat", "Ruthenian",   "Russian",
    "Quechua",    "Pushtu",     "Punjabi",   "Persian",     "Papamiento",  "Oriya",
    "Nepali",     "Ndebele",    "Marathi",   "Moldavian",   "Malaysian",   "Malagasay",
    "Macedonian", "Laotian",    "Korean",    "Khmer",       "Kazakh",      "Kannada",
    "Japanese",   "Indonesian", "Hindi",     "Hebrew",      "Hausa",       "Gurani",
    "Gujurati",   "Greek",      "Georgian",  "Fulani",      "Dari",        "Churash",
    "Chinese",    "Burmese",    "Bulgarian", "Bengali",     "Belorussian", "Bambora",
    "Azerbaijan", "Assamese",   "Armenian",  "Arabic",      "Amharic",
};

// Countries of the European extended country codes E0..E4 by the PI's first nibble (1..F).
constexpr const char* kEuropeanCountries[5][15] = {
    {"Germany", "Algeria", "Andorra", "Israel", "Italy", "Belgium", "Russia", "Palestine",
     "Albania", "Austria", "Hungary", "Malta", "Germany", "", "Egypt"},
    {"Greece", "Cyprus", "San Marino", "Switzerland", "Jordan", "Finland", "Luxembourg", "Bulgaria",
     "Denmark", "Gibraltar", "Iraq", "United Kingdom", "Libya", "Romania", "France"},
    {"Morocco", "Czechia", "Poland", "Vatican", "Slovakia", "Syria", "Tunisia", "", "Liechtenstein",
     "Iceland", "Monaco", "Lithuania", "Serbia", "Spain", "Norway"},
    {"Montenegro", "Ireland", "Turkey", "North Macedonia", "", "", "", "Netherlands", "Latvia",
     "Lebanon", "Azerbaijan", "Croatia", "Kazakhstan", "Sweden", "Belarus"},
    {"Moldova", "Estonia", "Kyrgyzstan", "", "", "Ukraine", "Kosovo", "Portugal", "Slovenia",
     "Armenia", "Uzbekistan", "Georgia", "", "Turkmenistan", "Bosnia and Herzegovina"},
};

constexpr const char* kRtPlusTypes[64] = {
    "DUMMY_CLASS",
    "ITEM.TITLE",
    "ITEM.ALBUM",
    "ITEM.TRACKNUMBER",
    "ITEM.ARTIST",
    "ITEM.COMPOSITION",
    "ITEM.MOVEMENT",
    "ITEM.CONDUCTOR",
    "ITEM.COMPOSER",
    "ITEM.BAND",
    "ITEM.COMMENT",
    "ITEM.GENRE",
    "INFO.NEWS",
    "INFO.NEWS.LOCAL",
    "INFO.STOCKMARKET",
    "INFO.SPORT",
    "INFO.LOTTERY",
    "INFO.HOROSCOPE",
    "INFO.DAILY_DIVERSION",
    "INFO.HEALTH",
    "INFO.EVENT",
    "INFO.SCENE",
    "INFO.CINEMA",
    "INFO.STUPIDITY_MACHINE",
    "INFO.DATE_TIME",
    "INFO.WEATHER",
    "INFO.TRAFFIC",
    "INFO.ALARM",
    "INFO.ADVERTISEMENT",
    "INFO.URL",
    "INFO.OTHER",
    "STATIONNAME.SHORT",
    "STATIONNAME.LONG",
    "PROGRAMME.NOW",
    "PROGRAMME.NEXT",
    "PROGRAMME.PART",
    "PROGRAMME.HOST",
    "PROGRAMME.EDITORIAL_STAFF",
    "PROGRAMME.FREQUENCY",
    "PROGRAMME.HOMEPAGE",
    "PROGRAMME.SUBCHANNEL",
    "PHONE.HOTLINE",
    "PHONE.STUDIO",
    "PHONE.OTHER",
    "SMS.STUDIO",
    "SMS.OTHER",
    "EMAIL.HOTLINE",
    "EMAIL.STUDIO",
    "EMAIL.OTHER",
    "MMS.OTHER",
    "CHAT",
    "CHAT.CENTRE",
    "VOTE.QUESTION",
    "VOTE.CENTRE",
    "RFU",
    "RFU",
    "PRIVATE",
    "PRIVATE",
    "PRIVATE",
    "PLACE",
    "APPOINTMENT",
    "IDENTIFIER",
    "PURCHASE",
    "GET_DATA",
};

}  // namespace

std::string CharacterUtf8(uint8_t code) {
  if (code >= 0x80) return kUpperHalf[code - 0x80];
  switch (code) {
    case 0x0A:  // preferred line break
    case 0x0B:  // end of headline
      return " ";
    case 0x24:
      return "¤";
    case 0x5E:
      return "―";
    case 0x60:
      return "‖";
    case 0x7E:
      return "¯";
    default:
      break;
  }
  if (code == 0x1F) return "";                  // soft hyphen: shown only where a line breaks
  if (code < 0x20 || code == 0x7F) return "?";  // control codes: no character of their own
  return std::string(1, static_cast<char>(code));
}

std::string TextUtf8(std::span<const uint8_t> codes) {
  std::string out;
  for (uint8_t c : codes) out += CharacterUtf8(c);
  return out;
}

const char* ProgrammeTypeName(int pty, bool rbds) {
  if (pty < 0 || pty > 31) return "";
  return rbds ? kRbdsPty[pty] : kRdsPty[pty];
}

const char* LanguageName(int code) {
  if (code >= 0 && code < 0x2C) return kLanguagesLow[code];
  if (code >= 0x45 && code < 0x80) return kLanguagesHigh[code - 0x45];
  return "";
}

const char* CountryName(uint16_t pi, uint8_t ecc) {
  const int nibble = pi >> 12;
  if (nibble == 0) return "";
  if (ecc >= 0xE0 && ecc <= 0xE4) return kEuropeanCountries[ecc - 0xE0][nibble - 1];
  if (ecc == 0xA0) return "United States";
  return "";
}

const char* RtPlusContentTypeName(int contentType) {
  if (contentType < 0 || contentType > 63) return "";
  return kRtPlusTypes[contentType];
}

CivilTime DateOfModifiedJulianDay(int32_t mjd) {
  // Days since 1970-01-01, then the proleptic Gregorian calendar.
  const int64_t days = static_cast<int64_t>(mjd) - 40587;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  CivilTime t;
  t.year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  return t;
}

std::optional<Frequency> AfCodeFrequency(uint8_t code, bool lfmf) {
  if (!lfmf) {
    if (code < 1 || code > 204) return std::nullopt;
    return Frequency{87500u + 100u * code, false};
  }
  if (code >= 1 && code <= 15) return Frequency{153u + 9u * (code - 1u), true};
  if (code >= 16 && code <= 135) return Frequency{531u + 9u * (code - 16u), true};
  return std::nullopt;
}

}  // namespace rds
