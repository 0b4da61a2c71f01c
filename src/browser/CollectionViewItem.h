#pragma once
// One cell of the photo grid: the photo's thumbnail with its name (without the
// extension) below it, a red border while it is selected, and a double click
// that opens the photo in the desktop's default application.
//
// Cells are not widgets: the grid keeps one for every index path on screen,
// recycles them as it scrolls, and paints them itself.
#include "browser/PhotoEntry.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

class CollectionViewItem {
public:
    static constexpr double cSelectedBorderWidth = 5.0;

    CollectionViewItem() = default;

    // A second text field of the cell; none, and nothing reads it.
    std::optional<QString> textField2;

    // The photo shown. Setting it refreshes the cell: with a photo, the name
    // field shows its file name without the extension and the image is cleared
    // until the grid hands over the thumbnail; none clears both.
    const std::optional<PhotoEntry>& imageFile() const { return imageFile_; }
    void setImageFile(const std::optional<PhotoEntry>& photo);

    // The image view and the name field.
    const QImage& image() const { return image_; }
    void setImage(const QImage& image) { image_ = image; }
    const QString& text() const { return text_; }

    // Selected state with its border: width 5 when selected, 0 when not; red.
    void setHighlight(bool selected);
    bool isSelected() const { return selected_; }
    double borderWidth() const { return borderWidth_; }
    QColor borderColor() const { return Qt::red; }

    // A press with the given click count. A double click opens the photo
    // (QDesktopServices::openUrl) and is handled here (true); any other click
    // count is left to the grid's selection handling (false). A double click
    // on a cell without a photo does nothing and is handled too.
    bool mouseDown(int clickCount) const;

    void paint(QPainter& painter, const QRectF& rect) const;

private:
    std::optional<PhotoEntry> imageFile_;
    QImage image_;
    QString text_;
    bool selected_ = false;
    double borderWidth_ = 0.0;
};
