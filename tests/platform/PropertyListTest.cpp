/*
 * Tests PropertyList in both directions: XML and binary data read into QVariant values, and values
 * written out as XML and read back, with types compared as strictly as contents. Binary samples
 * come either from libplist or from a small builder that writes the bytes by hand, because
 * malformed or extreme files cannot be had from the library. The last tests feed such data and
 * special files to the reader and expect an empty result instead of endless work or memory use.
 */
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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Wraps one value in the XML header and the plist element, so that a case needs to give only the
// value itself.
QByteArray xmlDoc(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// The binary form of an XML property list, made by the library itself.
QByteArray toBinary(const QByteArray& xml)
{
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &node);
    // Text the library cannot parse leaves the node null. The empty result then fails the caller's
    // check for "bplist00".
    if (!node)
        return {};
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &bin, &len);
    // The bytes are copied here, so the library's buffer can be freed right after; the buffer and
    // the node are freed separately.
    QByteArray out(bin, static_cast<qsizetype>(len));
    plist_to_bin_free(bin);
    plist_free(node);
    return out;
}

// Compares values including their types (QVariant's == treats 1 and true alike).
void expectSame(const QVariant& expected, const QVariant& actual, const QString& where)
{
    // A failed ASSERT leaves only the current call. In a nested value the loop of the caller goes
    // on, so one run can report several differences, each with its place, such as "xml dict.b.c".
    ASSERT_EQ(expected.typeId(), actual.typeId()) << where.toStdString() << " type " << actual.typeName();
    if (expected.typeId() == QMetaType::QVariantList) {
        const auto e = expected.toList(), a = actual.toList();
        ASSERT_EQ(e.size(), a.size()) << where.toStdString();
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSame(e[i], a[i], where + QStringLiteral("[%1]").arg(i));
    } else if (expected.typeId() == QMetaType::QVariantMap) {
        const auto e = expected.toMap(), a = actual.toMap();
        // QVariantMap keeps its keys sorted, so the order in which a dictionary was written has no
        // influence on this comparison.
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
    // Binary property lists store dates as seconds from the start of 2001 in UTC, so this date is
    // stored as 10, just beside the zero point.
    const QDateTime date(QDate(2001, 1, 1), QTime(0, 0, 10), QTimeZone::utc());
    const QDateTime date2(QDate(2024, 2, 29), QTime(13, 45, 0), QTimeZone::utc());
    // The large integer is 2^53 + 1, which a double cannot hold; a reader that went through
    // floating point would return a neighbouring number.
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
        // The binary form is made from the same XML, so both forms are held to one expected value.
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
    // The tab and newline in the searched text tie the integer to its own key; finding "<integer>"
    // somewhere in the file would not be enough.
    EXPECT_TRUE(xml->contains("<key>plainInt</key>\n\t<integer>5</integer>")) << xml->constData();
    const auto back = PropertyList::fromData(*xml);
    ASSERT_TRUE(back.has_value());
    // This differs from the input in two places, because a property list has one integer type and
    // one array type: the int 5 comes back as qint64, and the QStringList as a QVariantList.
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
    // The inputs fail at different stages: nothing at all, plain text, XML that breaks off, binary
    // data cut in half and so without the trailer at its end, and a right signature followed by
    // nonsense.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a plist"), QByteArray("<plist><dict><key>a</key>"),
                                  bin.left(bin.size() / 2), QByteArray("bplist00garbage")})
        EXPECT_FALSE(PropertyList::fromData(bad).has_value()) << bad.toHex().constData();

    EXPECT_FALSE(PropertyList::toXml(QVariant()).has_value());
    EXPECT_FALSE(PropertyList::toXml(QVariant(QPointF(1, 2))).has_value());
    // One value that cannot be written makes the whole call fail, even deep inside a container; it
    // is not left out silently.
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
    // Hidden files are listed as well, so a temporary file left beside the target would show up
    // here whatever its name.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("p.plist")});
    EXPECT_FALSE(PropertyList::readFile(tmp.filePath(QStringLiteral("missing.plist"))).has_value());
}

