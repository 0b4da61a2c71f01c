// The library's XML reader, property lists in the EXIF user comment, the JPEG
// writers, the orientation helpers and the image rotation.
#include "platform/FileManager.h"
#include "platform/NativePath.h"
#include "utility/ImageOrientation.h"
#include "utility/OrvoNSXmlParser.h"
#include "utility/ZEPKIT_Base.h"
#include "utility/ZEPKIT_XMLinEXIF.h"

#include "TestPhotos.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// No value can mean two things here: the parse failed, or it succeeded without a container as
// root. A test that has to tell them apart uses the parser directly.
std::optional<QVariant> parseXml(const QByteArray& xml)
{
    OrvoNSXmlParser parser(xml);
    if (!parser.parse())
        return std::nullopt;
    return parser.mDictionary;
}

// The picture is encoded in memory, and the tests rely on its having no user comment of its own.
QByteArray smallJpeg(int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace

TEST(XmlReaderTest, ResponseDocumentBecomesNestedContainers)
{
    const QByteArray xml = R"(<?xml version="1.0"?>
<response>
  <result>ok</result>
  <ids><id>1</id><id>2</id></ids>
  <image name="a"><url>http://x/a.jpg</url></image>
  <image name="b"><url>http://x/b.jpg</url></image>
  <title>Shoot</title>
</response>)";
    // The root "response" is left out of the result and its children become the top-level keys.
    // How a child is stored depends on its name: "result" becomes a map, "ids" a plain list,
    // "image" a list with one map for each element, and "title" just its text.
    const std::optional<QVariant> result = parseXml(xml);
    ASSERT_TRUE(result);
    const QVariantMap map = result->toMap();
    // Text directly inside a container has no name of its own and is stored under "value".
    // Attributes and child elements share the same map, as the image entries show with name and
    // url.
    EXPECT_EQ(map.value("result").toMap(), (QVariantMap{{"value", "ok"}}));
    EXPECT_EQ(map.value("ids").toList(), (QVariantList{"1", "2"}));
    const QVariantList images = map.value("image").toList();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images.at(0).toMap(), (QVariantMap{{"name", "a"}, {"url", "http://x/a.jpg"}}));
    EXPECT_EQ(images.at(1).toMap().value("name"), "b");
    EXPECT_EQ(map.value("title"), "Shoot");
}

TEST(XmlReaderTest, EdgeCases)
{
    // A later container of the same name replaces the earlier one.
    const std::optional<QVariant> twice = parseXml("<response><result a='1'/><result a='2'/></response>");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->toMap().value("result").toMap().value("a"), "2");
    // HTML is refused, a root that is no container gives no result.
    EXPECT_FALSE(parseXml("<HTML><body>x</body></HTML>"));
    // Here parse returns true while mDictionary stays empty, so success alone does not promise a
    // result.
    OrvoNSXmlParser plain("<note><to>x</to></note>");
    EXPECT_TRUE(plain.parse());
    EXPECT_FALSE(plain.mDictionary);
    // Names are matched in lower case; a root other than "response" is the result itself.
    const std::optional<QVariant> upper = parseXml("<Key k='v'><IDS><id>7</id></IDS></Key>");
    ASSERT_TRUE(upper);
    // Lower case is used only for recognising the names; the keys keep the spelling of the
    // document.
    EXPECT_EQ(upper->toMap().value("Key").toMap().value("IDS").toList(), (QVariantList{"7"}));
    // Not well-formed.
    EXPECT_FALSE(parseXml("<response><result>"));
}

