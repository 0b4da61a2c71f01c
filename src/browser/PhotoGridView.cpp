/*
 * Draws photos as a scrolling grid of cells under section headers and turns mouse, keyboard and
 * drag input into selection changes and calls to the data source. reloadData copies the section
 * counts, computeLayout derives columns and section tops from them, and rectangles, hit tests and
 * visible ranges are computed from those numbers. A change of counts or width therefore runs
 * computeLayout, updateScrollBars and updateVisible in that order. Cells and headers exist for the
 * visible range and are recycled through pools, while the selection is a set of index paths that
 * also covers photos off screen. Thumbnails are requested after the visible cells are settled and
 * arrive through onThumbnailReady.
 */
#include "browser/PhotoGridView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

// Finds the photo by letting configureItem fill a throwaway cell and reading back the file it set.
// Whatever else configureItem does therefore also happens for photos that are merely read ahead.
std::optional<PhotoEntry> PhotoGridDataSource::photoForReadAhead(PhotoGridView& grid, const IndexPath& indexPath)
{
    CollectionViewItem probe;
    configureItem(grid, probe, indexPath);
    return probe.imageFile();
}

PhotoGridView::PhotoGridView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("collectionView"));
    // No horizontal bar is needed: computeLayout fits the columns to the viewport width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    // Qt no longer clears the viewport before painting, so paintEvent has to cover the whole
    // exposed area itself; its black fill does that.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);
    loader_ = new ThumbnailLoader(this);
    connect(loader_, &ThumbnailLoader::thumbnailReady, this, &PhotoGridView::onThumbnailReady);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    autoScrollTimer_ = new QTimer(this);
    // Milliseconds between auto-scroll steps, about 25 steps a second while a drag rests near an
    // edge.
    autoScrollTimer_->setInterval(40);
    connect(autoScrollTimer_, &QTimer::timeout, this, &PhotoGridView::autoScrollStep);
}

PhotoGridView::~PhotoGridView() = default;

// Null is accepted: reloadData then finds no sections and the grid becomes empty.
void PhotoGridView::setDataSource(PhotoGridDataSource* dataSource)
{
    dataSource_ = dataSource;
    reloadData();
}

int PhotoGridView::numberOfItemsInSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return 0;
    return counts_[static_cast<size_t>(section)];
}

// Rebuilds the counts from the data source and then everything derived from them. The steps depend
// on each other: the selection check needs the new counts, the scroll range needs the new layout,
// and the cells need both. With no data source the counts stay empty and the cell size keeps its
// last value.
void PhotoGridView::reloadData()
{
    counts_.clear();
    firstFlat_.clear();
    if (dataSource_) {
        // Negative counts are treated as zero, since the counts are used as container sizes and
        // loop limits below.
        const int sections = std::max(0, dataSource_->numberOfSections(*this));
        counts_.reserve(static_cast<size_t>(sections));
        int flat = 0;
        for (int s = 0; s < sections; ++s) {
            const int n = std::max(0, dataSource_->numberOfItemsInSection(*this, s));
            counts_.push_back(n);
            // The number of items before this section, which lets flatIndex and indexPathForFlat
            // treat the grid as one list. Counts of 3, 0 and 2 give 0, 3 and 3.
            firstFlat_.push_back(flat);
            flat += n;
        }
        itemSize_ = dataSource_->sizeForItem(*this);
        // Only the photos shown now keep their thumbnails: in the hot folder
        // photos come and go all day, and the cache would grow with them.
        QSet<QString> shown;
        for (int s = 0; s < sections; ++s)
            for (int i = 0; i < counts_[static_cast<size_t>(s)]; ++i)
                if (const std::optional<PhotoEntry> photo = dataSource_->photoForReadAhead(*this, IndexPath{s, i}))
                    shown.insert(photo->thumbnailKey());
        loader_->keepOnly(shown);
    }
    // Keep only the selected index paths that still exist.
    QSet<IndexPath> kept;
    // The check goes by position, not by photo: a kept index path may show another photo after the
    // reload. Paths dropped here are not reported through didDeselectItems.
    for (const IndexPath& p : std::as_const(selection_)) {
        if (p.section >= 0 && p.section < numberOfSections() && p.item >= 0 && p.item < numberOfItemsInSection(p.section))
            kept.insert(p);
    }
    selection_ = kept;
    if (anchor_ && !selection_.contains(*anchor_))
        anchor_.reset();
    if (cursor_ && !(cursor_->section < numberOfSections() && cursor_->item < numberOfItemsInSection(cursor_->section)))
        cursor_.reset();
    computeLayout();
    updateScrollBars();
    // Reconfigures the cells already on screen too, because the same index path may now stand for
    // another photo.
    updateVisible(true);
    viewport()->update();
}

