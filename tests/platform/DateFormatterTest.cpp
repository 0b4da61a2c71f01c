// UTS #35 patterns and date styles through ICU, in a named locale and zone.
#include "platform/DateFormatter.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

const DateFormatter::Options kUS{QStringLiteral("en_US"), QStringLiteral("America/New_York")};

TEST(DateFormatter, PatternsAreUnicodePatterns)
{
    const QDateTime t(QDate(2020, 3, 5), QTime(14, 7, 9), QTimeZone("America/New_York"));
    const std::pair<const char*, const char*> cases[] = {
        {"MM-dd-yyyy", "03-05-2020"},
        {"yyyyMMdd", "20200305"},
        {"EEEE", "Thursday"},        // not Qt's "dddd"
        {"MMMM d, y", "March 5, 2020"},
        {"HH:mm:ss", "14:07:09"},
        {"'day' D", "day 65"},       // day of year, a UTS #35 field Qt lacks
        {"MM/dd/yyyy", "03/05/2020"},
    };
    for (const auto& [pattern, text] : cases)
        EXPECT_EQ(DateFormatter::format(t, QString::fromUtf8(pattern), kUS), QString::fromUtf8(text)) << pattern;

    // The zone decides the calendar day.
    const DateFormatter::Options tokyo{QStringLiteral("en_US"), QStringLiteral("Asia/Tokyo")};
    EXPECT_EQ(DateFormatter::format(t, QStringLiteral("MM-dd-yyyy"), tokyo), QStringLiteral("03-06-2020"));
    // The locale decides the names.
    const DateFormatter::Options german{QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin")};
    EXPECT_EQ(DateFormatter::format(t, QStringLiteral("EEEE"), german), QStringLiteral("Donnerstag"));
}

TEST(DateFormatter, StylesAndTheirPatterns)
{
    const QDateTime t(QDate(2020, 3, 5), QTime(12, 0), QTimeZone("America/New_York"));
    EXPECT_EQ(DateFormatter::patternForStyle(DateFormatter::Style::Short, kUS), QStringLiteral("M/d/yy"));
    EXPECT_EQ(DateFormatter::format(t, DateFormatter::Style::Short, kUS), QStringLiteral("3/5/20"));
    for (auto style : {DateFormatter::Style::Short, DateFormatter::Style::Medium, DateFormatter::Style::Long,
                       DateFormatter::Style::Full}) {
        const auto pattern = DateFormatter::patternForStyle(style, kUS);
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(DateFormatter::format(t, *pattern, kUS), DateFormatter::format(t, style, kUS));
    }
    EXPECT_FALSE(DateFormatter::userLocaleId().isEmpty());
}

TEST(DateFormatter, ParsesTextWithAPatternStrictly)
{
    const DateFormatter::Options gmt{QStringLiteral("en_US"), QStringLiteral("GMT")};
    const auto utc = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    struct Case {
        const char* text;
        const char* pattern;
        std::optional<QDateTime> expected;
    };
    const Case cases[] = {
        {"2019:03:05 14:07:09", "yyyy:MM:dd HH:mm:ss", utc(2019, 3, 5, 14, 7, 9)},
        {"03-05-2020", "MM-dd-yyyy", utc(2020, 3, 5)},
        {"Thursday, March 5, 2020", "EEEE, MMMM d, y", utc(2020, 3, 5)},
        {"14:07", "HH:mm", utc(1970, 1, 1, 14, 7)},          // missing fields start at the epoch
        {"2020-02-30", "yyyy-MM-dd", std::nullopt},           // out of range: not rolled into March
        {"2020-03-05 trailing", "yyyy-MM-dd", std::nullopt},  // text left over
        {"March", "yyyy-MM-dd", std::nullopt},
        {"", "yyyy-MM-dd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = DateFormatter::parse(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern), gmt);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch());
        }
    }
    // The zone decides which instant the text names.
    const DateFormatter::Options tokyo{QStringLiteral("en_US"), QStringLiteral("Asia/Tokyo")};
    EXPECT_EQ(DateFormatter::parse(QStringLiteral("2020-03-05 09:00"), QStringLiteral("yyyy-MM-dd HH:mm"), tokyo)
                  ->toMSecsSinceEpoch(),
              utc(2020, 3, 5).toMSecsSinceEpoch());
    // The locale decides the names.
    const DateFormatter::Options german{QStringLiteral("de_DE"), QStringLiteral("GMT")};
    EXPECT_TRUE(DateFormatter::parse(QStringLiteral("5. März 2020"), QStringLiteral("d. MMMM y"), german).has_value());
    EXPECT_FALSE(DateFormatter::parse(QStringLiteral("5. März 2020"), QStringLiteral("d. MMMM y"), gmt).has_value());
}

} // namespace