TEST(XmlReaderTest, HostileDocumentsAreRefusedWithoutReadingFiles)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath("secret.txt");
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("TOPSECRET");
    file.close();

    // The entity names a file that exists and can be read, so a reader that followed it would end
    // up with the known text, which the loop below looks for.
    const QByteArray external = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secret.toUtf8()
                                + "'>]><response><result>&x;</result></response>";
    // Each entity consists of ten references to the one before. Expanded in full, lol9 would be a
    // thousand million copies of "lol", about 3 GB from a document of a few hundred bytes.
    QByteArray laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>";
    laughs += "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>";
    for (int i = 2; i <= 9; ++i) {
        QByteArray entity = "<!ENTITY lol" + QByteArray::number(i) + " '";
        for (int k = 0; k < 10; ++k)
            entity += "&lol" + QByteArray::number(i - 1) + ";";
        laughs += entity + "'>";
    }
    laughs += "]><response><result>&lol9;</result></response>";
    const QByteArray undeclared = "<response><result>&nothing;</result></response>";
    // The response element adds one level, so a depth of kMaxDepth makes kMaxDepth + 1 open
    // elements and is refused, while kMaxDepth - 1 reaches the bound exactly and is accepted.
    const auto nested = [](const QByteArray& element, int depth) {
        return "<response>" + QByteArray("<" + element + ">").repeated(depth) + "x"
               + QByteArray("</" + element + ">").repeated(depth) + "</response>";
    };
    // Deeper than the reader takes, with containers and with plain elements.
    const QByteArray deepContainers = nested("key", 70000);
    const QByteArray deepElements = nested("a", 70000);
    const QByteArray deepArrays = nested("ids", OrvoNSXmlParser::kMaxDepth);

    for (const QByteArray& hostile : {external, laughs, undeclared, deepContainers, deepElements, deepArrays}) {
        OrvoNSXmlParser parser(hostile);
        EXPECT_FALSE(parser.parse());
        // A refused document must leave no partial result behind, whatever had been read before
        // the error.
        EXPECT_FALSE(parser.mDictionary);
        EXPECT_FALSE(parser.mCurrentStringValue && parser.mCurrentStringValue->contains("TOPSECRET"));
    }

    // Nesting up to the bound is read as usual.
    OrvoNSXmlParser deepest(nested("key", OrvoNSXmlParser::kMaxDepth - 1));
    ASSERT_TRUE(deepest.parse()) << deepest.parserError().toStdString();
    QVariant level = deepest.mDictionary.value_or(QVariant());
    // Each step goes down through one "key" element, as many as were nested, and ends at the
    // innermost map, which holds the x.
    for (int i = 0; i < OrvoNSXmlParser::kMaxDepth - 1; ++i)
        level = level.toMap().value("key");
    EXPECT_EQ(level.toMap().value("value"), "x");
}

TEST(XmlReaderTest, TestParserReadsAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<response><result>ok</result></response>");
    file.close();
    EXPECT_EQ(testParser(path), (QVariantMap{{"result", QVariantMap{{"value", "ok"}}}}));
    EXPECT_FALSE(testParser(dir.filePath("missing.xml")));
}

TEST(XmlInExifTest, PropertyListRoundTripKeepsTheImageData)
{
    const QByteArray jpeg = smallJpeg();
    // The object mixes a letter outside ASCII, a number and a nested list, so each of these has to
    // survive the way through the comment and back.
    const QVariantMap object{{"code", "SMITH-Ü"}, {"count", 3}, {"list", QVariantList{"a", "b"}}};
    const std::optional<QByteArray> embedded = ZEPKIT_XMLinEXIF::jpegDataWithPropertyListObject(object, jpeg);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(ZEPKIT_XMLinEXIF::propertyListObjectForJpegData(*embedded), QVariant(object));
    // Still a JPEG of the same picture size.
    QBuffer buffer(const_cast<QByteArray*>(&*embedded));
    // The reader needs a device, and QBuffer accepts only a pointer to non-const data. The bytes
    // are only read here, which is why the cast above does not change them.
    QImageReader reader(&buffer, "jpeg");
    EXPECT_EQ(reader.size(), QSize(64, 48));

    EXPECT_FALSE(ZEPKIT_XMLinEXIF::propertyListObjectForJpegData(jpeg));          // no comment
    EXPECT_FALSE(ZEPKIT_XMLinEXIF::jpegDataWithPropertyListObject(object, "nope")); // not a JPEG
    EXPECT_FALSE(ZEPKIT_XMLinEXIF::jpegDataWithPropertyListObject(QVariant(), jpeg));
    EXPECT_FALSE(ZEPKIT_XMLinEXIF::propertyListObjectForJpegAtPath(QString()));
}

