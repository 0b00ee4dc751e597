/*
 * Moves the walker one step at a time through whatever tree it is bound to, and works out
 * thumbnail sizes and clamped requests without touching the user interface.
 */
#include "time_walker.h"

#include <algorithm>

namespace playback {

TreeWalker::Step TreeWalker::Advance() {
    if (m_tree == nullptr || m_current == nullptr) return Step::None;
    const std::int32_t children = m_tree->ChildCount(m_current);
    if (children == 0) return Step::None;
    // With 60 children the offset goes 0, 25, 50 and stops there, as 75 is not below 60.
    if (children > kThumbnailsPerPage && m_pageOffset + kThumbnailsPerPage < children) {
        m_pageOffset += kThumbnailsPerPage;
        return Step::Page;
    }
    for (std::int32_t i = 0; i < children; ++i) {
        const WalkTree::Item child = m_tree->Child(m_current, i);
        if (child != nullptr && m_tree->ChildCount(child) > 0) {
            MoveTo(child);
            return Step::Item;
        }
    }
    // Starts at the item itself and climbs; past the last top-level item the walker stays where it
    // is.
    for (WalkTree::Item item = m_current; item != nullptr; item = m_tree->Parent(item)) {
        if (const WalkTree::Item next = m_tree->NextSibling(item)) {
            MoveTo(next);
            return Step::Item;
        }
    }
    return Step::None;
}

ThumbnailSize ThumbnailSizeFor(ThumbnailSize designed, std::int32_t screenWidth,
                               std::int32_t screenHeight) {
    // 1920 x 1080 turns 104 x 78 into 328 x 184; smaller screens never shrink it.
    return ThumbnailSize{designed.width + std::max(0, screenWidth - 800) / 5,
                         designed.height + std::max(0, screenHeight - 550) / 5};
}

TimeTreeRequest MakeTimeTreeRequest(std::int32_t channelIndex, std::int32_t typeIndex,
                                    std::int32_t daysIndex) {
    return TimeTreeRequest{std::clamp(channelIndex, 0, 3), std::clamp(typeIndex, 0, 2),
                           std::clamp(daysIndex, 0, 4)};
}

}  // namespace playback
