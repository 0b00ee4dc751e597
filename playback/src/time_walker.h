#pragma once
// The pure logic of the time search: the walk of AutoScan over the tree of
// days, hours, minutes and seconds, the size of the thumbnail wall on a
// screen, and the search request of the option dialog.

#include <cstdint>

#include "store/playback_records.h"

namespace playback {

inline constexpr std::int32_t kThumbnailsPerPage = 25;

// The tree the walker moves over; items are opaque handles, null for none.
class WalkTree {
public:
    using Item = const void*;
    virtual ~WalkTree() = default;
    virtual Item First() const = 0;
    virtual std::int32_t ChildCount(Item item) const = 0;
    virtual Item Child(Item item, std::int32_t index) const = 0;
    virtual Item Parent(Item item) const = 0;
    virtual Item NextSibling(Item item) const = 0;
};

// Each step shows the next page of the current item's children (an item
// with more than a page of them), else enters its first child that has
// children of its own, else moves on to the next sibling of the item or of
// the nearest ancestor that has one. Seconds are shown as pages of their
// minute and never entered. An item without children does not move.
class TreeWalker {
public:
    enum class Step { None, Page, Item };

    void Bind(const WalkTree* tree) {
        m_tree = tree;
        m_current = nullptr;
        m_pageOffset = 0;
    }
    void MoveTo(WalkTree::Item item) {
        m_current = item;
        m_pageOffset = 0;
    }
    void MoveToFirst() { MoveTo(m_tree != nullptr ? m_tree->First() : nullptr); }
    Step Advance();

    WalkTree::Item Current() const { return m_current; }
    std::int32_t PageOffset() const { return m_pageOffset; }

private:
    const WalkTree* m_tree = nullptr;
    WalkTree::Item m_current = nullptr;
    std::int32_t m_pageOffset = 0;
};

// The thumbnail size on a screen: the designed size grown by a fifth of
// what the screen has beyond 800 x 550.
struct ThumbnailSize {
    std::int32_t width;
    std::int32_t height;
};
ThumbnailSize ThumbnailSizeFor(ThumbnailSize designed, std::int32_t screenWidth,
                               std::int32_t screenHeight);

// The option dialog's choices (combo indices) as a time-tree request: the
// channel 0..3, the type 0 last, 1 first, 2 all, the days index 0 for "1".
TimeTreeRequest MakeTimeTreeRequest(std::int32_t channelIndex, std::int32_t typeIndex,
                                    std::int32_t daysIndex);

}  // namespace playback
