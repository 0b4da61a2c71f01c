#pragma once
// The reassign sheet's photo view: one photo, as large as the view allows,
// sharp (decoded at the size it is shown, never blown up from a thumbnail),
// turned as its EXIF orientation says. Photos are decoded off the main thread;
// a photo that arrives after another was asked for is dropped.
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class ReassignImageView : public QWidget {
    Q_OBJECT

public:
    explicit ReassignImageView(QWidget* parent = nullptr);

    // Shows the photo file at `path`; none shows no photo. Only regular files
    // are read (a FIFO or a folder shows nothing).
    void setImagePath(const std::optional<QString>& path);
    std::optional<QString> imagePath() const { return path_; }
    // Whether the photo asked for last is on screen.
    bool hasImage() const { return !image_.isNull(); }
    QSize imageSize() const { return image_.size(); }

    QSize sizeHint() const override { return {640, 480}; }

    // The photo at `path` decoded at about `target` pixels (never larger than
    // stored), turned upright; a null image when it cannot be read. Any thread.
    static QImage decodeForDisplay(const QString& path, QSize target);

signals:
    // A requested photo has been decoded and shown (or could not be read).
    void imageLoaded(const QString& path, bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void requestLoad();

    std::optional<QString> path_;
    QImage image_;
    QSize requestedFor_;
    quint64 generation_ = 0;
};