// Computes the column count, the column step and the top of each section in content coordinates.
// It must run after a change of counts, cell size or viewport width and before rectForItem or
// indexPathsInRange is used.
void PhotoGridView::computeLayout()
{
    const int width = std::max(1, viewport()->width());
    const double side = std::max(1.0, itemSize_.width());
    const double usable = std::max(0, width - cInsetLeft - cInsetRight);
    // n columns need n sides and n - 1 gaps, so one spacing is added to the width before dividing.
    // With a usable width of 500, a side of 100 and a spacing of 10 this is 510 / 110, so 4
    // columns; the gap then grows to (500 - 400) / 3 = 33.3 and the last column ends exactly at
    // 500. At least one column is kept, however narrow the viewport.
    columns_ = std::max(1, static_cast<int>(std::floor((usable + cSpacing) / (side + cSpacing))));
    // Like a flow layout, spread the spare width evenly between the columns.
    double gap = cSpacing;
    if (columns_ > 1)
        gap = std::max<double>(cSpacing, (usable - columns_ * side) / (columns_ - 1));
    columnStep_ = side + gap;

    const double rowStep = itemSize_.height() + cSpacing;
    // One entry more than there are sections: the last holds the end of the content, so
    // sectionTop_[s + 1] is the end of section s for the last section as well.
    sectionTop_.assign(counts_.size() + 1, 0);
    double y = 0;
    for (size_t s = 0; s < counts_.size(); ++s) {
        // The running position stays a double and is rounded just for storing, so rounding errors
        // do not add up over many sections.
        sectionTop_[s] = static_cast<int>(std::lround(y));
        // Rounds up to whole rows: 9 photos in 4 columns give (9 + 3) / 4 = 3 rows. An empty
        // section gives 0 rows and keeps its header and insets.
        const int rows = (counts_[s] + columns_ - 1) / columns_;
        y += cHeaderHeight + cInsetTop + cInsetBottom;
        if (rows > 0)
            y += rows * rowStep - cSpacing;
    }
    sectionTop_[counts_.size()] = static_cast<int>(std::lround(y));
}

int PhotoGridView::contentHeight() const
{
    return sectionTop_.empty() ? 0 : sectionTop_.back();
}

void PhotoGridView::updateScrollBars()
{
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setPageStep(std::max(1, page));
    // A smaller range can move the bar's value, which calls scrollContentsBy at once, so the
    // layout has to be current by now. It can also show or hide the bar, which changes the
    // viewport width and leads back here through resizeEvent.
    bar->setRange(0, std::max(0, contentHeight() - page));
}

int PhotoGridView::scrollY() const
{
    return verticalScrollBar()->value();
}

// The cell's rectangle in content coordinates; callers subtract scrollY to get viewport positions.
// An index path outside the current counts gives a null rectangle, which selectItems and
// scrollToItem use as their test for existence.
QRect PhotoGridView::rectForItem(const IndexPath& p) const
{
    if (p.section < 0 || p.section >= numberOfSections() || p.item < 0 || p.item >= numberOfItemsInSection(p.section))
        return {};
    const int row = p.item / columns_;
    const int col = p.item % columns_;
    const double x = cInsetLeft + col * columnStep_;
    const double y = sectionTop_[static_cast<size_t>(p.section)] + cHeaderHeight + cInsetTop
                     + row * (itemSize_.height() + cSpacing);
    return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                 static_cast<int>(std::lround(itemSize_.width())), static_cast<int>(std::lround(itemSize_.height())));
}

QRect PhotoGridView::rectForHeader(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return {};
    return QRect(0, sectionTop_[static_cast<size_t>(section)], viewport()->width(), cHeaderHeight);
}

// Index paths of the cells in the rows that meet the content range, ordered by section and then by
// item. It works in whole rows from the layout numbers, so its cost follows the size of the range
// and not the number of photos.
QList<IndexPath> PhotoGridView::indexPathsInRange(int top, int bottom) const
{
    QList<IndexPath> result;
    if (counts_.empty() || bottom <= top)
        return result;
    // First section whose end lies below `top`.
    auto it = std::upper_bound(sectionTop_.begin() + 1, sectionTop_.end(), top);
    // The search runs over section ends, hence the shift by one. With tops 0, 300 and 700 (the
    // last being the content's end), a top of 300 finds 700 as the first end below it, which is
    // section 1; section 0 ends at 300 and is skipped.
    size_t s = static_cast<size_t>(it - (sectionTop_.begin() + 1));
    const double rowStep = itemSize_.height() + cSpacing;
    for (; s < counts_.size() && sectionTop_[s] < bottom; ++s) {
        const int n = counts_[s];
        if (n == 0)
            continue;
        const double firstRowTop = sectionTop_[s] + cHeaderHeight + cInsetTop;
        const int rows = (n + columns_ - 1) / columns_;
        // The first row whose bottom lies below top. With cells 100 high, rows 110 apart and the
        // first row at 50, a top of 260 gives (260 - 50 - 100) / 110 = 1, plus 1 is row 2: row 1
        // ends exactly at 260.
        int r0 = static_cast<int>(std::floor((top - firstRowTop - itemSize_.height()) / rowStep)) + 1;
        int r1 = static_cast<int>(std::floor((bottom - firstRowTop) / rowStep));
        // Both limits are cut to the section's real rows, since the range may begin in its header
        // or run past its end.
        r0 = std::max(0, r0);
        r1 = std::min(rows - 1, r1);
        for (int r = r0; r <= r1; ++r) {
            const int begin = r * columns_;
            // The last row may be short, so its end is limited by the number of photos.
            const int end = std::min(n, begin + columns_);
            for (int i = begin; i < end; ++i)
                result.push_back(IndexPath{static_cast<int>(s), i});
        }
    }
    return result;
}

QList<IndexPath> PhotoGridView::indexPathsForVisibleItems() const
{
    QList<IndexPath> result;
    result.reserve(static_cast<qsizetype>(items_.size()));
    for (const auto& [p, item] : items_)
        result.push_back(p);
    return result;
}

QList<int> PhotoGridView::visibleSections() const
{
    QList<int> result;
    for (const auto& [s, header] : headers_)
        result.push_back(s);
    return result;
}

// Null for an item that has no cell because it is scrolled out of view, so callers have to test
// the result even for a valid index path.
CollectionViewItem* PhotoGridView::itemAtIndexPath(const IndexPath& indexPath)
{
    auto it = items_.find(indexPath);
    return it == items_.end() ? nullptr : it->second.get();
}

