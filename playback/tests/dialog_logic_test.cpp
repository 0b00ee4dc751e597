// The logic under the section and time-search dialogs: the section entries
// and their date tree, the AutoScan walk, the wall's size and the search
// request of the option dialog.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "section_model.h"
#include "time_walker.h"

namespace {

using playback::DateTree;
using playback::TreeWalker;

// Year and month are fixed, so the tests vary only the day and the time. The casts are needed
// because braces do not accept an int for a 16-bit field.
StoreTime At(int day, int hour, int minute, int second) {
    return StoreTime{2009,
                     3,
                     static_cast<std::uint16_t>(day),
                     static_cast<std::uint16_t>(hour),
                     static_cast<std::uint16_t>(minute),
                     static_cast<std::uint16_t>(second),
                     0};
}

TEST(SectionModel, AnEntryNamesItsDateTimesAndChannels) {
    // Zeroed first, so channels not set below count as having no frames.
    SectionSummary summary{};
    summary.hasFrames[0] = 1;
    summary.hasFrames[2] = 1;
    summary.start = At(5, 9, 7, 3);
    summary.end = At(5, 10, 0, 59);
    // Sections and channels are counted from 0 inside and from 1 for the user: index 4 becomes
    // number 5 and "Section5", channels 0 and 2 become "1,3".
    const playback::SectionListEntry entry = playback::MakeSectionEntry(4, summary);
    EXPECT_EQ(entry.date, "2009/03/05");
    EXPECT_EQ(entry.number, 5);
    EXPECT_EQ(entry.channels, "1,3");
    EXPECT_EQ(entry.timeRange, "09:07:03 - 10:00:59");
    EXPECT_EQ(entry.name, "Section5");
}

// Every node of the tree names its own section; the sections 1 and 2 start
// in the same minute, so every node after them would name the wrong section
// if a node's section were counted from the minutes before it.
TEST(SectionModel, EveryTreeNodeOpensItsOwnSectionAlsoAfterASharedMinute) {
    DateTree tree;
    tree.Add(At(5, 10, 0, 0), 0);
    tree.Add(At(5, 10, 1, 5), 1);
    tree.Add(At(5, 10, 1, 40), 2);
    tree.Add(At(5, 11, 30, 0), 3);
    tree.Add(At(6, 8, 0, 0), 4);
    tree.Add(At(5, 10, 2, 0), 5);  // an older day seen again later

    const auto& days = tree.Days();
    // Section 5 goes back to the day already there, although another day was added in between, so
    // there are two days and not three.
    ASSERT_EQ(days.size(), 2u);
    // A day opens the first section added to it; the later ones do not replace it.
    EXPECT_EQ(days[0].section, 0);
    EXPECT_EQ(days[1].section, 4);
    ASSERT_EQ(days[0].hours.size(), 2u);
    const auto& ten = days[0].hours[0].minutes;
    // One node for each section, not for each minute: minute 1 appears twice.
    ASSERT_EQ(ten.size(), 4u);
    struct Leaf {
        int minute, section;
        bool shared;
    };
    // Both nodes of minute 1 are marked as shared, also the first, which was alone in its minute
    // when it was added.
    const Leaf expected[] = {{0, 0, false}, {1, 1, true}, {1, 2, true}, {2, 5, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ten[i].minute, expected[i].minute) << i;
        EXPECT_EQ(ten[i].section, expected[i].section) << i;
        EXPECT_EQ(ten[i].shared, expected[i].shared) << i;
    }
    EXPECT_EQ(days[0].hours[1].section, 3);
    EXPECT_EQ(days[0].hours[1].minutes.at(0).section, 3);
    EXPECT_EQ(days[1].hours.at(0).minutes.at(0).section, 4);
}

// A model tree for the walker: each node a name, its children in order.
class ModelTree : public playback::WalkTree {
public:
    struct Node {
        std::string name;
        Node* parent = nullptr;
        // Appending to a deque leaves its elements where they are. Parent pointers and the items
        // held by a walker point straight at nodes, and a vector would move them as it grows.
        std::deque<Node> children;
    };
    Node* Add(Node* parent, const std::string& name) {
        // Without a parent the node becomes a root, which is a day.
        std::deque<Node>& list = parent != nullptr ? parent->children : m_roots;
        list.push_back(Node{name, parent, {}});
        return &list.back();
    }
    // A day with the given hours, each with minutes of `seconds[i]` seconds.
    void AddDay(const std::string& day, const std::vector<std::vector<int>>& hours) {
        // Names spell out the path, such as "d1/h0/m1/s2", so a failed comparison shows where the
        // walk was.
        Node* d = Add(nullptr, day);
        for (std::size_t h = 0; h < hours.size(); ++h) {
            Node* hour = Add(d, day + "/h" + std::to_string(h));
            for (std::size_t m = 0; m < hours[h].size(); ++m) {
                Node* minute = Add(hour, hour->name + "/m" + std::to_string(m));
                for (int s = 0; s < hours[h][m]; ++s)
                    Add(minute, minute->name + "/s" + std::to_string(s));
            }
        }
    }
    Item First() const override { return m_roots.empty() ? nullptr : &m_roots.front(); }
    std::int32_t ChildCount(Item item) const override {
        return static_cast<std::int32_t>(N(item)->children.size());
    }
    Item Child(Item item, std::int32_t index) const override {
        return &N(item)->children.at(static_cast<std::size_t>(index));
    }
    Item Parent(Item item) const override { return N(item)->parent; }
    Item NextSibling(Item item) const override {
        const Node* node = N(item);
        const std::deque<Node>& list = node->parent != nullptr ? node->parent->children : m_roots;
        // Siblings are found by address. Writing i + 1 < size keeps an empty list from wrapping
        // below zero, and the last node falls through to null.
        for (std::size_t i = 0; i + 1 < list.size(); ++i)
            if (&list[i] == node) return &list[i + 1];
        return nullptr;
    }
    static const Node* N(Item item) { return static_cast<const Node*>(item); }

private:
    std::deque<Node> m_roots;
};

// What each step shows: "<item>@<page offset>", "end" when it does not move.
std::vector<std::string> Walk(const ModelTree& tree, int steps) {
    TreeWalker walker;
    walker.Bind(&tree);
    // The walk starts on the first day, but only what follows an Advance is noted, so the first
    // entry is that day's first hour and not the day.
    walker.MoveToFirst();
    std::vector<std::string> shown;
    // The number of steps is a limit, so a walk that never ends still fails the comparison instead
    // of hanging.
    for (int i = 0; i < steps; ++i) {
        if (walker.Advance() == TreeWalker::Step::None) {
            shown.push_back("end");
            break;
        }
        shown.push_back(ModelTree::N(walker.Current())->name + "@" +
                        std::to_string(walker.PageOffset()));
    }
    return shown;
}

TEST(TreeWalker, AMinuteOfFortySecondsShowsTwoPagesThenTheWalkMovesOn) {
    ModelTree tree;
    // The outer list holds hours, the inner ones the seconds in each minute: hour 0 has minutes of
    // 40 and 3 seconds, hour 1 one minute of 2.
    tree.AddDay("d1", {{40, 3}, {2}});
    tree.AddDay("d2", {{25}});
    const std::vector<std::string> expected = {
        "d1/h0@0",    "d1/h0/m0@0", "d1/h0/m0@25",  // 25 seconds, then the other 15
        "d1/h0/m1@0", "d1/h1@0",    "d1/h1/m0@0",
        "d2@0",       "d2/h0@0",    "d2/h0/m0@0",  // exactly one page: no second page
        "end"};
    // Nine moves and the "end" need ten steps; 20 leaves room to notice extra ones.
    EXPECT_EQ(Walk(tree, 20), expected);
}

TEST(TreeWalker, AnHourOfMoreThanAPageOfMinutesIsPagedBeforeItsMinutes) {
    ModelTree tree;
    std::vector<int> minutes(60, 1);
    tree.AddDay("d", {minutes});
    const std::vector<std::string> shown = Walk(tree, 4);
    // 60 minutes at 25 a page start at 0, 25 and 50, the last page holding 10. Only then does the
    // walk go down to the first minute.
    const std::vector<std::string> expected = {"d/h0@0", "d/h0@25", "d/h0@50", "d/h0/m0@0"};
    EXPECT_EQ(shown, expected);
}

TEST(TreeWalker, AnEmptyTreeOrAnItemWithoutChildrenDoesNotMove) {
    ModelTree empty;
    // First() gives null here, so the very first Advance already reports that there is no move.
    EXPECT_EQ(Walk(empty, 3), std::vector<std::string>{"end"});

    ModelTree tree;
    tree.AddDay("d", {{3}});
    TreeWalker walker;
    walker.Bind(&tree);
    // Down from the day through hour 0 and minute 0 to the last of its three seconds, a leaf
    // without a next sibling.
    const auto* second = tree.Child(tree.Child(tree.Child(tree.First(), 0), 0), 2);
    walker.MoveTo(second);
    EXPECT_EQ(walker.Advance(), TreeWalker::Step::None);
    // A refused step must also leave the position alone.
    EXPECT_EQ(walker.Current(), second);
}

TEST(TimeSearchLayout, ThumbnailsGrowByAFifthOfTheScreenBeyondTheDesign) {
    struct Case {
        int screenWidth, screenHeight, extraWidth, extraHeight;
    };
    // The extra is a fifth of what exceeds 800 by 550, rounded down: (1024 - 800) / 5 = 44.8 gives
    // 44 and (768 - 550) / 5 = 43.6 gives 43. At exactly 800 by 550 nothing is added.
    const Case cases[] = {{1024, 768, 44, 43}, {800, 550, 0, 0}, {1920, 1080, 224, 106}};
    for (const Case& c : cases) {
        const playback::ThumbnailSize size =
            playback::ThumbnailSizeFor({100, 80}, c.screenWidth, c.screenHeight);
        EXPECT_EQ(size.width, 100 + c.extraWidth) << c.screenWidth;
        EXPECT_EQ(size.height, 80 + c.extraHeight) << c.screenHeight;
    }
}

TEST(TimeSearchRequest, TheOptionChoicesBecomeTheRequest) {
    struct Case {
        int channel, type, days;
        TimeTreeRequest expected;
    };
    // Days "1" is index 0: with "Last" only the newest recording day.
    const Case cases[] = {{0, 0, 0, {0, 0, 0}}, {3, 1, 1, {3, 1, 1}}, {2, 2, 4, {2, 2, 4}}};
    for (const Case& c : cases) {
        // The three choices pass through as plain indexes, so the days value stays one below the
        // number shown in the dialog.
        const TimeTreeRequest request = playback::MakeTimeTreeRequest(c.channel, c.type, c.days);
        EXPECT_EQ(request.channel, c.expected.channel);
        EXPECT_EQ(request.mode, c.expected.mode);
        EXPECT_EQ(request.days, c.expected.days);
    }
}

}  // namespace