namespace {

// Fills the array from its last byte backwards: 0x1234 with width 4 becomes 00 00 12 34. Bits that
// do not fit into the width are dropped.
QByteArray bigEndianBytes(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[i] = static_cast<char>(value & 0xFF);
    return out;
}

// One object of a hand-made binary property list: a leaf given as its bytes,
// or an array (0xA) or dictionary (0xD) given by the numbers of the objects
// it refers to (a dictionary: all keys, then all values).
struct BinObject {
    QByteArray leaf;
    // Zero marks a leaf. Any other value becomes the upper half of the object's marker byte.
    int container = 0;
    std::vector<quint64> refs;
};

// The bytes must include the leaf's own marker. A literal passed here ends at its first zero byte,
// so bytes with a zero inside need a QByteArray with an explicit length.
BinObject leaf(const QByteArray& bytes) { return BinObject{bytes, 0, {}}; }
BinObject array(std::vector<quint64> refs) { return BinObject{{}, 0xA, std::move(refs)}; }

// A binary property list with 4-byte offsets and references, laid out the
// way the format describes; `top` is the root object.
QByteArray binaryPlist(const std::vector<BinObject>& objects, quint64 top = 0)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const BinObject& o : objects) {
        // Each offset is noted before its object is written. The first is 8, right behind the
        // signature.
        offsets.push_back(static_cast<quint64>(out.size()));
        if (!o.container) {
            out += o.leaf;
            continue;
        }
        // A dictionary's list holds keys and values together, so its entry count is half the
        // number of references.
        const quint64 count = o.container == 0xD ? o.refs.size() / 2 : o.refs.size();
        // A count up to 14 fits into the lower half of the marker, so an array of three starts
        // with 0xA3. From 15 on that half is 0xF, and the count follows as an integer object: 0x12
        // for a 4-byte integer, then the four bytes.
        if (count < 15) {
            out += static_cast<char>(o.container << 4 | static_cast<int>(count));
        } else {
            out += static_cast<char>(o.container << 4 | 0xF);
            out += '\x12';
            out += bigEndianBytes(count, 4);
        }
        for (quint64 r : o.refs)
            out += bigEndianBytes(r, 4);
    }
    // Must be taken before the table is appended, since the trailer has to point at the table's
    // first byte.
    const quint64 tableStart = static_cast<quint64>(out.size());
    for (quint64 off : offsets)
        out += bigEndianBytes(off, 4);
    // The trailer is 32 bytes long: 6 zero bytes, the width of an offset, the width of a
    // reference, then object count, root object and table start with 8 bytes each. The reader
    // finds everything else through it. Nothing here checks the references or the root, so that
    // broken lists can be built.
    out += QByteArray(6, '\0');
    out += '\x04';
    out += '\x04';
    out += bigEndianBytes(objects.size(), 8);
    out += bigEndianBytes(top, 8);
    out += bigEndianBytes(tableStart, 8);
    return out;
}

// `levels` arrays, each holding the next one, around an empty array.
std::vector<BinObject> nestedArrays(quint64 levels)
{
    std::vector<BinObject> objects;
    objects.reserve(levels + 1);
    // Object i refers to object i + 1. Two levels therefore give three objects: an array holding
    // 1, an array holding 2, and an empty array.
    for (quint64 i = 0; i < levels; ++i)
        objects.push_back(array({i + 1}));
    objects.push_back(array({}));
    return objects;
}

QByteArray nestedXml(int levels)
{
    QByteArray body;
    // An opening and a closing tag take 15 bytes together, so 16 per level avoids growing the
    // buffer again and again.
    body.reserve(levels * 16);
    for (int i = 0; i < levels; ++i)
        body += "<array>";
    for (int i = 0; i < levels; ++i)
        body += "</array>";
    return xmlDoc(body);
}

} // namespace

TEST(PropertyList, HandMadeBinaryListsReadWhenSound)
{
    // The builder itself is sound: a small list reads with the library.
    const QByteArray small = binaryPlist({array({1, 2, 1}), leaf("\x09"), leaf("\x51x")});
    const auto value = PropertyList::fromData(small);
    ASSERT_TRUE(value.has_value());
    // Object 1 is referred to twice and has to appear twice. Sharing is allowed in a binary list,
    // so a check against loops may not refuse every object it meets again.
    expectSame(QVariant(QVariantList{true, QStringLiteral("x"), true}), *value, QStringLiteral("small"));

    // Nesting a property list really uses still reads, in both forms.
    const auto nested = PropertyList::fromData(binaryPlist(nestedArrays(100)));
    ASSERT_TRUE(nested.has_value());
    EXPECT_TRUE(PropertyList::fromData(nestedXml(100)).has_value());

    // A long list of one shared value reads whole (walked in one pass, not
    // item by item from the start).
    std::vector<quint64> refs(200000, 1);
    // 200,000 references need the long form of the count, while the file holds just two objects.
    const auto longList = PropertyList::fromData(binaryPlist({array(refs), leaf("\x09")}));
    ASSERT_TRUE(longList.has_value());
    EXPECT_EQ(longList->toList().size(), 200000);
    EXPECT_EQ(longList->toList().last(), QVariant(true));
}

