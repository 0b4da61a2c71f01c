#include "platform/PropertyList.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointF>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <cstdlib>

namespace {

QByteArray xmlDoc(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// The binary form of an XML property list, made by the library itself.
QByteArray toBinary(const QByteArray& xml)
{
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &node);
    if (!node)
        return {};
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &bin, &len);
    QByteArray out(bin, static_cast<qsizetype>(len));
    plist_to_bin_free(bin);
    plist_free(node);
    return out;
}

// Compares values including their types (QVariant's == treats 1 and true alike).
void expectSame(const QVariant& expected, const QVariant& actual, const QString& where)
{
    ASSERT_EQ(expected.typeId(), actual.typeId()) << where.toStdString() << " type " << actual.typeName();
    if (expected.typeId() == QMetaType::QVariantList) {
        const auto e = expected.toList(), a = actual.toList();
        ASSERT_EQ(e.size(), a.size()) << where.toStdString();
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSame(e[i], a[i], where + QStringLiteral("[%1]").arg(i));
    } else if (expected.typeId() == QMetaType::QVariantMap) {
        const auto e = expected.toMap(), a = actual.toMap();
        ASSERT_EQ(e.keys(), a.keys()) << where.toStdString();
        for (auto it = e.constBegin(); it != e.constEnd(); ++it)
            expectSame(it.value(), a.value(it.key()), where + QLatin1Char('.') + it.key());
    } else {
        EXPECT_EQ(expected, actual) << where.toStdString();
    }
}

} // namespace

TEST(PropertyList, ReadsXmlAndBinaryIntoTheDocumentedTypes)
{
    struct Case {
        const char* name;
        QByteArray body;
        QVariant expected;
    };
    const QDateTime date(QDate(2001, 1, 1), QTime(0, 0, 10), QTimeZone::utc());
    const QDateTime date2(QDate(2024, 2, 29), QTime(13, 45, 0), QTimeZone::utc());
    const std::vector<Case> cases = {
        {"true", "<true/>", QVariant(true)},
        {"false", "<false/>", QVariant(false)},
        {"integer", "<integer>42</integer>", QVariant(qint64(42))},
        {"negative integer", "<integer>-7</integer>", QVariant(qint64(-7))},
        {"large integer", "<integer>9007199254740993</integer>", QVariant(qint64(9007199254740993LL))},
        {"real", "<real>0.75</real>", QVariant(0.75)},
        {"string", "<string>a &lt;b&gt; &amp; \xC3\xA9</string>", QVariant(QStringLiteral("a <b> & \u00e9"))},
        {"empty string", "<string></string>", QVariant(QString())},
        {"data", "<data>AAEC/w==</data>", QVariant(QByteArray("\x00\x01\x02\xff", 4))},
        {"date at the reference", "<date>2001-01-01T00:00:10Z</date>", QVariant(date)},
        {"date", "<date>2024-02-29T13:45:00Z</date>", QVariant(date2)},
        {"array", "<array><integer>1</integer><string>x</string><true/></array>",
         QVariant(QVariantList{qint64(1), QStringLiteral("x"), true})},
        {"dict", "<dict><key>a</key><integer>1</integer><key>b</key><dict><key>c</key><false/></dict></dict>",
         QVariant(QVariantMap{{QStringLiteral("a"), qint64(1)},
                              {QStringLiteral("b"), QVariantMap{{QStringLiteral("c"), false}}}})},
    };
    for (const Case& c : cases) {
        const QByteArray xml = xmlDoc(c.body);
        const auto fromXml = PropertyList::fromData(xml);
        ASSERT_TRUE(fromXml.has_value()) << c.name;
        expectSame(c.expected, *fromXml, QStringLiteral("xml ") + QLatin1String(c.name));
        const QByteArray bin = toBinary(xml);
        ASSERT_TRUE(bin.startsWith("bplist00")) << c.name;
        const auto fromBin = PropertyList::fromData(bin);
        ASSERT_TRUE(fromBin.has_value()) << c.name;
        expectSame(c.expected, *fromBin, QStringLiteral("binary ") + QLatin1String(c.name));
    }
}

