#pragma once
// The photo grid: sections of photo cells, each section under its header, laid
// out like a flow layout (rows of equal cells, wrapped to the width), with a
// selection. Only the cells and headers on screen exist and are painted, so a
// folder of many thousand photos scrolls as smoothly as a small one; the
// thumbnails are made off the main thread and appear as they arrive.
#include "browser/CollectionViewItem.h"
#include "browser/HeaderView.h"
#include "browser/IndexPath.h"
#include "browser/ThumbnailLoader.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSizeF>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class PhotoGridView;
class QMimeData;

// What the grid asks of its owner: the data source, layout delegate and
// delegate in one.
class PhotoGridDataSource {
public:
    virtual ~PhotoGridDataSource() = default;
    virtual int numberOfSections(PhotoGridView& grid) = 0;
    virtual int numberOfItemsInSection(PhotoGridView& grid, int section) = 0;
    // Fills a cell for an index path (photo and highlight).
    virtual void configureItem(PhotoGridView& grid, CollectionViewItem& item, const IndexPath& indexPath) = 0;
    // The photo of an index path that is not on screen yet, for reading its
    // thumbnail ahead. By default a cell is filled for it and thrown away.
    virtual std::optional<PhotoEntry> photoForReadAhead(PhotoGridView& grid, const IndexPath& indexPath);
    // Fills a section header.
    virtual void configureHeader(PhotoGridView& grid, HeaderView& header, int section) = 0;
    // The size of every cell.
    virtual QSizeF sizeForItem(PhotoGridView& grid) = 0;
    // Selection answers, after the selection changed by a click or a command.
    virtual void didSelectItems(PhotoGridView&, const QSet<IndexPath>&) {}
    virtual void didDeselectItems(PhotoGridView&, const QSet<IndexPath>&) {}

    // Drag and drop. A drag offers each dragged photo as its file (a file URL
    // and, as text, its path); none leaves that item out of the drag.
    virtual bool canDragItems(PhotoGridView&, const QSet<IndexPath>&) { return false; }
    virtual std::optional<QString> pasteboardPathForItem(PhotoGridView&, const IndexPath&) { return std::nullopt; }
    // Whether a drop of these files onto the section of `indexPath` may go on
    // (the grid shows its drop indicator only then).
    virtual bool validateDrop(PhotoGridView&, const QStringList&, const IndexPath&) { return false; }
    // The drop itself; true when it was taken.
    virtual bool acceptDrop(PhotoGridView&, const QStringList&, const IndexPath&) { return false; }
};

class PhotoGridView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Flow layout: section insets, spacing and the header's height.
    static constexpr int cInsetTop = 30;
    static constexpr int cInsetLeft = 20;
    static constexpr int cInsetBottom = 30;
    static constexpr int cInsetRight = 20;
    static constexpr int cSpacing = 10;
    static constexpr int cHeaderHeight = HeaderView::cHeight;

    enum class ScrollPosition { Top, Bottom, Nearest };

    explicit PhotoGridView(QWidget* parent = nullptr);
    ~PhotoGridView() override;

    void setDataSource(PhotoGridDataSource* dataSource);
    // Asks the data source again for everything: sections, counts, cell size,
    // every cell and header on screen. Selected index paths that no longer
    // exist are dropped from the selection.
    void reloadData();

    int numberOfSections() const { return static_cast<int>(counts_.size()); }
    int numberOfItemsInSection(int section) const;

    // Selection. The commands tell the data source what changed.
    QSet<IndexPath> selectionIndexPaths() const { return selection_; }
    bool isSelected(const IndexPath& indexPath) const { return selection_.contains(indexPath); }
    void selectItems(const QSet<IndexPath>& indexPaths);
    void deselectItems(const QSet<IndexPath>& indexPaths);
    void selectAll();
    void deselectAll();
    // Where the keyboard stands: the item last pressed or moved to, else the
    // first selected one; none without either.
    std::optional<IndexPath> keyboardItem() const;
    // The section of keyboardItem(); the first section without one; none for
    // an empty grid.
    std::optional<int> keyboardSection() const;
    // Puts the keyboard on `indexPath` (none: nowhere) without changing the
    // selection, as after a reload that moved the photo it stood on.
    void setKeyboardItem(const std::optional<IndexPath>& indexPath);

    // Geometry in content coordinates (0 = top of the first header).
    QRect rectForItem(const IndexPath& indexPath) const;
    QRect rectForHeader(int section) const;
    int contentHeight() const;
    std::optional<IndexPath> indexPathForItemAt(const QPoint& viewportPos) const;
    void scrollToItem(const IndexPath& indexPath, ScrollPosition position);

    // The cells and headers that exist now (those on screen).
    QList<IndexPath> indexPathsForVisibleItems() const;
    CollectionViewItem* itemAtIndexPath(const IndexPath& indexPath);
    QList<int> visibleSections() const;
    HeaderView* headerForSection(int section);

    ThumbnailLoader& thumbnailLoader() { return *loader_; }
    // True when every cell on screen shows its thumbnail (or its photo has none).
    bool visibleThumbnailsComplete() const;

    // The section a drop at this point of the viewport would go to: the
    // section whose header or cells lie under it; none below the last one.
    std::optional<int> sectionAt(const QPoint& viewportPos) const;
    // The section the drag now over the grid would drop onto, if any.
    std::optional<int> dropTargetSection() const { return dropSection_; }
    // Band at the top and bottom edge in which a drag scrolls the grid.
    static constexpr int cAutoScrollMargin = 40;