HeaderView* PhotoGridView::headerForSection(int section)
{
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

// The one-pixel range narrows the search to the rows at that height, and the exact rectangle test
// then rules out gaps, headers and margins, which give no item.
std::optional<IndexPath> PhotoGridView::indexPathForItemAt(const QPoint& viewportPos) const
{
    const QPoint content = viewportPos + QPoint(0, scrollY());
    const QList<IndexPath> candidates = indexPathsInRange(content.y(), content.y() + 1);
    for (const IndexPath& p : candidates) {
        if (rectForItem(p).contains(content))
            return p;
    }
    return std::nullopt;
}

// Brings cells and headers in line with the scroll position. Thumbnails come last, because
// requestThumbnails walks the cells that updateVisibleCells has just put in place. With
// reconfigure, cells and headers that stay on screen are filled again as well.
void PhotoGridView::updateVisible(bool reconfigure)
{
    const int top = scrollY();
    const int bottom = top + viewport()->height();
    updateVisibleCells(top, bottom, reconfigure);
    updateVisibleHeaders(top, bottom, reconfigure);
    requestThumbnails();
}

// Moves cells that are still wanted from items_ into a new map and takes others from the pool
// before making new ones. Without reconfigure, a cell that stays is carried over untouched, so it
// keeps its image and highlight while scrolling.
void PhotoGridView::updateVisibleCells(int top, int bottom, bool reconfigure)
{
    const QList<IndexPath> wanted = indexPathsInRange(top, bottom);
    std::map<IndexPath, std::unique_ptr<CollectionViewItem>> next;
    for (const IndexPath& p : wanted) {
        auto it = items_.find(p);
        if (it != items_.end() && !reconfigure) {
            next.emplace(p, std::move(it->second));
            items_.erase(it);
            continue;
        }
        std::unique_ptr<CollectionViewItem> item;
        if (it != items_.end()) {
            item = std::move(it->second);
            items_.erase(it);
        } else if (!itemPool_.empty()) {
            item = std::move(itemPool_.back());
            itemPool_.pop_back();
        } else {
            item = std::make_unique<CollectionViewItem>();
        }
        // A recycled cell still carries its former photo and highlight, so both are cleared before
        // the data source fills it. The highlight of a selected photo that scrolls into view is
        // left to configureItem; it is not set from selection_ here.
        item->setImageFile(std::nullopt);
        item->setHighlight(false);
        if (dataSource_)
            dataSource_->configureItem(*this, *item, p);
        next.emplace(p, std::move(item));
    }
    // Cells taken over were erased from items_ above, so what remains there has left the visible
    // range and can go to the pool.
    for (auto& [p, item] : items_)
        itemPool_.push_back(std::move(item));
    items_ = std::move(next);
    // Built anew because index paths and file times may have changed; onThumbnailReady uses it to
    // find the cell for a finished thumbnail.
    itemByThumbnailKey_.clear();
    for (auto& [p, item] : items_) {
        if (item->imageFile())
            itemByThumbnailKey_.insert(item->imageFile()->thumbnailKey(), p);
    }
}

void PhotoGridView::updateVisibleHeaders(int top, int bottom, bool reconfigure)
{
    std::map<int, HeaderView*> nextHeaders;
    if (!counts_.empty()) {
        // The same search over section ends as in indexPathsInRange.
        auto it = std::upper_bound(sectionTop_.begin() + 1, sectionTop_.end(), top);
        for (size_t s = static_cast<size_t>(it - (sectionTop_.begin() + 1));
             s < counts_.size() && sectionTop_[s] < bottom; ++s) {
            const int section = static_cast<int>(s);
            if (sectionTop_[s] + cHeaderHeight <= top)
                continue; // header scrolled out above, the section's cells still show
            HeaderView* header = nullptr;
            auto found = headers_.find(section);
            bool fresh = true;
            if (found != headers_.end()) {
                header = found->second;
                headers_.erase(found);
                fresh = false;
            } else if (!headerPool_.empty()) {
                header = headerPool_.back();
                headerPool_.pop_back();
            } else {
                header = new HeaderView(viewport());
            }
            // A header that stays on screen keeps its contents, but its geometry is set on every
            // pass, since headers are child widgets and have to move with the scroll position.
            if ((fresh || reconfigure) && dataSource_)
                dataSource_->configureHeader(*this, *header, section);
            const QRect r = rectForHeader(section).translated(0, -top);
            header->setGeometry(r);
            header->show();
            nextHeaders.emplace(section, header);
        }
    }
    // Headers still wanted were erased from headers_ above. The rest must be hidden, not just
    // pooled, because a child widget would go on showing at its old place.
    for (auto& [s, header] : headers_) {
        header->hide();
        headerPool_.push_back(header);
    }
    headers_ = std::move(nextHeaders);
}

// Called from requestThumbnails, so a new cell size or a move to a screen with another pixel ratio
// is noticed on the next pass.
void PhotoGridView::followPixelRatio()
{
    // Thumbnails as large as the cell in device pixels, in steps of 32 so
    // that a small zoom step keeps the ones made.
    const double side = std::max(itemSize_.width(), itemSize_.height()) * devicePixelRatioF();
    // Rounds up to the next multiple of 32: a side of 100 at ratio 1.5 is 150 pixels, and (150 +
    // 31) / 32 * 32 = 160. An exact 160 stays 160.
    const int pixels = (static_cast<int>(std::ceil(side)) + 31) / 32 * 32;
    if (pixels == loader_->pixelSize())
        return;
    loader_->setPixelSize(pixels);
    // An empty image makes requestThumbnails ask again for the cell at the new size.
    for (auto& [p, item] : items_)
        item->setImage(QImage());
}

// Fills visible cells from the loader's cache and hands it a fresh list of what is still missing:
// the visible cells first, then the screen below, then the one above.
void PhotoGridView::requestThumbnails()
{
    followPixelRatio();
    QList<PhotoEntry> wanted;
    bool complete = true;
    for (auto& [p, item] : items_) {
        if (!item->imageFile())
            continue;
        if (item->image().isNull()) {
            // A photo the loader is done with does not count as missing, even if its cached image
            // is null. Otherwise one photo without a thumbnail would hold back
            // visibleThumbnailsCompleted for good.
            if (loader_->isDone(*item->imageFile()))
                item->setImage(loader_->cached(*item->imageFile()));
            else {
                complete = false;
                wanted.push_back(*item->imageFile());
            }
        }
    }
    // Then one screen below and one above, so that scrolling finds them ready.
    if (dataSource_) {
        const int top = scrollY();
        const int page = viewport()->height();
        for (const auto& range : {std::pair{top + page, top + 2 * page}, std::pair{top - page, top}}) {
            for (const IndexPath& p : indexPathsInRange(range.first, range.second)) {
                // A row cut by the viewport's edge also meets the neighbouring range, and its
                // photos were handled above.
                if (items_.count(p))
                    continue;
                const std::optional<PhotoEntry> photo = dataSource_->photoForReadAhead(*this, p);
                if (photo && !loader_->isDone(*photo))
                    wanted.push_back(*photo);
            }
        }
    }
    loader_->setWanted(wanted);
    // The signal marks the change from incomplete to complete, so scrolling through photos that
    // are already loaded does not repeat it. The flag is stored first, so a slot that asks
    // visibleThumbnailsComplete gets the new answer.
    const bool wasComplete = thumbnailsComplete_;
    thumbnailsComplete_ = complete;
    if (complete && !wasComplete)
        emit visibleThumbnailsCompleted();
}

bool PhotoGridView::visibleThumbnailsComplete() const
{
    return thumbnailsComplete_;
}

// A finished thumbnail may belong to a photo that was read ahead or has scrolled away; no cell has
// its key then, and requestThumbnails picks it up from the cache later. The key includes the
// modification time, so a late thumbnail of a rewritten file does not land in the reloaded cell.
void PhotoGridView::onThumbnailReady(const QString& key)
{
    auto it = itemByThumbnailKey_.constFind(key);
    if (it == itemByThumbnailKey_.constEnd())
        return;
    const IndexPath p = it.value();
    CollectionViewItem* item = itemAtIndexPath(p);
    if (!item || !item->imageFile())
        return;
    item->setImage(loader_->cached(*item->imageFile()));
    viewport()->update(rectForItem(p).translated(0, -scrollY()));
    if (!thumbnailsComplete_) {
        // While visible cells were still waiting, each arrival checks whether it was the last one;
        // the search stops at the first cell that is not done.
        bool complete = true;
        for (auto& [q, other] : items_) {
            if (other->imageFile() && other->image().isNull() && !loader_->isDone(*other->imageFile())) {
                complete = false;
                break;
            }
        }
        if (complete) {
            thumbnailsComplete_ = true;
            emit visibleThumbnailsCompleted();
        }
    }
}

void PhotoGridView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Qt::black);
    const int top = scrollY();
    const QColor placeholder(40, 40, 40);
    for (auto& [p, item] : items_) {
        const QRect r = rectForItem(p).translated(0, -top);
        if (!r.intersects(event->rect()))
            continue;
        // The grey box stands for a thumbnail still being made. It is dropped once the loader is
        // done, even with no image, and leaves one text line plus 6 pixels free at the bottom of
        // the cell.
        if (item->image().isNull() && item->imageFile() && !loader_->isDone(*item->imageFile()))
            painter.fillRect(r.adjusted(8, 8, -8, -8 - painter.fontMetrics().height() - 6), placeholder);
        item->paint(painter, r);
    }
    if (dropSection_ && *dropSection_ >= 0 && *dropSection_ < numberOfSections()) {
        // The drop target: the whole section under a bright frame.
        const size_t s = static_cast<size_t>(*dropSection_);
        const QRect area(0, sectionTop_[s] - top, viewport()->width(), sectionTop_[s + 1] - sectionTop_[s]);
        const QColor accent(0, 170, 255);
        QColor wash = accent;
        wash.setAlpha(45);
        painter.fillRect(area, wash);
        painter.setPen(QPen(accent, 4));
        painter.setBrush(Qt::NoBrush);
        // The pen is 4 wide and centred on the rectangle's edge, so an inset of 2 keeps the frame
        // inside the section.
        painter.drawRect(area.adjusted(2, 2, -2, -2));
    }
    // The painter is closed before the signal, so slots of painted run with no painter active on
    // the viewport.
    painter.end();
    emit painted();
}

