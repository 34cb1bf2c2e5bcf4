/*
 * Pins the behaviour of CSyncDate. It covers which texts it reads and how out-of-range fields
 * carry over, and how refused text is logged while the value stays as it was. It also covers
 * printing in the general, web and suffix masks, conversion to and from seconds, and how an unset
 * date prints, converts and sorts. The fixture sends the log to its own file for each test, so
 * counting the parse-error message counts only that test's refusals.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <regex>
#include <sstream>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "media/SharedConstants.h"
#include "media/SyncDate.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace {

// The text CSyncDate logs for each refused parse; it is counted as a substring of the log.
const char* kParseError = "Can't parse device Sync time";

class SyncDateTest : public ::testing::Test {
protected:
    void SetUp() override { CKRLog::SetLogFileName(m_dir.File("test.log")); }
    size_t ParseErrors() const
    {
        return media_test::CountOccurrences(media_test::ReadFile(m_dir.File("test.log")), kParseError);
    }
    // false asks for the stored time as it is; true converts to the process's local zone, as the
    // time-zone test shows.
    std::string General(const CSyncDate& d) const { return d.ToStr(CSyncDate::GeneralMask, false); }

    media_test::TempDir m_dir;
};

TEST_F(SyncDateTest, ReadsTheAcceptedForms)
{
    struct Case {
        const char* text;
        const char* general;
    };
    // Fields out of range carry into the next one: hour 25 of 2014-05-01 becomes 01:00 on 05-02,
    // hour -01 becomes 23:00 on 04-30, and second 60 becomes the next minute. Missing seconds read
    // as 0, a month may be a name, and a fourth date field is ignored.
    const std::vector<Case> cases = {
        {"2014-05-01 10:20:30", "2014-05-01 10:20:30"},
        {"2014-5-1 7:3", "2014-05-01 07:03:00"},
        {"2014-May-01 1:2:3", "2014-05-01 01:02:03"},
        {"2014/05/01/77 10:20:30", "2014-05-01 10:20:30"},
        {"2014.05.01 10-20-30", "2014-05-01 10:20:30"},
        {"2014-05-01 25:00:00", "2014-05-02 01:00:00"},
        {"2014-05-01 -01:00:00", "2014-04-30 23:00:00"},
        {"1970-01-01 00:00:00", "1970-01-01 00:00:00"},
        {"9999-12-31 23:59:59", "9999-12-31 23:59:59"},
        {"1400-01-01 00:00:00", "1400-01-01 00:00:00"},
        {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
        {"2000-02-29 12:00:00", "2000-02-29 12:00:00"},
        {"2014-12-31 00:00:60", "2014-12-31 00:01:00"},
    };
    for (const auto& c : cases) {
        CSyncDate d(c.text);
        EXPECT_EQ(General(d), c.general) << c.text;
    }
    EXPECT_EQ(ParseErrors(), 0u);
}

TEST_F(SyncDateTest, RefusedTextLogsOnceAndKeepsTheValue)
{
    // Boost's Gregorian calendar runs from 1400 to 9999, so dates, and carries that land outside
    // those years, are refused like malformed text.
    const std::vector<std::string> refused = {
        "2014-05-01",              // no time
        "2014-05-01 ",             // empty time
        "2014-02-30 00:00:00",     // day the month lacks
        "1900-02-29 00:00:00",     // no leap day in 1900
        "2014-04-31 00:00:00",     // April has 30 days
        "1399-12-31 23:59:59",     // before the first printable day
        "2014-13-01 00:00:00",     // no month 13
        "abc",                     // no digits
        "",                        // empty
        "2014-05-01 x",            // unreadable time
        "99999-01-01 00:00:00",    // year too long
        "9999-12-31 24:00:00",     // carries past the last printable day
        "1400-01-01 -00:00:01",    // falls before the first printable day
        " 2014-05-01 10:20:30",    // leading space leaves an empty date part
    };
    size_t expectedErrors = 0;
    for (const auto& text : refused) {
        CSyncDate fresh(text);
        EXPECT_EQ(General(fresh), "not-a-date-time") << text;

        CSyncDate kept("2014-05-01 10:20:30");
        kept.SetDate(text);
        EXPECT_EQ(General(kept), "2014-05-01 10:20:30") << text;
        // Each text is read twice, by the constructor and by SetDate, and each read logs the
        // message once.
        expectedErrors += 2;
        EXPECT_EQ(ParseErrors(), expectedErrors) << text;
    }
}

TEST_F(SyncDateTest, FormsOfOneDate)
{
    CSyncDate d("2014-05-01 10:20:30");
    EXPECT_EQ(d.ToStr(CSyncDate::GeneralMask, false), "2014-05-01 10:20:30");
    EXPECT_EQ(d.ToStr(CSyncDate::WebMask, false), "2014-05-01-10-20-30");
    EXPECT_EQ(d.ToStr(CSyncDate::strSuffixFormat, false), "20140501_102030");
    EXPECT_EQ(d.ToSuffix(), " - 20140501_102030");

    // A time of 0 seconds prints as the unknown-date text, yet -1 still prints as a real date.
    EXPECT_EQ(General(CSyncDate(0L)), strUnknownDate);
    EXPECT_EQ(CSyncDate(0L).ToStr(CSyncDate::WebMask, false), strUnknownDateWeb);
    CSyncDate fixed(1400000000L);
    EXPECT_EQ(fixed.ToSuffix(), " - 20140513_165320");
    EXPECT_EQ(fixed.ToTimeT(), 1400000000);
    EXPECT_EQ(General(CSyncDate(-1L)), "1969-12-31 23:59:59");
}

TEST_F(SyncDateTest, FractionsAreKeptButNotPrinted)
{
    CSyncDate whole("2014-05-01 10:20:30");
    CSyncDate fraction("2014-05-01 10:20:30.123456");
    EXPECT_EQ(General(fraction), "2014-05-01 10:20:30");
    EXPECT_NE(fraction, whole);
    EXPECT_GT(fraction, whole);
    EXPECT_EQ(fraction.ToTimeT(), whole.ToTimeT());
    // Only six fraction digits are kept, so a seventh changes nothing.
    EXPECT_EQ(CSyncDate("2014-05-01 10:20:30.1234567"), fraction);

    // 23:59:59.5 on 1969-12-31 is -0.5 s, and ToTimeT gives 0 for it, rounding toward zero.
    EXPECT_EQ(CSyncDate("1969-12-31 23:59:59.5").ToTimeT(), 0);
}

TEST_F(SyncDateTest, UnsetDate)
{
    const CSyncDate unset;
    for (const auto* mask : {&CSyncDate::GeneralMask, &CSyncDate::WebMask, &CSyncDate::strSuffixFormat})
        EXPECT_EQ(unset.ToStr(*mask, false), "not-a-date-time");
    EXPECT_EQ(unset.ToStr(CSyncDate::GeneralMask, true), "not-a-date-time");
    EXPECT_EQ(unset.ToSuffix(), " - not-a-date-time");
    EXPECT_EQ(unset.ToTimeT(), static_cast<time_t>(9223372036854LL));

    EXPECT_TRUE(unset == CSyncDate());
    EXPECT_FALSE(unset != CSyncDate());
    const CSyncDate latest("9999-12-31 23:59:59.999999");
    // An unset date sorts after every set one, even the last microsecond of 9999, and equals
    // another unset date.
    EXPECT_TRUE(unset > latest);
    EXPECT_TRUE(unset >= latest);
    EXPECT_FALSE(unset < latest);
    EXPECT_TRUE(CSyncDate(0L) < unset);
}

TEST_F(SyncDateTest, SecondsOutsideTheCalendarLeaveTheDateUnset)
{
    for (long seconds : {LONG_MAX, LONG_MIN, 400000000000L, -20000000000L}) {
        CSyncDate d(seconds);
        EXPECT_EQ(General(d), "not-a-date-time") << seconds;
        EXPECT_EQ(d, CSyncDate()) << seconds;
    }
    // 253402300799 s is the last printable second, 9999-12-31 23:59:59.
    EXPECT_EQ(General(CSyncDate(253402300799L)), "9999-12-31 23:59:59");
}

TEST_F(SyncDateTest, ComparisonsFollowTheTimeLine)
{
    // The list is in ascending order, so every operator on a pair must agree with comparing the
    // indexes; all 36 ordered pairs, self pairs included, are checked.
    const std::vector<CSyncDate> ordered = {
        CSyncDate("1400-01-01 00:00:00"), CSyncDate(-1L), CSyncDate(0L),
        CSyncDate("1970-01-01 00:00:00.000001"), CSyncDate(1400000000L), CSyncDate(),
    };
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            const CSyncDate& a = ordered[i];
            const CSyncDate& b = ordered[j];
            EXPECT_EQ(a == b, i == j) << i << " " << j;
            EXPECT_EQ(a != b, i != j) << i << " " << j;
            EXPECT_EQ(a < b, i < j) << i << " " << j;
            EXPECT_EQ(a <= b, i <= j) << i << " " << j;
            EXPECT_EQ(a > b, i > j) << i << " " << j;
            EXPECT_EQ(a >= b, i >= j) << i << " " << j;
        }
    }
}

TEST_F(SyncDateTest, ThisMomentIsTheCurrentUtcSecond)
{
    const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    // Retries until both time() reads fall in one second, and only then must the two moments be
    // equal. If the second changes on all five tries, the loop ends without that check.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = time(nullptr);
        const std::string a = CSyncDate::GetThisMoment();
        const std::string b = CSyncDate::GetThisMoment();
        const time_t after = time(nullptr);
        ASSERT_TRUE(std::regex_match(a, form)) << a;
        // Reading the printed moment back must land between the two time() reads, which count UTC
        // seconds.
        const time_t read = CSyncDate(a).ToTimeT();
        EXPECT_GE(read, before);
        EXPECT_LE(read, after);
        if (before == after) {
            EXPECT_EQ(a, b);
            return;
        }
    }
}

TEST_F(SyncDateTest, LocalConversionUsesTheProcessTimeZone)
{
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    // POSIX form for a zone named -05 lying five hours west of UTC with no daylight saving, so
    // 10:20:30 UTC shows as 05:20:30 local.
    setenv("TZ", "<-05>5", 1);
    tzset();
    const CSyncDate d("2014-05-01 10:20:30.5");
    EXPECT_EQ(d.ToStr(CSyncDate::GeneralMask, true), "2014-05-01 05:20:30");
    EXPECT_EQ(d.ToStr(CSyncDate::GeneralMask, false), "2014-05-01 10:20:30");
    // Restores the caller's TZ so later tests keep the zone they started with; tzset makes the C
    // library reread it.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace

TEST(SyncDateFormat, CommonMasksWriteWhatTheDateFacetWrites)
{
    const std::vector<std::string> texts = {"1400-01-01 00:00:00", "1970-01-01 00:00:00",  "1999-12-31 23:59:59.999999",
                                            "2014-05-01 10:20:30", "2024-02-29 07:03:09.5", "9999-12-31 23:59:59"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const CSyncDate d(text);
        for (const std::string* mask : {&CSyncDate::GeneralMask, &CSyncDate::WebMask}) {
            std::ostringstream facet;
            // The locale owns the facet and deletes it, so the raw new is not leaked.
            facet.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet(mask->c_str())));
            facet << d.m_Time;
            EXPECT_EQ(d.ToStr(*mask, false), facet.str());
        }
    }
}
