#pragma once
// The folder model behind the photo grid: scans one folder for photo files,
// sorts them by the key and direction chosen in the preferences, gives every
// photo its section code (the part of its name before the first "_") and cuts
// the sorted list into sections, one per run of consecutive photos with the
// same code, or one section for all photos in single-section mode.
//
// Loads and the grid's questions run on the main thread. The sorted list is
// also read from the working queue: it is handed out as an immutable snapshot
// that a load replaces as a whole.
#include "browser/IndexPath.h"
#include "browser/PhotoEntry.h"
#include "platform/FileManager.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct Notification;

class ImageDirectoryLoader : public QObject {
    Q_OBJECT

public:
    // The code of a section in single-section mode.
    static inline const QString cSingleModeCode = QStringLiteral("singleMode");
    // The code of a photo whose base name has no "_".
    static inline const QString cOriginalFileNameCode = QStringLiteral("?originalFileName?");

    struct SectionAttributes {
        int sectionOffset = 0; // index of the section's first photo in the full list
        int sectionLength = 0; // number of photos in the section
        friend bool operator==(const SectionAttributes&, const SectionAttributes&) = default;
    };

    explicit ImageDirectoryLoader(QObject* parent = nullptr);
    ~ImageDirectoryLoader() override;

    // Registers the model as observer of "myCustomId" (it only logs).
    void doMyInitStuff();

    // Scans, sorts and cuts the folder into sections, synchronously. When the
    // folder cannot be listed the model keeps its previous contents.
    void loadDataForFolderWithUrl(const QString& folderPath);
    // Rebuilds photos and sections from an already sorted list; with none,
    // keeps the photos and recomputes only the section table.
    void setupDataForUrls(const std::optional<QStringList>& urls);

    // The photo files directly inside a folder whose type is an image, in the
    // order the file system lists them; files younger than the settle delay
    // are left out when the delay is on. None only when the folder cannot be
    // listed. The class-level form logs its details when "palloNeedToFillIn"
    // is on.
    static std::optional<QStringList> getFilesURLFromFolderClass(const QString& folderPath);
    // Every photo in the folder now, settled or not, in the order the
    // preferences choose for the grid: what a run started on the folder
    // works on, whatever the grid shows at that moment. None when the
    // folder cannot be listed. Any thread.
    static std::optional<QStringList> sortedPhotosOfFolder(const QString& folderPath);

    // The section code of a photo path (see the class comment).
    static QString sectionCodeForPath(const QString& path);

    int numberOfSections() const { return numberOfSections_; }
    bool singleSectionMode() const { return singleSectionMode_; }
    void setSingleSectionMode(bool on) { singleSectionMode_ = on; }
    int numberOfItems() const { return static_cast<int>(imageFiles_.size()); }
    int numberOfItemsInSection(int section) const;
    std::optional<PhotoEntry> imageFileForIndexPath(const IndexPath& indexPath) const;
    // The same photo without the log lines: the grid reads ahead a screen or
    // two of photos for their thumbnails on every scroll step.
    std::optional<PhotoEntry> photoForReadAhead(const IndexPath& indexPath) const;
    std::optional<QString> barcodeidForSection(int section) const;

    const std::vector<SectionAttributes>& sectionsAttributesArray() const { return sectionsAttributesArray_; }
    const std::vector<int>& sectionLengthArray() const { return sectionLengthArray_; }
    const std::vector<PhotoEntry>& imageFiles() const { return imageFiles_; }

    // The sorted list of the last load; null before the first load and when
    // the last load produced no sorted list. Any thread; the list a caller
    // holds never changes.
    std::shared_ptr<const QStringList> fSortedUrls() const;

    bool fVerbose = false;

    // Photos the last load left out because they were younger than the settle
    // delay: the milliseconds until the first of them has settled, when the
    // folder should be looked at again; none when every photo was taken.
    std::optional<qint64> msUntilLeftOutPhotosSettle() const { return settleWaitMs_; }

    // Observer of "myCustomId": logs the command and section id.
    void logSectionRequest(const Notification& notification);

private:
    std::optional<QStringList> getFilesURLFromFolder(const QString& folderPath);
    void makePhotoEntriesAndSections(const QStringList& urls);
    void makeSectionRanges();
    void setSortedUrls(std::shared_ptr<const QStringList> urls);
    QString sectionTableText() const;

    std::vector<PhotoEntry> imageFiles_;
    int numberOfSections_ = 1;
    bool singleSectionMode_ = false;
    std::vector<int> sectionLengthArray_;
    std::vector<SectionAttributes> sectionsAttributesArray_;
    QVariantMap curinfo_;
    std::vector<QVariantMap> sectionLengthArray2_;
    QHash<QString, FileManager::FileIdentity> filesByPath_; // the files the last scan saw
    std::optional<qint64> settleWaitMs_;    // the last scan left out photos still too young

    mutable std::mutex sortedMutex_;
    std::shared_ptr<const QStringList> fSortedUrls_;
};