void PhotoGridView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    computeLayout();
    updateScrollBars();
    // The cells keep their contents; a new width changes where they lie, and paintEvent works that
    // out from the layout.
    updateVisible(false);
}

// Ignores the distances and repaints the whole viewport from the current scroll position, in place
// of moving pixels as the base class does.
void PhotoGridView::scrollContentsBy(int, int)
{
    updateVisible(false);
    viewport()->update();
}

// Position of an item when the sections are counted through as one list. The section must exist,
// as it is not checked here. With counts of 3, 0 and 2, item 1 of section 2 has index 4.
int PhotoGridView::flatIndex(const IndexPath& p) const
{
    return firstFlat_[static_cast<size_t>(p.section)] + p.item;
}

// The inverse of flatIndex, for indexes from 0 up to the total count less one. With counts of 3, 0
// and 2 the first indexes are 0, 3 and 3, so index 3 lands in section 2, item 0, and not in the
// empty section before it.
IndexPath PhotoGridView::indexPathForFlat(int flat) const
{
    auto it = std::upper_bound(firstFlat_.begin(), firstFlat_.end(), flat);
    // Sections of no items share their first flat index with the next one; the
    // last section not above `flat` that holds the index is the right one.
    size_t s = static_cast<size_t>(it - firstFlat_.begin()) - 1;
    while (s > 0 && counts_[s] == 0)
        --s;
    return IndexPath{static_cast<int>(s), flat - firstFlat_[s]};
}