TEST(PropertyList, HostileListsAreRefusedBeforeTheParserSeesThem)
{
    // Each level refers twice to the next: 2^30 values once copied out.
    std::vector<BinObject> doubling;
    // With 30 such arrays and one leaf the file is only 435 bytes long, so a limit on file size
    // alone would not stop the growth to 2^30 values.
    for (quint64 i = 0; i < 30; ++i)
        doubling.push_back(array({i + 1, i + 1}));
    doubling.push_back(leaf("\x09"));

    // The list is sound until one byte is changed. It is 54 bytes long with its table at 14, so
    // index 54 - 33 = 21 is the last byte of the second offset, which turns from 13 into 127.
    QByteArray badOffset = binaryPlist({array({1}), leaf("\x09")});
    // The second offset points past the object area.
    badOffset[badOffset.size() - 32 - 1] = '\x7F';

    // The marker announces a string whose length follows as an 8-byte integer. It claims 2^40
    // characters, although only the table and the trailer come after it.
    QByteArray longString = binaryPlist({leaf(QByteArray("\x5F\x13", 2) + bigEndianBytes(1ULL << 40, 8))});

    struct Case {
        const char* name;
        QByteArray data;
    };
    // The depths here are far above the 100 levels that must still be read. The array holding
    // itself has no end at all, and the oversized text passes the limit because the tags come on
    // top of kMaxBytes characters.
    const std::vector<Case> cases = {
        {"100,000 nested binary arrays", binaryPlist(nestedArrays(100000))},
        {"200,000 nested XML arrays", nestedXml(200000)},
        {"shared references that double at every level", binaryPlist(doubling)},
        {"an array holding itself", binaryPlist({array({0})})},
        {"a reference to an object that is not there", binaryPlist({array({5})})},
        {"an offset outside the file", badOffset},
        {"a root object that is not there", binaryPlist({leaf("\x09")}, 3)},
        {"a string longer than the file", longString},
        {"more than the size limit", xmlDoc("<string>" + QByteArray(PropertyList::kMaxBytes, 'x') + "</string>")},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(PropertyList::fromData(c.data).has_value()) << c.name;

    // Nesting hidden in comments and attribute values does not count.
    const QByteArray decoy = xmlDoc("<!-- " + QByteArray(2000, '<')
                                    + "array> --><dict>"
                                      "<key>k</key><true/></dict>");
    // The comment holds 2000 opening brackets in a row, yet the real nesting is a single
    // dictionary, which must be read with its value intact.
    const auto decoyValue = PropertyList::fromData(decoy);
    ASSERT_TRUE(decoyValue.has_value());
    EXPECT_EQ(decoyValue->toMap().value(QStringLiteral("k")), QVariant(true));
}

TEST(PropertyList, ReadFileTakesOnlyRegularFilesOfASaneSize)
{
    testutil::TempFolder tmp;
    const QString good = tmp.filePath(QStringLiteral("good.plist"));
    ASSERT_TRUE(PropertyList::writeXmlFile(good, QVariantMap{{QStringLiteral("v"), 1}}));
    const QString link = tmp.filePath(QStringLiteral("link.plist"));
    // A link is accepted when it leads to a regular file; what counts is the file it ends at. The
    // relative target is resolved from the link's own folder.
    ASSERT_EQ(::symlink("good.plist", QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(PropertyList::readFile(link)->toMap().value(QStringLiteral("v")), QVariant(qint64(1)));

    const QString fifo = tmp.filePath(QStringLiteral("fifo.plist"));
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would never return. The
    // test must come back as well as get an empty result.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = tmp.filePath(QStringLiteral("zero.plist"));
    // Reading /dev/zero never reaches an end, so the kind of file has to be settled before its
    // content is read.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString big = tmp.filePath(QStringLiteral("big.plist"));
    // Just one byte above the limit, to test the edge itself.
    ASSERT_TRUE(testutil::writeFile(big, QByteArray(PropertyList::kMaxBytes + 1, ' ')));
    for (const QString& bad : {fifo, zero, big, tmp.path()})
        EXPECT_FALSE(PropertyList::readFile(bad).has_value()) << bad.toStdString();
}