signals:
    // After each paint of the grid.
    void painted();
    // When the last missing thumbnail on screen arrived.
    void visibleThumbnailsCompleted();
    // A drag left the grid for the drop target it shows (none: no target).
    void dropTargetChanged(std::optional<int> section);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void startDrag(const IndexPath& pressed);
    void setDropSection(std::optional<int> section);
    void updateDragTarget(const QPoint& viewportPos, const QMimeData* mime);
    void autoScrollStep();
    static QStringList pathsOfDrop(const QMimeData* mime);

    void computeLayout();
    void updateScrollBars();
    // Brings the cells and headers in line with what is on screen; with
    // `reconfigure` every one of them is filled again by the data source.
    void updateVisible(bool reconfigure);
    // The cells of the items between `top` and `bottom`: kept, taken from
    // the pool or made; the others go back to the pool.
    void updateVisibleCells(int top, int bottom, bool reconfigure);
    // The headers of the sections whose header shows between `top` and `bottom`.
    void updateVisibleHeaders(int top, int bottom, bool reconfigure);
    void requestThumbnails();
    // Asks the loader for thumbnails of the cell size at the screen's pixel
    // ratio; a new size takes the old thumbnails off the cells.
    void followPixelRatio();
    QList<IndexPath> indexPathsInRange(int top, int bottom) const;
    int flatIndex(const IndexPath& indexPath) const;
    IndexPath indexPathForFlat(int flat) const;
    void applySelectionChange(const QSet<IndexPath>& selected, const QSet<IndexPath>& deselected);
    // Keyboard: the first (step 1) or last (step -1) item of the first
    // section from `fromSection` on in that direction that has items.
    std::optional<IndexPath> firstItem(int fromSection, int step) const;
    // The item `rows` rows below (negative: above) `from`, in the same
    // column where the row has one, crossing into the neighbouring sections.
    std::optional<IndexPath> rowStep(const IndexPath& from, int rows) const;
    // Where an arrow, Home, End or page key moves to; none for other keys
    // or an empty grid.
    std::optional<IndexPath> keyTarget(int key) const;
    // Selects `target` alone, or with `extend` the range from the anchor to it.
    void moveCursorTo(const IndexPath& target, bool extend);
    // Return: opens the item under the keyboard as a double-click does.
    void openCurrentItem();
    void onThumbnailReady(const QString& key);
    int scrollY() const;

    PhotoGridDataSource* dataSource_ = nullptr;
    std::vector<int> counts_;
    std::vector<int> firstFlat_;  // flat index of each section's first item
    std::vector<int> sectionTop_; // top of each section; one more entry: the content height
    QSizeF itemSize_{200, 200};
    int columns_ = 1;
    double columnStep_ = 210;

    QSet<IndexPath> selection_;
    std::optional<IndexPath> anchor_; // where a shift-click range starts
    std::optional<IndexPath> cursor_; // the item last pressed or moved to with the keyboard

    std::map<IndexPath, std::unique_ptr<CollectionViewItem>> items_;
    std::vector<std::unique_ptr<CollectionViewItem>> itemPool_;
    QHash<QString, IndexPath> itemByThumbnailKey_;
    std::map<int, HeaderView*> headers_;
    std::vector<HeaderView*> headerPool_;

    ThumbnailLoader* loader_ = nullptr;
    bool thumbnailsComplete_ = true;

    // Drag and drop.
    std::optional<IndexPath> pressed_;  // the cell a left press went down on
    QPoint pressPos_;
    bool pressKeptSelection_ = false;   // a press on a selected cell waits for the release
    std::optional<int> dropSection_;
    QStringList dragPaths_;             // the files of the drag now over the grid
    QPoint dragPos_;
    QTimer* autoScrollTimer_ = nullptr;
};