// Changes selection, highlights and data source in one place. The selection is complete before
// either callback runs, so the data source sees the final state, and deselection is reported
// before selection. Empty sets are not reported. Callers must not pass selection_ itself, since it
// changes during the loops.
void PhotoGridView::applySelectionChange(const QSet<IndexPath>& selected, const QSet<IndexPath>& deselected)
{
    for (const IndexPath& p : deselected) {
        selection_.remove(p);
        if (CollectionViewItem* item = itemAtIndexPath(p))
            item->setHighlight(false);
    }
    for (const IndexPath& p : selected) {
        selection_.insert(p);
        if (CollectionViewItem* item = itemAtIndexPath(p))
            item->setHighlight(true);
    }
    if (dataSource_) {
        if (!deselected.isEmpty())
            dataSource_->didDeselectItems(*this, deselected);
        if (!selected.isEmpty())
            dataSource_->didSelectItems(*this, selected);
    }
    viewport()->update();
}

void PhotoGridView::selectItems(const QSet<IndexPath>& indexPaths)
{
    QSet<IndexPath> added;
    for (const IndexPath& p : indexPaths) {
        // Items already selected or not in the grid are left out, so the data source hears of real
        // changes alone.
        if (!selection_.contains(p) && !rectForItem(p).isNull())
            added.insert(p);
    }
    applySelectionChange(added, {});
}

void PhotoGridView::deselectItems(const QSet<IndexPath>& indexPaths)
{
    QSet<IndexPath> removed;
    for (const IndexPath& p : indexPaths) {
        if (selection_.contains(p))
            removed.insert(p);
    }
    applySelectionChange({}, removed);
}

void PhotoGridView::selectAll()
{
    QSet<IndexPath> added;
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int i = 0; i < counts_[static_cast<size_t>(s)]; ++i) {
            const IndexPath p{s, i};
            if (!selection_.contains(p))
                added.insert(p);
        }
    }
    applySelectionChange(added, {});
}

// Without an anchor, the next Shift click counts as a plain click. The cursor stays, so the arrow
// keys go on from where they were.
void PhotoGridView::deselectAll()
{
    anchor_.reset();
    // A copy: the change removes from the selection while it goes through the set.
    const QSet<IndexPath> all = selection_;
    applySelectionChange({}, all);
}

// Scrolls by as little as the position asks for; an index path not in the grid is ignored. Setting
// the bar's value calls scrollContentsBy before this returns, so the target already has its cell
// afterwards, which openCurrentItem and moveCursorTo rely on.
void PhotoGridView::scrollToItem(const IndexPath& indexPath, ScrollPosition position)
{
    const QRect r = rectForItem(indexPath);
    if (r.isNull())
        return;
    const int page = viewport()->height();
    int y = scrollY();
    switch (position) {
    case ScrollPosition::Top:
        y = r.top();
        break;
    case ScrollPosition::Bottom:
        y = r.bottom() + 1 - page;
        break;
    // Moves just when the cell is partly or wholly outside. QRect::bottom is the last pixel
    // inside, hence the + 1: for a cell from 900 to 999 on a page of 600 at scroll 300, 1000 > 900
    // gives the new position 400.
    case ScrollPosition::Nearest:
        if (r.top() < y)
            y = r.top();
        else if (r.bottom() + 1 > y + page)
            y = r.bottom() + 1 - page;
        break;
    }
    verticalScrollBar()->setValue(std::clamp(y, 0, verticalScrollBar()->maximum()));
}

// Ctrl or Meta toggles one cell, Shift adds the range from the anchor, and a plain press selects
// the cell alone, except on a selected cell, where that waits for the release. pressed_ and
// pressPos_ are recorded for mouseMoveEvent, which decides whether a drag begins.
void PhotoGridView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const std::optional<IndexPath> hit = indexPathForItemAt(event->position().toPoint());
    pressed_ = hit;
    pressPos_ = event->position().toPoint();
    pressKeptSelection_ = false;
    if (!hit) {
        // A click on empty space clears the selection.
        deselectAll();
        return;
    }
    cursor_ = *hit;
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & (Qt::ControlModifier | Qt::MetaModifier)) {
        if (selection_.contains(*hit))
            applySelectionChange({}, {*hit});
        else
            applySelectionChange({*hit}, {});
        anchor_ = *hit;
        return;
    }
    // The range runs in flat order and may cross sections. It adds to the selection without
    // removing from it, and the anchor stays, so a further Shift click measures from the same
    // cell.
    if ((mods & Qt::ShiftModifier) && anchor_) {
        const int a = flatIndex(*anchor_);
        const int b = flatIndex(*hit);
        QSet<IndexPath> added;
        for (int f = std::min(a, b); f <= std::max(a, b); ++f) {
            const IndexPath p = indexPathForFlat(f);
            if (!selection_.contains(p))
                added.insert(p);
        }
        applySelectionChange(added, {});
        return;
    }
    if (selection_.contains(*hit)) {
        // A press on a selected cell may start a drag of the whole selection;
        // the release without a drag selects that cell alone.
        pressKeptSelection_ = true;
        anchor_ = *hit;
        return;
    }
    // The pressed cell cannot be in this set, because a selected cell was dealt with above.
    QSet<IndexPath> removed = selection_;
    applySelectionChange({*hit}, removed);
    anchor_ = *hit;
}

