#include "media/SyncDate.h"

#include <cstdio>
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

const long long kNotADateTimeTicks = 9223372036854775806LL; // 2^63 - 2

const pt::ptime& Epoch()
{
    static const pt::ptime epoch(gr::date(1970, 1, 1));
    return epoch;
}

// Formatting always runs in the classic locale, whatever the process locale is.
std::locale MakeFormatLocale(const std::string& mask)
{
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
        t.date();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

CSyncDate::CSyncDate() = default;

CSyncDate::CSyncDate(long seconds)
{
    static const long long first = (pt::ptime(gr::date(1400, 1, 1)) - Epoch()).total_seconds();
    static const long long last =
        (pt::ptime(gr::date(9999, 12, 31), pt::hours(24)) - Epoch()).total_seconds() - 1;
    if (seconds >= first && seconds <= last)
        m_Time = Epoch() + pt::seconds(seconds);
}

CSyncDate::CSyncDate(const std::string& text)
{
    SetDate(text);
}

void CSyncDate::SetDate(const std::string& text)
{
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
        if (!InCalendarRange(value))
            throw std::out_of_range("date out of range");
        m_Time = value;
    } catch (const std::exception&) {
        CKRLog::LogData("Can't parse device Sync time");
    }
}

std::string CSyncDate::ToStr(const std::string& mask, bool toLocal) const
{
    const pt::ptime t = toLocal ? UTCToLocal(m_Time) : m_Time;
    const bool general = mask == GeneralMask;
    if ((general || mask == WebMask) && InCalendarRange(t)) {
        // The two common masks are written straight, as the facet would write them.
        const gr::date::ymd_type ymd = t.date().year_month_day();
        const pt::time_duration day = t.time_of_day();
        char text[32];
        std::snprintf(text, sizeof(text), general ? "%04d-%02d-%02d %02d:%02d:%02d" : "%04d-%02d-%02d-%02d-%02d-%02d",
                      static_cast<int>(ymd.year), static_cast<int>(ymd.month), static_cast<int>(ymd.day),
                      static_cast<int>(day.hours()), static_cast<int>(day.minutes()), static_cast<int>(day.seconds()));
        return text;
    }
    if (general) {
        static const std::locale loc = MakeFormatLocale(GeneralMask);
        return Format(t, loc);
    }
    return Format(t, MakeFormatLocale(mask));
}

std::string CSyncDate::ToSuffix() const
{
    static const std::locale loc = MakeFormatLocale(strSuffixFormat);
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
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    const pt::ptime moment(gr::date(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday),
                           pt::time_duration(utc.tm_hour, utc.tm_min, utc.tm_sec));
    return Format(moment, loc);
}

long long CSyncDate::Ticks() const
{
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
