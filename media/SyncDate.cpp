/*
 * CSyncDate keeps one UTC moment as a Boost ptime, unset by default. It is set from seconds since
 * 1970 or from text. The fixed "YYYY-MM-DD HH:MM:SS" form is read by hand and anything else goes
 * to Boost's parsers. It is written out with a mask: the general and web masks by hand, other
 * masks through a time facet in the classic locale. Comparisons all go through Ticks, so an unset
 * date equals another unset one and sorts after every set date.
 */
#include "media/SyncDate.h"

#include <locale>
#include <sstream>

#include <boost/date_time/date_parsing.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/time_parsing.hpp>

#include "platform/Log.h"

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

const std::string CSyncDate::GeneralMask = "%Y-%m-%d %H:%M:%S";
const std::string CSyncDate::WebMask = "%Y-%m-%d-%H-%M-%S";
const std::string CSyncDate::strSuffixFormat = "%Y%m%d_%H%M%S";

namespace {

// Larger than the microsecond count of any moment up to year 9999, so unset dates compare above
// all set ones.
const long long kNotADateTimeTicks = 9223372036854775806LL; // 2^63 - 2

const pt::ptime& Epoch()
{
    static const pt::ptime epoch(gr::date(1970, 1, 1));
    return epoch;
}

// Formatting always runs in the classic locale, whatever the process locale is.
std::locale MakeFormatLocale(const std::string& mask)
{
    // The locale takes ownership of the facet and deletes it when the last copy of the locale goes
    // away.
    return std::locale(std::locale::classic(), new pt::time_facet(mask.c_str()));
}

std::string Format(const pt::ptime& t, const std::locale& loc)
{
    std::ostringstream out;
    out.imbue(loc);
    out << t;
    return out.str();
}

// A moment whose calendar date lies in the range the date library can print.
bool InCalendarRange(const pt::ptime& t)
{
    if (t.is_special())
        return false;
    try {
        // Unset and infinite moments are refused above; any exception while forming the date also
        // counts as out of range.
        t.date();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The value of count digits at text, or -1 when one of them is not a digit.
int Digits(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        // For example, "0712" gives 712, while "07a2" gives -1, which each range check in
        // ParseGeneralForm rejects.
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Reads the general form "YYYY-MM-DD HH:MM:SS" of a valid moment; false for any other text,
// which is left to the date library.
bool ParseGeneralForm(const std::string& text, pt::ptime& out)
{
    // Only the exact 19-character layout is tried; the separators are checked before any digit is
    // read.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    const char* c = text.c_str();
    const int year = Digits(c, 4), month = Digits(c + 5, 2), day = Digits(c + 8, 2);
    const int hour = Digits(c + 11, 2), minute = Digits(c + 14, 2), second = Digits(c + 17, 2);
    // 1400 is the first year the Gregorian date type accepts, and four digits cap the year at
    // 9999.
    if (year < 1400 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    // For example, "2023-02-29 10:00:00" fails here because February 2023 has 28 days, and the
    // text then goes on to the library parsers.
    if (day > gr::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(year),
                                                        static_cast<unsigned short>(month)))
        return false;
    // out is written only on success, so a failed attempt leaves the caller's value alone.
    out = pt::ptime(gr::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                             static_cast<unsigned short>(day)),
                    pt::time_duration(hour, minute, second));
    return true;
}

// Writes value as count digits, zeros in front.
void PutDigits(char* out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

} // namespace

CSyncDate::CSyncDate() = default;

CSyncDate::CSyncDate(long seconds)
{
    // Both bounds are worked out once: the first second of 1400-01-01 and the last second of
    // 9999-12-31.
    static const long long first = (pt::ptime(gr::date(1400, 1, 1)) - Epoch()).total_seconds();
    static const long long last =
        (pt::ptime(gr::date(9999, 12, 31), pt::hours(24)) - Epoch()).total_seconds() - 1;
    // Outside the bounds, m_Time keeps its default, not-a-date-time.
    if (seconds >= first && seconds <= last)
        m_Time = Epoch() + pt::seconds(seconds);
}

CSyncDate::CSyncDate(const std::string& text)
{
    SetDate(text);
}

void CSyncDate::SetDate(const std::string& text)
{
    if (ParseGeneralForm(text, m_Time))
        return;
    // Splits at the first space; with no space, the time part is empty and the text is refused.
    const size_t space = text.find(' ');
    const std::string datePart = text.substr(0, space);
    const std::string timePart = space == std::string::npos ? std::string() : text.substr(space + 1);
    try {
        if (timePart.empty())
            throw std::invalid_argument("no time");
        const gr::date day = boost::date_time::parse_date<gr::date>(datePart, boost::date_time::ymd_order_iso);
        const pt::time_duration time =
            boost::date_time::str_from_delimited_time_duration<pt::time_duration, char>(timePart);
        const pt::ptime value(day, time);
        // A parsed value with no printable date is refused the same way as unparsable text.
        if (!InCalendarRange(value))
            throw std::out_of_range("date out of range");
        m_Time = value;
    } catch (const std::exception&) {
        CKRLog::LogData("Can't parse device Sync time");
    }
}

std::string CSyncDate::ToStr(const std::string& mask, bool toLocal) const
{
    // The local conversion keeps only whole seconds, so 10:00:00.75 UTC becomes a local time
    // ending in :00.
    const pt::ptime t = toLocal ? UTCToLocal(m_Time) : m_Time;
    const bool general = mask == GeneralMask;
    if ((general || mask == WebMask) && InCalendarRange(t)) {
        // The two common masks are written straight, as the facet would write them.
        const gr::date::ymd_type ymd = t.date().year_month_day();
        const pt::time_duration day = t.time_of_day();
        // A template in the general form; for the web mask only the separators at positions 10, 13
        // and 16 become '-', giving for example "2024-05-06-07-08-09".
        char text[] = "0000-00-00 00:00:00";
        PutDigits(text, static_cast<int>(ymd.year), 4);
        PutDigits(text + 5, static_cast<int>(ymd.month), 2);
        PutDigits(text + 8, static_cast<int>(ymd.day), 2);
        PutDigits(text + 11, static_cast<int>(day.hours()), 2);
        PutDigits(text + 14, static_cast<int>(day.minutes()), 2);
        PutDigits(text + 17, static_cast<int>(day.seconds()), 2);
        if (!general)
            text[10] = text[13] = text[16] = '-';
        // sizeof counts the terminating zero, which is left out here.
        return std::string(text, sizeof(text) - 1);
    }
    // Unset or out-of-range moments under the general mask go through the facet with one locale
    // built once; any other mask builds its locale on each call.
    if (general) {
        static const std::locale loc = MakeFormatLocale(GeneralMask);
        return Format(t, loc);
    }
    return Format(t, MakeFormatLocale(mask));
}

std::string CSyncDate::ToSuffix() const
{
    static const std::locale loc = MakeFormatLocale(strSuffixFormat);
    // For example, " - 20240506_070809", always in UTC.
    return " - " + Format(m_Time, loc);
}

time_t CSyncDate::ToTimeT() const
{
    return static_cast<time_t>(Ticks() / 1000000);
}

pt::ptime CSyncDate::UTCToLocal(const pt::ptime& t)
{
    if (t.is_special())
        return t;
    // Whole seconds since the epoch, as localtime_r needs; if localtime_r fails, the UTC value is
    // returned unchanged.
    const time_t seconds = static_cast<time_t>((t - Epoch()).total_microseconds() / 1000000);
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return t;
    try {
        return pt::ptime(gr::date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                         pt::time_duration(local.tm_hour, local.tm_min, local.tm_sec));
    } catch (const std::exception&) {
        // The local date falls outside the calendar range: keep the UTC value.
        return t;
    }
}

std::string CSyncDate::GetThisMoment()
{
    static const std::locale loc = MakeFormatLocale(GeneralMask);
    // The current time to the second, broken down in UTC and printed in the general form.
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    const pt::ptime moment(gr::date(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday),
                           pt::time_duration(utc.tm_hour, utc.tm_min, utc.tm_sec));
    return Format(moment, loc);
}

long long CSyncDate::Ticks() const
{
    // Equality and order in all six operators rest on this value.
    if (m_Time.is_not_a_date_time())
        return kNotADateTimeTicks;
    return (m_Time - Epoch()).total_microseconds();
}

bool operator==(const CSyncDate& a, const CSyncDate& b) { return a.Ticks() == b.Ticks(); }
bool operator!=(const CSyncDate& a, const CSyncDate& b) { return !(a == b); }
bool operator<(const CSyncDate& a, const CSyncDate& b) { return a.Ticks() < b.Ticks(); }
bool operator<=(const CSyncDate& a, const CSyncDate& b) { return !(b < a); }
bool operator>(const CSyncDate& a, const CSyncDate& b) { return b < a; }
bool operator>=(const CSyncDate& a, const CSyncDate& b) { return !(a < b); }