void PhotoGridView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !pressed_) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    if ((event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
        return;
    // The press state is cleared before startDrag, which does not return until the drag has ended.
    // If it were left set, a later release could reduce the selection as though no drag had taken
    // place.
    const IndexPath from = *pressed_;
    pressed_.reset();
    pressKeptSelection_ = false;
    startDrag(from);
}

// Completes a plain press on a selected cell: with no drag in between, everything but that cell is
// deselected.
void PhotoGridView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressKeptSelection_ && pressed_) {
        QSet<IndexPath> removed = selection_;
        removed.remove(*pressed_);
        applySelectionChange({}, removed);
    }
    pressed_.reset();
    pressKeptSelection_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void PhotoGridView::startDrag(const IndexPath& pressed)
{
    if (!dataSource_)
        return;
    // A press on an unselected cell drags that cell alone and leaves the selection as it is.
    QSet<IndexPath> dragged = selection_.contains(pressed) ? selection_ : QSet<IndexPath>{pressed};
    if (!dataSource_->canDragItems(*this, dragged))
        return;
    // A QSet has no fixed order, so the items are sorted to hand over the files in the order the
    // grid shows them.
    QList<IndexPath> ordered(dragged.begin(), dragged.end());
    std::sort(ordered.begin(), ordered.end(),
              [this](const IndexPath& a, const IndexPath& b) { return flatIndex(a) < flatIndex(b); });
    QList<QUrl> urls;
    QStringList paths;
    for (const IndexPath& p : ordered) {
        if (p.section < 0 || p.section >= numberOfSections() || p.item < 0 || p.item >= numberOfItemsInSection(p.section))
            continue;
        if (const std::optional<QString> path = dataSource_->pasteboardPathForItem(*this, p)) {
            urls << QUrl::fromLocalFile(*path);
            paths << *path;
        }
    }
    if (urls.isEmpty())
        return;
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    // The same paths as text, one per line, for targets that take no URLs; pathsOfDrop reads this
    // form too.
    mime->setText(paths.join(QLatin1Char('\n')));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The drag picture comes from the pressed cell; if that cell has no image yet, the drag starts
    // without one. With more than one file, the number is drawn in the corner.
    if (CollectionViewItem* item = itemAtIndexPath(pressed); item && !item->image().isNull()) {
        QPixmap pixmap = QPixmap::fromImage(item->image().scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        if (paths.size() > 1) {
            QPainter badge(&pixmap);
            badge.setPen(Qt::white);
            badge.fillRect(QRect(0, 0, 28, 18), QColor(200, 0, 0));
            badge.drawText(QRect(0, 0, 28, 18), Qt::AlignCenter, QString::number(paths.size()));
        }
        drag->setPixmap(pixmap);
        drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    }
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

// Local file URLs have priority: if the data has URLs, its text is not looked at, even when none
// of them is local. Otherwise each text line is taken as a file URL or a plain path, and trimming
// also removes the carriage return of Windows line ends. Whether a path suits is left to
// validateDrop and acceptDrop.
QStringList PhotoGridView::pathsOfDrop(const QMimeData* mime)
{
    QStringList paths;
    if (!mime)
        return paths;
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
        return paths;
    }
    if (mime->hasText()) {
        for (const QString& line : mime->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString text = line.trimmed();
            const QUrl url(text);
            paths << (url.isLocalFile() ? url.toLocalFile() : text);
        }
    }
    return paths;
}

// Unlike indexPathForItemAt, this also covers the header, gaps and margins, so a drop anywhere in
// a section's band counts for it. With tops 0, 300 and 700, a y of 300 finds 700 at position 2,
// less 1 is section 1.
std::optional<int> PhotoGridView::sectionAt(const QPoint& viewportPos) const
{
    if (counts_.empty())
        return std::nullopt;
    const int y = viewportPos.y() + scrollY();
    if (y < 0 || y >= contentHeight())
        return std::nullopt;
    auto it = std::upper_bound(sectionTop_.begin(), sectionTop_.end(), y);
    const int s = static_cast<int>(it - sectionTop_.begin()) - 1;
    if (s < 0 || s >= numberOfSections())
        return std::nullopt;
    return s;
}

// Drag moves arrive in quick succession; the comparison keeps them from repainting and signalling
// while the target stays the same.
void PhotoGridView::setDropSection(std::optional<int> section)
{
    if (dropSection_ == section)
        return;
    dropSection_ = section;
    viewport()->update();
    emit dropTargetChanged(section);
}

// Works out the section under the pointer, drops it if the data source refuses the files, and
// starts or stops auto-scrolling. A null mime means that no new event came, as in autoScrollStep,
// and the paths of the last one are used.
void PhotoGridView::updateDragTarget(const QPoint& viewportPos, const QMimeData* mime)
{
    dragPos_ = viewportPos;
    if (mime)
        dragPaths_ = pathsOfDrop(mime);
    std::optional<int> section = sectionAt(viewportPos);
    if (section && (!dataSource_ || dragPaths_.isEmpty()
                    || !dataSource_->validateDrop(*this, dragPaths_, IndexPath{*section, 0})))
        section.reset();
    setDropSection(section);
    const int h = viewport()->height();
    const bool nearEdge = viewportPos.y() < cAutoScrollMargin || viewportPos.y() > h - cAutoScrollMargin;
    if (nearEdge && !autoScrollTimer_->isActive())
        autoScrollTimer_->start();
    else if (!nearEdge)
        autoScrollTimer_->stop();
}

// Scrolls faster the further the pointer is into the margin: half the depth in pixels, but at
// least 4. A depth of 30 moves 15, a depth of 5 moves 4.
void PhotoGridView::autoScrollStep()
{
    QScrollBar* bar = verticalScrollBar();
    const int h = viewport()->height();
    int step = 0;
    if (dragPos_.y() < cAutoScrollMargin)
        step = -std::max(4, (cAutoScrollMargin - dragPos_.y()) / 2);
    else if (dragPos_.y() > h - cAutoScrollMargin)
        step = std::max(4, (dragPos_.y() - (h - cAutoScrollMargin)) / 2);
    const int before = bar->value();
    bar->setValue(std::clamp(before + step, 0, bar->maximum()));
    // The bar is at its end, so the timer stops; the next drag move near an edge starts it again.
    if (bar->value() == before) {
        autoScrollTimer_->stop();
        return;
    }
    // The contents moved under a resting pointer, so the section below it may be another one now.
    updateDragTarget(dragPos_, nullptr);
}

void PhotoGridView::dragEnterEvent(QDragEnterEvent* event)
{
    const QStringList paths = pathsOfDrop(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    updateDragTarget(event->position().toPoint(), event->mimeData());
    // Accepted even if the pointer is not over a suitable section yet, because Qt sends no move
    // events to a widget that ignored the enter. dragMoveEvent then decides for each position.
    event->acceptProposedAction();
}

void PhotoGridView::dragMoveEvent(QDragMoveEvent* event)
{
    updateDragTarget(event->position().toPoint(), event->mimeData());
    if (dropSection_)
        event->acceptProposedAction();
    else
        event->ignore();
}

void PhotoGridView::dragLeaveEvent(QDragLeaveEvent* event)
{
    autoScrollTimer_->stop();
    setDropSection(std::nullopt);
    dragPaths_.clear();
    event->accept();
}

void PhotoGridView::dropEvent(QDropEvent* event)
{
    autoScrollTimer_->stop();
    const QPoint pos = event->position().toPoint();
    const QStringList paths = pathsOfDrop(event->mimeData());
    const std::optional<int> section = sectionAt(pos);
    // The frame is removed before acceptDrop, so it does not stay on screen while the data source
    // works.
    setDropSection(std::nullopt);
    dragPaths_.clear();
    if (!section || paths.isEmpty() || !dataSource_) {
        event->ignore();
        return;
    }
    std::optional<IndexPath> target = indexPathForItemAt(pos);
    // A drop on a header or gap has no cell of its own, so item 0 stands for the section; in an
    // empty section no such item exists.
    if (!target || target->section != *section)
        target = IndexPath{*section, 0};
    if (dataSource_->acceptDrop(*this, paths, *target)) {
        // Reports a copy even if a move was proposed, since a source that is told of a move may
        // delete its originals.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Qt sends the second press of a double click here and not to mousePressEvent, so the selection
// made by the first press stands. If the cell does not handle it, the event goes to the base
// class.
void PhotoGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (const std::optional<IndexPath> hit = indexPathForItemAt(event->position().toPoint())) {
            if (CollectionViewItem* item = itemAtIndexPath(*hit); item && item->mouseDown(2))
                return;
        }
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void PhotoGridView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        // Select all, or deselect all when everything is selected already.
        int total = 0;
        for (int n : counts_)
            total += n;
        if (total > 0 && selection_.size() == total)
            deselectAll();
        else
            selectAll();
        return;
    }
    // Shift extends the selection, and keypad keys carry a modifier of their own, so both are let
    // through. Combinations with Ctrl, Alt or Meta go to the base class.
    const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        openCurrentItem();
        return;
    }
    if (plain) {
        if (const std::optional<IndexPath> target = keyTarget(event->key())) {
            moveCursorTo(*target, event->modifiers() & Qt::ShiftModifier);
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// The nearest item from a section onwards, skipping empty sections: the first item of a section
// going forward, the last one going back. A start outside the grid gives none, which rowStep uses
// to notice the first and last section.
std::optional<IndexPath> PhotoGridView::firstItem(int fromSection, int step) const
{
    for (int s = fromSection; s >= 0 && s < numberOfSections(); s += step) {
        const int n = counts_[static_cast<size_t>(s)];
        if (n > 0)
            return IndexPath{s, step > 0 ? 0 : n - 1};
    }
    return std::nullopt;
}

// Moves row by row and keeps the column where it can, crossing into neighbouring sections. At
// either end of the grid it stops and returns the place reached, so a page step near the end still
// moves. The start must be an existing item.
std::optional<IndexPath> PhotoGridView::rowStep(const IndexPath& from, int rows) const
{
    IndexPath at = from;
    const int step = rows < 0 ? -1 : 1;
    for (int r = 0; r != rows; r += step) {
        const int n = counts_[static_cast<size_t>(at.section)];
        const int column = at.item % columns_;
        if (step > 0) {
            // With 4 columns and 10 photos, item 6 has nothing straight below (6 + 4 = 10), but
            // its row 1 lies above the last row 2, so it goes to item 9. From item 9 the step
            // leads to column 1 of the next section that has photos.
            if (at.item + columns_ < n) {
                at.item += columns_;
            } else if (at.item / columns_ < (n - 1) / columns_) {
                at.item = n - 1; // the short last row of the section
            } else if (const std::optional<IndexPath> next = firstItem(at.section + 1, 1)) {
                at = {next->section, std::min(column, counts_[static_cast<size_t>(next->section)] - 1)};
            } else {
                break;
            }
        } else {
            if (at.item - columns_ >= 0) {
                at.item -= columns_;
            } else if (const std::optional<IndexPath> previous = firstItem(at.section - 1, -1)) {
                const int count = counts_[static_cast<size_t>(previous->section)];
                // The same column in the last row of the section above, or its last photo if that
                // row is shorter: for 10 photos in 4 columns and column 3, 8 + 3 = 11 is cut to 9.
                at = {previous->section, std::min(((count - 1) / columns_) * columns_ + column, count - 1)};
            } else {
                break;
            }
        }
    }
    return at;
}

// Where the keyboard starts from: the cursor, or else the first selected item in grid order, found
// by comparing flat indexes because the set is unordered.
std::optional<IndexPath> PhotoGridView::keyboardItem() const
{
    std::optional<IndexPath> at = cursor_;
    if (!at && !selection_.isEmpty()) {
        for (const IndexPath& p : selection_)
            if (!at || flatIndex(p) < flatIndex(*at))
                at = p;
    }
    return at;
}

// Places the cursor without changing the selection. An index path outside the grid is ignored,
// while none clears the cursor. If the item is not selected the anchor is cleared, and the next
// Shift move begins a new range at its own target.
void PhotoGridView::setKeyboardItem(const std::optional<IndexPath>& indexPath)
{
    if (indexPath && !(indexPath->section >= 0 && indexPath->section < numberOfSections() && indexPath->item >= 0
                       && indexPath->item < numberOfItemsInSection(indexPath->section)))
        return;
    cursor_ = indexPath;
    if (!cursor_ || !selection_.contains(*cursor_))
        anchor_.reset();
    else
        anchor_ = cursor_;
    viewport()->update();
}

std::optional<int> PhotoGridView::keyboardSection() const
{
    if (const std::optional<IndexPath> at = keyboardItem())
        return at->section;
    return numberOfSections() > 0 ? std::optional<int>(0) : std::nullopt;
}

std::optional<IndexPath> PhotoGridView::keyTarget(int key) const
{
    const std::optional<IndexPath> first = firstItem(0, 1);
    if (!first)
        return std::nullopt;
    // Cannot be empty here, since a first item was found; the Right key below depends on that.
    const std::optional<IndexPath> last = firstItem(numberOfSections() - 1, -1);
    const std::optional<IndexPath> at = keyboardItem();
    const int rowHeight = static_cast<int>(itemSize_.height()) + cSpacing;
    // The number of rows that fit on one screen, at least one, so Page Up and Page Down still move
    // when a row is taller than the viewport.
    const int pageRows = std::max(1, viewport()->height() / std::max(1, rowHeight));
    switch (key) {
    case Qt::Key_Home:
        return first;
    case Qt::Key_End:
        return last;
    case Qt::Key_Left:
        if (!at)
            return first;
        // Left and Right follow the flat order and so pass from one section to the next. At the
        // ends the item itself is returned, which still counts as handled and keeps the key from
        // the base class.
        return flatIndex(*at) > 0 ? indexPathForFlat(flatIndex(*at) - 1) : *at;
    case Qt::Key_Right:
        if (!at)
            return first;
        return flatIndex(*at) < flatIndex(*last) ? indexPathForFlat(flatIndex(*at) + 1) : *at;
    case Qt::Key_Up:
        return at ? rowStep(*at, -1) : first;
    case Qt::Key_Down:
        return at ? rowStep(*at, 1) : first;
    case Qt::Key_PageUp:
        return at ? rowStep(*at, -pageRows) : first;
    case Qt::Key_PageDown:
        return at ? rowStep(*at, pageRows) : first;
    default:
        return std::nullopt;
    }
}

// Makes the selection exactly the range from anchor to target, so unlike a Shift click it can also
// shrink. With the anchor at index 2, extending to 5 and then back to 4 removes item 5. Without
// extend the anchor moves to the target and the range is that one item.
void PhotoGridView::moveCursorTo(const IndexPath& target, bool extend)
{
    if (!extend || !anchor_)
        anchor_ = target;
    QSet<IndexPath> wanted;
    const int a = flatIndex(*anchor_);
    const int b = flatIndex(target);
    for (int f = std::min(a, b); f <= std::max(a, b); ++f)
        wanted.insert(indexPathForFlat(f));
    QSet<IndexPath> added;
    QSet<IndexPath> removed;
    for (const IndexPath& p : std::as_const(wanted))
        if (!selection_.contains(p))
            added.insert(p);
    for (const IndexPath& p : std::as_const(selection_))
        if (!wanted.contains(p))
            removed.insert(p);
    cursor_ = target;
    // Scrolls before selecting, so the target has a cell by the time applySelectionChange sets the
    // highlight.
    scrollToItem(target, ScrollPosition::Nearest);
    applySelectionChange(added, removed);
}

// Opens the cursor's item if it is selected, otherwise the selected item if there is exactly one;
// with several selected and no cursor among them nothing happens.
void PhotoGridView::openCurrentItem()
{
    std::optional<IndexPath> target = cursor_;
    if (!target || !selection_.contains(*target)) {
        if (selection_.size() != 1)
            return;
        target = *selection_.begin();
    }
    // An item out of view has no cell to open, so it is scrolled into view first.
    scrollToItem(*target, ScrollPosition::Nearest);
    if (CollectionViewItem* item = itemAtIndexPath(*target))
        item->mouseDown(2);
}
