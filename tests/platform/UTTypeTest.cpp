// Type identifiers from file names, and the image/data/item conformance.
#include "platform/UTType.h"

#include "TestEnv.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TEST(UTType, ExtensionsMapCaseInsensitively)
{
    // A row without an identifier must have image and jpeg false, because the checks below join
    // both flags to the presence of a type.
    struct Case {
        const char* path;
        std::optional<QString> type;
        bool image;
        bool jpeg;
    };
    // The last suffix decides: archive.jpg.gz is looked up by gz and gives nothing, while a name
    // that is all suffix, .jpg, still gives JPEG.
    const Case cases[] = {
        {"/a/DSC_0001.JPG", UTType::jpeg, true, true},
        {"/a/x.jpeg", UTType::jpeg, true, true},
        {"/a/x.JpE", UTType::jpeg, true, true},
        {"/a/x.png", UTType::png, true, false},
        {"/a/x.TIFF", UTType::tiff, true, false},
        {"/a/x.heic", UTType::heic, true, false},
        {"/a/x.webp", UTType::webp, true, false},
        {"/a/x.NEF", UTType::cameraRawImage, true, false},
        {"/a/x.x3f", UTType::cameraRawImage, true, false},
        {"/a/x.txt", std::nullopt, false, false},
        {"/a/x.mov", std::nullopt, false, false},
        {"/a/noextension", std::nullopt, false, false},
        {"/a/archive.jpg.gz", std::nullopt, false, false},
        {"/a.jpg/file", std::nullopt, false, false}, // a dot in the folder path plays no part
        {"/a/.jpg", UTType::jpeg, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto type = UTType::typeIdentifierForPath(QString::fromUtf8(c.path));
        EXPECT_EQ(type, c.type);
        // The && tests the optional before it is dereferenced, so a path without an identifier
        // counts as conforming to nothing.
        EXPECT_EQ(type && UTType::conformsTo(*type, UTType::image), c.image);
        EXPECT_EQ(type && UTType::conformsTo(*type, UTType::jpeg), c.jpeg);
    }
}

TEST(UTType, ConformanceTree)
{
    EXPECT_TRUE(UTType::conformsTo(UTType::jpeg, UTType::item));
    EXPECT_TRUE(UTType::conformsTo(UTType::image, UTType::data));
    // Conformance runs one way, from the narrow type up to the general one.
    EXPECT_FALSE(UTType::conformsTo(UTType::image, UTType::jpeg));
    EXPECT_FALSE(UTType::conformsTo(UTType::folder, UTType::data));
    EXPECT_FALSE(UTType::conformsTo(UTType::data, UTType::image));
    // An unknown identifier conforms to nothing, not even to item.
    EXPECT_FALSE(UTType::conformsTo(QStringLiteral("dyn.unknown"), UTType::item));

    // List equality includes the order, so jpg has to come first here.
    EXPECT_EQ(UTType::extensionsConformingTo(UTType::jpeg), (QStringList{"jpg", "jpeg", "jpe"}));
    // The images are checked by membership, so further extensions or another order do not fail the
    // test.
    const QStringList images = UTType::extensionsConformingTo(UTType::image);
    for (const char* e : {"jpg", "png", "gif", "bmp", "tif", "tiff", "heic", "heif", "webp", "cr2", "cr3", "crw",
                          "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf", "rw2", "pef", "srw", "x3f"})
        EXPECT_TRUE(images.contains(QLatin1String(e))) << e;
}

TEST(UTType, ItemsOnDisk)
{
    testutil::TempFolder tmp;
    ASSERT_TRUE(testutil::writeFile(tmp.filePath("p.JPG"), "x"));
    ASSERT_TRUE(testutil::writeFile(tmp.filePath("notes.txt"), "x"));
    // A folder with an image suffix shows that what is on disk decides before the name does.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("folder.jpg"));
    EXPECT_EQ(UTType::typeIdentifierOfItem(tmp.filePath("p.JPG")), UTType::jpeg);
    // From its path alone a .txt name has no identifier; as an existing file it falls back to
    // data.
    EXPECT_EQ(UTType::typeIdentifierOfItem(tmp.filePath("notes.txt")), UTType::data);
    EXPECT_EQ(UTType::typeIdentifierOfItem(tmp.filePath("folder.jpg")), UTType::folder);
    // The suffix would give JPEG, but an item that does not exist has no type.
    EXPECT_EQ(UTType::typeIdentifierOfItem(tmp.filePath("missing.jpg")), std::nullopt);
}

} // namespace
