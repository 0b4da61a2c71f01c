/*
 * Turns a folder into the photos and sections of the grid. loadDataForFolderWithUrl() scans, sorts
 * and publishes the paths; setupDataForUrls() then builds an entry per photo and a length per
 * section, from which makeSectionRanges() derives pairs of offset and length. Lookups by section
 * and item go through those pairs into one flat photo list, so the lengths must be complete before
 * the ranges are made.
 */
#include "browser/ImageDirectoryLoader.h"

#include "chain/SourceFolderListing.h"

#include "core/PreferencesViewControllerServices.h"
#include "platform/LogLine.h"
#include "core/Constants.h"
#include "core/FileSystemHelpers.h"
#include "core/PhotoMetadata.h"
#include "core/PhotoOrdering.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UTType.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr const char* cLoaderClassName = "ImageDirectoryLoader";

} // namespace

ImageDirectoryLoader::ImageDirectoryLoader(QObject* parent) : QObject(parent) {}

ImageDirectoryLoader::~ImageDirectoryLoader() = default;

void ImageDirectoryLoader::doMyInitStuff()
{
    LogLine::writeFor(cLoaderClassName, "doMyInitStuff()");
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("myCustomId"), [this](const Notification& n) { logSectionRequest(n); }, this);
}

void ImageDirectoryLoader::logSectionRequest(const Notification& notification)
{
    if (!notification.userInfo)
        return;
    const QVariantMap& info = *notification.userInfo;
    // One value that is not a string is enough for nothing to be logged.
    for (auto it = info.constBegin(); it != info.constEnd(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return;
    }
    if (info.contains(QStringLiteral("command")))
        LogLine::write(QStringLiteral("command = ") + info.value(QStringLiteral("command")).toString());
    if (info.contains(QStringLiteral("sectionid")))
        LogLine::write(QStringLiteral("sectionid = ") + info.value(QStringLiteral("sectionid")).toString());
}

// The code is the part of the file name before the first separator, with spaces counted as
// separators. If the separator is "_", "/p/12 34.v2.jpg" becomes "12 34.v2", then "12_34.v2", and
// gives "12". A name without a separator gets cOriginalFileNameCode, and one that starts with a
// separator gets an empty code.
QString ImageDirectoryLoader::sectionCodeForPath(const QString& path)
{
    QString base = QFileInfo(path).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is not taken as the start of an extension, so ".abc" keeps its whole
    // name.
    if (dot > 0)
        base.truncate(dot);
    base.replace(QLatin1Char(' '), cDefaultComponentSeparator1);
    const qsizetype sep = base.indexOf(cDefaultComponentSeparator1);
    if (sep < 0)
        return cOriginalFileNameCode;
    return base.left(sep);
}

std::optional<QStringList> ImageDirectoryLoader::getFilesURLFromFolderClass(const QString& folderPath)
{
    return SourceFolderListing::photosOfFolder(folderPath);
}

std::optional<QStringList> ImageDirectoryLoader::getFilesURLFromFolder(const QString& folderPath)
{
    // The scan refills both members through the pointers it is given. Clearing them first keeps
    // file identities of an earlier folder from reaching makePhotoEntriesAndSections().
    filesByPath_.clear();
    settleWaitMs_.reset();
    return SourceFolderListing::scan(folderPath, fVerbose, SourceFolderListing::ScanLog::Instance, &filesByPath_,
                                     &settleWaitMs_);
}

std::optional<QStringList> ImageDirectoryLoader::sortedPhotosOfFolder(const QString& folderPath)
{
    return SourceFolderListing::sortedPhotosOfFolder(folderPath);
}

void ImageDirectoryLoader::loadDataForFolderWithUrl(const QString& folderPath)
{
    LogLine::writeFor(cLoaderClassName, "loadDataForFolderWithUrl", QStringLiteral(". folder = ") + folderPath);
    const std::optional<QStringList> urls = getFilesURLFromFolder(folderPath);
    // Returning here leaves the sorted list, photos and sections of the previous load in place.
    if (!urls) {
        LogLine::write(QStringLiteral("Inside loadDataForFolderWithUrl.. folderURL is NIL?????"));
        return;
    }

    const std::optional<QStringList> sorted = SourceFolderListing::sortAsChosen(*urls);
    setSortedUrls(sorted ? std::make_shared<const QStringList>(*sorted) : nullptr);
    setupDataForUrls(sorted);
}

void ImageDirectoryLoader::setSortedUrls(std::shared_ptr<const QStringList> urls)
{
    // The lock covers only the change of pointer. The list itself is const, so a caller of
    // fSortedUrls() can go on reading the list it got while a new one takes its place.
    std::lock_guard lock(sortedMutex_);
    fSortedUrls_ = std::move(urls);
}

std::shared_ptr<const QStringList> ImageDirectoryLoader::fSortedUrls() const
{
    std::lock_guard lock(sortedMutex_);
    return fSortedUrls_;
}

void ImageDirectoryLoader::setupDataForUrls(const std::optional<QStringList>& urls)
{
    LogLine::write(QStringLiteral("insdide setupDataForUrls..."));
    sectionsAttributesArray_.clear();
    // Collected before the rebuild, so the log shows the lengths of the previous load.
    QString lengths;
    for (int n : sectionLengthArray_)
        lengths += QString::number(n) + QLatin1Char(' ');
    LogLine::write(QStringLiteral("sectionLengthArray -> ") + lengths);
    if (urls)
        makePhotoEntriesAndSections(*urls);
    sectionsAttributesArray_.clear();
    // makeSectionRanges() counts up from this 1, so even an empty list of paths ends with one
    // section.
    numberOfSections_ = 1;
    if (!singleSectionMode_)
        makeSectionRanges();
    else
        sectionsAttributesArray_.push_back({0, numberOfItems()});
}

// Expects the paths already grouped by code, because each is compared only with the one before it:
// A A B gives the lengths 2 and 1, but A B A gives three sections. sectionLengthArray_ and
// sectionLengthArray2_ grow together, so one index finds a section's length in the first and its
// code in the second.
void ImageDirectoryLoader::makePhotoEntriesAndSections(const QStringList& urls)
{
    imageFiles_.clear();
    imageFiles_.reserve(static_cast<size_t>(urls.size()));
    sectionLengthArray_.clear();
    sectionLengthArray2_.clear();
    // Holds a "_", so no section code equals it: the first photo opens a section.
    QString previous = QStringLiteral("0101prev_string--pallon");
    int sections = 0;
    int count = 0;
    for (const QString& url : urls) {
        const QString code = sectionCodeForPath(url);
        int current = 0;
        if (singleSectionMode_) {
            count += 1;
            // In this mode one length is rewritten for each photo and one info entry is kept,
            // under cSingleModeCode. The photos still keep their own codes in basecode.
            sectionLengthArray_.assign(1, count);
            curinfo_.insert(QStringLiteral("barcodeid"), cSingleModeCode);
            LogLine::write(QStringLiteral("singlesection"));
            if (sectionLengthArray2_.empty())
                sectionLengthArray2_.push_back(curinfo_);
            current = 1;
        } else {
            if (code == previous) {
                count += 1;
            } else {
                sections += 1;
                sectionLengthArray_.push_back(1);
                curinfo_.insert(QStringLiteral("barcodeid"), code);
                sectionLengthArray2_.push_back(curinfo_);
                LogLine::write(QStringLiteral("new section.......==================================="));
                previous = code;
                count = 1;
            }
            current = sections;
        }
        // Sections are counted from 1 here, hence the index one lower. The length is brought up to
        // date with each photo, so the last section needs no closing step after the loop.
        sectionLengthArray_[static_cast<size_t>(current - 1)] = count;
        curinfo_.insert(QStringLiteral("curcount"), count);

        PhotoEntry photo;
        photo.fileurl = url;
        photo.fileName = QFileInfo(url).fileName();
        photo.basecode = code;
        // A path that the scan did not record yields a default-constructed identity.
        const FileManager::FileIdentity file = filesByPath_.value(url);
        // Whole milliseconds only; the division drops the rest, so 1999999 ns become 1 ms.
        photo.modifiedMs = file.modifiedNanoseconds / 1000000;
        photo.device = file.device;
        photo.inode = file.inode;
        LogLine::write(photo.fileName + QStringLiteral(" = ") + code);
        imageFiles_.push_back(std::move(photo));
    }
}

// Adds up the lengths to find where each section starts. Lengths 2, 1 and 3 with 6 photos give (0,
// 2), (2, 1) and (3, 3), and numberOfSections_ rises from 1 to 3. It relies on setupDataForUrls()
// having emptied the ranges and reset that count.
void ImageDirectoryLoader::makeSectionRanges()
{
    const int total = numberOfItems();
    // With fewer than two lengths, or a first one that already covers all photos, a single range
    // is enough.
    if (singleSectionMode_ || sectionLengthArray_.size() < 2 || sectionLengthArray_.front() >= total) {
        sectionsAttributesArray_.push_back({0, total});
        return;
    }
    sectionsAttributesArray_.push_back({0, sectionLengthArray_.front()});
    for (size_t i = 0; i + 1 < sectionLengthArray_.size(); ++i) {
        numberOfSections_ += 1;
        // This reference points into the vector, and push_back() may move its elements, so the
        // offset is worked out before the next range is added.
        const SectionAttributes& last = sectionsAttributesArray_.back();
        const int offset = last.sectionOffset + last.sectionLength;
        int length = sectionLengthArray_[i + 1];
        // The range that reaches the total takes exactly what is left, so no range runs past the
        // last photo.
        if (offset + length >= total) {
            sectionsAttributesArray_.push_back({offset, total - offset});
            break;
        }
        sectionsAttributesArray_.push_back({offset, length});
    }
}

QString ImageDirectoryLoader::sectionTableText() const
{
    QString text;
    for (const SectionAttributes& a : sectionsAttributesArray_)
        text += QStringLiteral("(%1, %2) ").arg(a.sectionOffset).arg(a.sectionLength);
    return QStringLiteral("sectionsAttributesArray = ") + text;
}

int ImageDirectoryLoader::numberOfItemsInSection(int section) const
{
    LogLine::writeFor(cLoaderClassName, "numberOfItemsInSection(_:)", QStringLiteral("."));
    if (fVerbose)
        LogLine::write(sectionTableText());
    if (sectionsAttributesArray_.empty()) {
        LogLine::write(QStringLiteral("inside numberOfItemsInSection...sectionsAttributesArray isEmpty..."));
        return 0;
    }
    // An unknown section counts as empty instead of being an error.
    if (section < 0 || static_cast<size_t>(section) >= sectionsAttributesArray_.size()) {
        LogLine::write(QStringLiteral("inside numberOfItemsInSection(_:)...section >= sectionsAttributesArray.count..."));
        return 0;
    }
    return sectionsAttributesArray_[static_cast<size_t>(section)].sectionLength;
}

// Finds the photo through photoForReadAhead() and adds only the log lines.
std::optional<PhotoEntry> ImageDirectoryLoader::imageFileForIndexPath(const IndexPath& indexPath) const
{
    LogLine::writeFor(cLoaderClassName, "imageFileForIndexPath(_:)", QStringLiteral("."));
    if (fVerbose) {
        LogLine::write(sectionTableText());
        LogLine::write(QStringLiteral("indexPath = ") + indexPath.toString());
    }
    return photoForReadAhead(indexPath);
}

// Writes no log and returns a copy of the entry, or none for an index path outside the table. With
// the ranges (0, 2) and (2, 1), section 1 item 0 is photo 2, while section 1 item 1 is refused
// even if a photo 3 exists.
std::optional<PhotoEntry> ImageDirectoryLoader::photoForReadAhead(const IndexPath& indexPath) const
{
    if (sectionsAttributesArray_.empty() || indexPath.section < 0
        || static_cast<size_t>(indexPath.section) >= sectionsAttributesArray_.size() || indexPath.item < 0)
        return std::nullopt;
    const SectionAttributes& attrs = sectionsAttributesArray_[static_cast<size_t>(indexPath.section)];
    // An item past its own section would name a photo of the next one.
    if (indexPath.item >= attrs.sectionLength)
        return std::nullopt;
    // Added in 64 bits, so a large item number can't overflow the sum.
    const qint64 index = static_cast<qint64>(attrs.sectionOffset) + indexPath.item;
    if (index >= static_cast<qint64>(imageFiles_.size()))
        return std::nullopt;
    return imageFiles_[static_cast<size_t>(index)];
}

std::optional<QString> ImageDirectoryLoader::barcodeidForSection(int section) const
{
    LogLine::writeFor(cLoaderClassName, "barcodeidForSection(_:)", QStringLiteral("."));
    // The bound is the list of codes, not the ranges: after an empty list of paths section 0
    // exists but has no code, and the result is none. In single-section mode only section 0 has
    // one.
    if (section < 0 || static_cast<size_t>(section) >= sectionLengthArray2_.size())
        return std::nullopt;
    const QVariant value = sectionLengthArray2_[static_cast<size_t>(section)].value(QStringLiteral("barcodeid"));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}
