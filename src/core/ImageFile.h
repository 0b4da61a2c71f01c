#pragma once
// One photo of the browser's current list: its file, its name as it was when
// the record was made, a small thumbnail made once, and the section code that
// the folder model assigns. Shared by reference (the folder model's list and
// the grid cell that shows the photo hold the same record).
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class ImageFile {
public:
    // `init(url:)`: never fails; a file that yields no image gets no thumbnail.
    explicit ImageFile(const QString& url);

    // At most 160 pixels on the long side, upright, from the file's embedded
    // thumbnail when it has one; none when the file yields no image.
    const std::optional<QImage>& thumbnail() const { return thumbnail_; }
    // The last path component when the record was made (not updated on rename).
    const QString& fileName() const { return fileName_; }
    const QString& fileurl() const { return fileurl_; }
    const std::optional<QString>& basecode() const { return basecode_; }
    void setBasecode(const std::optional<QString>& basecode) { basecode_ = basecode; }

    static constexpr int thumbnailMaxPixelSize = 160;

private:
    static std::optional<QImage> getThumbnailImage(const QString& absolutePath);

    std::optional<QImage> thumbnail_;
    QString fileName_;
    QString fileurl_;
    std::optional<QString> basecode_;
};

using ImageFilePtr = std::shared_ptr<ImageFile>;
