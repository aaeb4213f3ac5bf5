#include "EndTimeText.h"

#include "Time.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

namespace tollin {

namespace {

UDate icuDate(double since2001)
{
    return unixFromSince2001(since2001) * 1000.0;
}

// The locale the environment names for dates and times, as the C library picks it: the first of
// LC_ALL, LC_TIME and LANG that is set. ICU's own default follows the language of messages
// instead, which would give a 12-hour clock to someone who reads English with 24-hour times.
icu::Locale timeLocale()
{
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        const std::string_view name(value);
        if (name == "C" || name == "POSIX" || name.starts_with("C."))
            return icu::Locale("en_US_POSIX");
        const icu::Locale locale = icu::Locale::createCanonical(value);
        if (!locale.isBogus())
            return locale;
        break;
    }
    return icu::Locale::getDefault();
}

// The zone in which a moment is shown. Without a named one it is the C library's local time, the
// one every other clock of the desktop shows: ICU reads TZ on its own but takes a rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3" for UTC. The offset of that moment serves as a fixed zone.
std::unique_ptr<icu::TimeZone> zoneAt(const std::string& timeZone, double since2001)
{
    if (!timeZone.empty())
        return std::unique_ptr<icu::TimeZone>(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    const double seconds = std::floor(unixFromSince2001(since2001));
    std::tm local{};
    // Far beyond any clock (a damaged stored time) the C library's calendar ends; ICU's own
    // zone serves there.
    if (std::abs(seconds) < 1e15) {
        const auto time = static_cast<std::time_t>(seconds);
        if (localtime_r(&time, &local))
            return std::make_unique<icu::SimpleTimeZone>(
                static_cast<int32_t>(local.tm_gmtoff) * 1000, icu::UnicodeString(u"local"));
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

} // namespace

std::string endTimeText(double endedAt, double now, const std::string& locale,
                        const std::string& timeZone)
{
    const icu::Locale where =
        locale.empty() ? timeLocale() : icu::Locale::createCanonical(locale.c_str());
    if (timeZone.empty())
        tzset(); // TZ as it stands now, as localtime() would read it
    const std::unique_ptr<icu::TimeZone> zone = zoneAt(timeZone, endedAt);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(*zoneAt(timeZone, now), where, status));
    bool today = false;
    if (U_SUCCESS(status)) {
        calendar->setTime(icuDate(now), status);
        const int32_t era = calendar->get(UCAL_ERA, status);
        const int32_t year = calendar->get(UCAL_EXTENDED_YEAR, status);
        const int32_t day = calendar->get(UCAL_DAY_OF_YEAR, status);
        calendar->setTimeZone(*zone);
        calendar->setTime(icuDate(endedAt), status);
        today = U_SUCCESS(status) && calendar->get(UCAL_ERA, status) == era &&
                calendar->get(UCAL_EXTENDED_YEAR, status) == year &&
                calendar->get(UCAL_DAY_OF_YEAR, status) == day;
    }

    std::unique_ptr<icu::DateFormat> format;
    status = U_ZERO_ERROR;
    if (today) {
        format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
    } else {
        // Qt cannot format from a skeleton; ICU picks the locale's pattern for these fields.
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(where, status));
        if (U_SUCCESS(status)) {
            const icu::UnicodeString pattern =
                generator->getBestPattern(icu::UnicodeString(u"MMMdjmm"), status);
            if (U_SUCCESS(status))
                format = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
        }
    }
    if (!format || U_FAILURE(status))
        return {};
    format->setTimeZone(*zone);
    icu::UnicodeString text;
    format->format(icuDate(endedAt), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace tollin