// A property list survives the user comment whole, or nothing is stored: the
// EXIF data of a JPEG holds at most 64 KB, and exiv2 silently leaves out what
// does not fit.
TEST(XmlInExifTest, EveryTextSurvivesOrNothingIsStored)
{
    const QByteArray jpeg = smallJpeg();
    QTemporaryDir dir;
    const ZEPKIT_Base base;
    // The sizes lie on both sides of 64 KB, or 65536 bytes. With one byte a letter 40,000 ASCII
    // characters fit, but at two bytes each they would need 80,000. The accented letter takes two
    // bytes, so 28,000 of them need 56,000 and fit, while 40,000 do not.
    const struct {
        const char* what;
        QVariant object;
        bool stored;
    } cases[] = {
        {"characters beyond the Basic Multilingual Plane",
         QVariantMap{{"code", QString::fromUtf8("SMITH \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E")}, {"n", 1}}, true},
        {"accents, CJK and a combining mark", QVariantMap{{"t", QString::fromUtf8("caf\xC3\xA9 \xE5\x86\x99 e\xCC\x81")}},
         true},
        {"40,000 ASCII characters", QVariantMap{{"t", QString(40000, 'a')}}, true},
        {"28,000 characters outside ASCII", QVariantMap{{"t", QString(28000, QChar(0xE9))}}, true},
        {"70,000 ASCII characters", QVariantMap{{"t", QString(70000, 'a')}}, false},
        {"40,000 characters outside ASCII", QVariantMap{{"t", QString(40000, QChar(0xE9))}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QByteArray> embedded = ZEPKIT_XMLinEXIF::jpegDataWithPropertyListObject(c.object, jpeg);
        const QString path = dir.filePath("out.jpg");
        // All cases write to the same path, so a file from the case before would make a refusal
        // look as if it had stored something.
        QFile::remove(path);
        EXPECT_EQ(base.embedObjects(c.object, jpeg, path, nullptr), c.stored);
        if (!c.stored) {
            // Both ways of embedding have to refuse, the one that returns bytes and the one that
            // writes a file.
            EXPECT_FALSE(embedded);
            EXPECT_FALSE(QFile::exists(path));
            continue;
        }
        ASSERT_TRUE(embedded);
        EXPECT_EQ(ZEPKIT_XMLinEXIF::propertyListObjectForJpegData(*embedded), c.object);
        // Reading through the path as well shows that the file on disk holds the same object as
        // the bytes in memory.
        EXPECT_EQ(ZEPKIT_XMLinEXIF::propertyListObjectForJpegAtPath(path), c.object);
    }
}

TEST(JpegWriterTest, WritesScaledJpegWithEmbeddedObjectNeverEnlarging)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.png");
    QImage image(1000, 500, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(source));
    const ZEPKIT_Base base;
    const struct {
        // The limit applies to the longer side and keeps the proportions: 1000 x 500 with 500
        // gives 500 x 250. A limit of 2000 leaves the size alone, and the sign is ignored, so -500
        // acts like 500.
        double maxDimension;
        QSize expected;
    } cases[] = {{2000, {1000, 500}}, {500, {500, 250}}, {-500, {500, 250}}};
    for (const auto& c : cases) {
        const QString out = dir.filePath("out.png"); // the extension becomes "jpg"
        // Without this a call that wrote nothing could pass on the output of the round before.
        QFile::remove(dir.filePath("out.jpg"));
        ASSERT_TRUE(base.imageAtPath(source, c.maxDimension, out, QVariantMap{{"k", "v"}})) << c.maxDimension;
        QImageReader reader(dir.filePath("out.jpg"));
        EXPECT_EQ(reader.size(), c.expected) << c.maxDimension;
        EXPECT_EQ(ZEPKIT_XMLinEXIF::propertyListObjectForJpegAtPath(dir.filePath("out.jpg")),
                  QVariant(QVariantMap{{"k", "v"}}));
    }
    // The size limit is required: without a value the call is refused, although the source itself
    // is good.
    EXPECT_FALSE(base.imageAtPath(source, std::nullopt, dir.filePath("x.jpg"), {}));
    EXPECT_FALSE(base.imageAtPath(dir.filePath("missing.png"), 100, dir.filePath("x.jpg"), {}));
    QString error;
    // The parent folders are not created for the caller; the call fails and describes the problem
    // in error. The other calls pass a null pointer, so asking for that text is optional.
    EXPECT_FALSE(base.embedObjects({}, smallJpeg(), dir.filePath("no/such/folder/x.jpg"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(base.embedObjects(QVariantMap{{"k", "v"}}, "not a jpeg", dir.filePath("y.jpg"), nullptr));
    // The bytes are refused before anything appears under the target name.
    EXPECT_FALSE(QFile::exists(dir.filePath("y.jpg")));
}

// A source photo and an output whose names are not UTF-8 are read and
// written themselves; a FIFO under a photo's name is never waited on.
TEST(JpegWriterTest, NamesThatAreNotUtf8AndFifos)
{
    QTemporaryDir dir;
    const QByteArray folder = NativePath::toNative(dir.path());
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // The single byte e9 is not valid UTF-8, so the name has to go through NativePath in both
    // directions to reach the same file again.
    const QString source = NativePath::fromNative(folder + "/caf\xe9.png");
    ASSERT_TRUE(FileManager::writeFileAtomically(source, png));
    const QString out = NativePath::fromNative(folder + "/out\xe9.png");
    const ZEPKIT_Base base;
    ASSERT_TRUE(base.imageAtPath(source, 50, out, QVariantMap{{"k", "v"}}));
    // The output was asked for with a png extension. Replacing it by jpg must leave the odd byte
    // in the rest of the name as it is.
    const QString jpg = NativePath::fromNative(folder + "/out\xe9.jpg");
    EXPECT_EQ(FileManager::itemKind(jpg), FileManager::ItemKind::File);
    EXPECT_EQ(ZEPKIT_XMLinEXIF::propertyListObjectForJpegAtPath(jpg), QVariant(QVariantMap{{"k", "v"}}));

    const QByteArray fifo = folder + "/pipe.jpg";
    // Opening a FIFO for reading normally blocks until someone writes to it, and nobody does here,
    // so a reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_FALSE(ZEPKIT_XMLinEXIF::propertyListObjectForJpegAtPath(NativePath::fromNative(fifo)));
    EXPECT_FALSE(base.imageAtPath(NativePath::fromNative(fifo), 50, out, {}));
}

TEST(OrientationTest, TagsAsDegreesAndStoredOrientation)
{
    // EXIF defines tags 1 to 8. The values 0 and 9 lie outside and give 0, the same as the upright
    // tag 1, so a result of 0 does not show that the tag was valid. The plain turns 3, 6 and 8
    // give their degrees, and the mirrored tags 2, 4, 5 and 7 give values from 0x2000 upwards.
    const std::pair<int, short> table[] = {{0, 0}, {1, 0}, {2, 0x2000}, {3, 180}, {4, 0x3000},
                                           {5, 0x310E}, {6, 90}, {7, 0x305A}, {8, 270}, {9, 0}};
    for (const auto& [tag, degrees] : table)
        EXPECT_EQ(convertOrientationTagAsDegrees(tag), degrees) << tag;

    QTemporaryDir dir;
    testphotos::PhotoRecipe recipe;
    recipe.orientation = 6;
    ASSERT_TRUE(testphotos::writePhoto(dir.filePath("six.jpg"), recipe));
    recipe.orientation.reset();
    ASSERT_TRUE(testphotos::writePhoto(dir.filePath("none.jpg"), recipe));
    // The stored tag itself comes back, not degrees. A photo without the tag counts as 1, the
    // upright orientation, and 0 is left for a file that cannot be read.
    EXPECT_EQ(getImageRotation(dir.filePath("six.jpg")), 6);
    EXPECT_EQ(getImageRotation(dir.filePath("none.jpg")), 1);
    EXPECT_EQ(getImageRotation(dir.filePath("missing.jpg")), 0);
}

TEST(RotationTest, CanvasIsTheTurnedBoundingBox)
{
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // One marked corner tells the directions apart: a clockwise quarter turn would bring it to the
    // top right, at 299, 0, with the same canvas size.
    image.setPixelColor(0, 0, Qt::red); // top left corner
    const QImage quarter = imageRotatedByDegrees(image, 90);
    EXPECT_EQ(quarter.size(), QSize(300, 400));
    // A quarter turn counter-clockwise brings the top left corner to the bottom left.
    EXPECT_EQ(quarter.pixelColor(0, 399), QColor(Qt::red));
    const QImage slanted = imageRotatedByDegrees(image, 45);
    // At 45 degrees each side adds its length divided by the square root of 2 to both width and
    // height: 700 / 1.414 is about 494.97. The tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(slanted.width(), 495, 1);  // (400 + 300) / sqrt(2)
    EXPECT_NEAR(slanted.height(), 495, 1);
    // The slanted picture does not reach the corners of its canvas, and they stay transparent.
    EXPECT_EQ(slanted.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(imageRotatedByDegrees(QImage(), 90).isNull());
}