TEST(PropertyList, WritesXmlThatReadsBackTheSameValues)
{
    const QVariantMap value{
        {QStringLiteral("flag"), true},
        {QStringLiteral("off"), false},
        {QStringLiteral("int"), qint64(-123456789012LL)},
        {QStringLiteral("plainInt"), 5},
        {QStringLiteral("real"), 3.25},
        {QStringLiteral("text"), QStringLiteral("yyyy-MM-dd / \u00fc")},
        {QStringLiteral("data"), QByteArray("\0bin", 4)},
        {QStringLiteral("date"), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58), QTimeZone::utc())},
        {QStringLiteral("list"), QStringList{QStringLiteral("DCIM"), QStringLiteral("PRIVATE")}},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("k"), QVariantList{1.5, QString()}}}},
    };
    const auto xml = PropertyList::toXml(value);
    ASSERT_TRUE(xml.has_value());
    // Booleans stay booleans and integers stay integers in the written text.
    EXPECT_TRUE(xml->contains("<key>flag</key>\n\t<true/>")) << xml->constData();
    EXPECT_TRUE(xml->contains("<key>plainInt</key>\n\t<integer>5</integer>")) << xml->constData();
    const auto back = PropertyList::fromData(*xml);
    ASSERT_TRUE(back.has_value());
    const QVariantMap expected{
        {QStringLiteral("flag"), true},
        {QStringLiteral("off"), false},
        {QStringLiteral("int"), qint64(-123456789012LL)},
        {QStringLiteral("plainInt"), qint64(5)},
        {QStringLiteral("real"), 3.25},
        {QStringLiteral("text"), QStringLiteral("yyyy-MM-dd / \u00fc")},
        {QStringLiteral("data"), QByteArray("\0bin", 4)},
        {QStringLiteral("date"), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58), QTimeZone::utc())},
        {QStringLiteral("list"), QVariantList{QStringLiteral("DCIM"), QStringLiteral("PRIVATE")}},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("k"), QVariantList{1.5, QString()}}}},
    };
    expectSame(QVariant(expected), *back, QStringLiteral("round trip"));
}

TEST(PropertyList, RefusesWhatItCannotReadOrWrite)
{
    const QByteArray bin = toBinary(xmlDoc("<dict><key>a</key><string>hello</string></dict>"));
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a plist"), QByteArray("<plist><dict><key>a</key>"),
                                  bin.left(bin.size() / 2), QByteArray("bplist00garbage")})
        EXPECT_FALSE(PropertyList::fromData(bad).has_value()) << bad.toHex().constData();

    EXPECT_FALSE(PropertyList::toXml(QVariant()).has_value());
    EXPECT_FALSE(PropertyList::toXml(QVariant(QPointF(1, 2))).has_value());
    EXPECT_FALSE(PropertyList::toXml(QVariantMap{{QStringLiteral("x"), QVariantList{QVariant()}}}).has_value());
}

TEST(PropertyList, FileWriteReplacesAtomicallyAndKeepsTheOldFileOnFailure)
{
    testutil::TempFolder tmp;
    const QString path = tmp.filePath(QStringLiteral("p.plist"));
    ASSERT_TRUE(PropertyList::writeXmlFile(path, QVariantMap{{QStringLiteral("v"), 1}}));
    ASSERT_TRUE(PropertyList::writeXmlFile(path, QVariantMap{{QStringLiteral("v"), 2}}));
    EXPECT_EQ(PropertyList::readFile(path)->toMap().value(QStringLiteral("v")), QVariant(qint64(2)));

    // An unwritable value leaves the file as it was, and no temporary file behind.
    EXPECT_FALSE(PropertyList::writeXmlFile(path, QVariantMap{{QStringLiteral("v"), QVariant(QPointF())}}));
    EXPECT_EQ(PropertyList::readFile(path)->toMap().value(QStringLiteral("v")), QVariant(qint64(2)));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("p.plist")});
    EXPECT_FALSE(PropertyList::readFile(tmp.filePath(QStringLiteral("missing.plist"))).has_value());
}
