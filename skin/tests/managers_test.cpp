// The tab-order manager, the hot-key texts and HotKey.txt, and the text
// layout of multi-line edit boxes, without windows.

#include <gtest/gtest.h>

#include <QString>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "codes.h"
#include "edit_box.h"
#include "hot_keys.h"
#include "skin/control_ids.h"
#include "tab_order.h"
#include "test_support.h"
#include "toolkit.h"

namespace skin {
namespace {

// Records the codes a control receives.
struct Message {
    std::int32_t id;
    std::int32_t code;
    MsgArg p1;
    bool operator==(const Message&) const = default;
};

class FakeControl : public RegisteredObject {
public:
    FakeControl(std::int32_t id, std::vector<Message>* log) : m_log(log) { RegisterAs(id); }
    ~FakeControl() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
        m_log->push_back(Message{GetId(), code, p1});
        return 0;
    }

private:
    std::vector<Message>* m_log;
};

QWidget* const kWindow = reinterpret_cast<QWidget*>(0x1000);

TabEntry Entry(std::int32_t id, std::int32_t order, std::int32_t group = 0,
               std::int32_t groupIndex = 0, bool single = false) {
    TabEntry e;
    e.controlId = id;
    e.tabOrder = order;
    e.groupId = group;
    e.groupIndex = groupIndex;
    e.singleSelection = single;
    e.window = kWindow;
    return e;
}

class TabRingTest : public ::testing::Test {
protected:
    void Add(std::int32_t id, std::int32_t order, std::int32_t group = 0, std::int32_t index = 0,
             bool single = false) {
        m_controls.push_back(std::make_unique<FakeControl>(id, &m_log));
        m_tabs.Add(Entry(id, order, group, index, single));
    }
    // The controls that got the focus highlight (kFocus with 1), in order.
    std::vector<std::int32_t> Focused() const {
        std::vector<std::int32_t> ids;
        for (const Message& m : m_log) {
            if (m.code == kFocus && m.p1 == 1) ids.push_back(m.id);
        }
        return ids;
    }
    TabOrderManager m_tabs;
    std::vector<Message> m_log;
    std::vector<std::unique_ptr<FakeControl>> m_controls;
};

TEST_F(TabRingTest, TabAndArrowsWalkTheRingAndWrap) {
    // TabOrders with a gap: the ring has three stops all the same.
    Add(501, 1);
    Add(502, 2);
    Add(503, 5);
    struct Step {
        std::int32_t key;
        std::int32_t focused;
    };
    const Step steps[] = {{kKeyTab, 502},  {kKeyTab, 503}, {kKeyTab, 501}, {kKeyUp, 503},
                          {kKeyDown, 501}, {kKeyUp, 503},  {kKeyUp, 502}};
    for (const Step& step : steps) {
        m_log.clear();
        m_tabs.Key(kWindow, step.key);
        EXPECT_EQ(Focused(), std::vector<std::int32_t>{step.focused}) << step.key;
        // The control that had the highlight loses it.
        bool unfocused = false;
        for (const Message& m : m_log) unfocused |= m.code == kFocus && m.p1 == 0;
        EXPECT_TRUE(unfocused || step.key == kKeyTab) << step.key;
    }
    m_log.clear();
    m_tabs.Key(kWindow, kKeyEnter);
    m_tabs.Key(kWindow, kKeyEsc);
    EXPECT_EQ(m_log, (std::vector<Message>{{502, kEnter, 0}, {502, kEscape, 0}}));
    // Keys of a window without a ring do nothing.
    m_log.clear();
    m_tabs.Key(reinterpret_cast<QWidget*>(0x2000), kKeyTab);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(TabRingTest, EnterWithoutAFocusedStopDoesNothing) {
    Add(501, 1);
    m_tabs.Key(kWindow, kKeyEnter);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(TabRingTest, GroupsMoveWithLeftAndRightAndKeepOneChecked) {
    Add(601, 1);
    // A radio group of three at TabOrder 2; members given out of order.
    Add(703, 2, 1, 3, true);
    Add(701, 2, 1, 1, true);
    Add(702, 2, 1, 2, true);
    m_tabs.Key(kWindow, kKeyTab);
    EXPECT_EQ(Focused(), std::vector<std::int32_t>{701});
    m_log.clear();
    m_tabs.Key(kWindow, kKeyRight);
    EXPECT_EQ(m_log, (std::vector<Message>{{702, kFocus, 1}, {701, kFocus, 0}}));
    m_log.clear();
    m_tabs.Key(kWindow, kKeyLeft);
    m_tabs.Key(kWindow, kKeyLeft);  // wraps to the last member
    EXPECT_EQ(Focused(), (std::vector<std::int32_t>{701, 703}));
    m_log.clear();
    m_tabs.Key(kWindow, kKeyEnter);
    EXPECT_EQ(m_log, (std::vector<Message>{{703, kEnter, 0}}));

    // 703 became checked: the others are unchecked (kSetState with 0).
    m_log.clear();
    m_tabs.SingleSelection(Entry(703, 2, 1, 3, true));
    EXPECT_EQ(m_log, (std::vector<Message>{{701, kSetState, 0}, {702, kSetState, 0}}));
    // Without SingleSelection, or outside a group, nothing changes.
    m_log.clear();
    m_tabs.SingleSelection(Entry(703, 2, 1, 3, false));
    m_tabs.SingleSelection(Entry(601, 1));
    EXPECT_TRUE(m_log.empty());
}

TEST_F(TabRingTest, GroupsAboveOneThousandShareOneCursor) {
    Add(801, 1, 1001, 1);
    Add(802, 1, 1001, 2);
    Add(901, 2, 1002, 1);
    Add(902, 2, 1002, 2);
    m_tabs.Key(kWindow, kKeyRight);  // position 0: the first group moves to its second member
    m_tabs.Key(kWindow, kKeyTab);    // the second group starts at the shared cursor
    EXPECT_EQ(Focused(), (std::vector<std::int32_t>{802, 902}));
}

TEST(HotKeyText, ParsesModifiersAndKeys) {
    struct Case {
        const char* text;
        bool ok;
        HotKeyChord chord;
    };
    const Case cases[] = {
        {"ALT+F11", true, {true, false, false, Qt::Key_F11}},
        {"Ctrl+a", true, {false, true, false, 'A'}},
        {"Ctrl+Shift+F3", true, {false, true, true, Qt::Key_F3}},
        {"F1", true, {false, false, false, Qt::Key_F1}},
        {"F12", true, {false, false, false, Qt::Key_F12}},
        {"x", true, {false, false, false, 'X'}},
        {"ALT+0x41", true, {true, false, false, 'A'}},
        {"Ctrl+0x70", true, {false, true, false, Qt::Key_F1}},
        {"alt+F1", true, {false, false, false, Qt::Key_F1}},  // modifier words are case-sensitive
        {"", false, {}},
        {"Ctrl+", false, {}},
        {"Ctrl+F13", false, {}},
        {"Ctrl+0xZZ", false, {}},
        {"Page", false, {}},
    };
    for (const Case& c : cases) {
        std::optional<HotKeyChord> chord = ParseHotKey(c.text);
        ASSERT_EQ(chord.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*chord, c.chord) << c.text;
        }
    }
}

TEST(HotKeyFile, ReadAtStartWrittenBackAndNeverEmptied) {
    skintest::TempFolder folder;
    // No file and no keys: nothing is written at the end.
    { HotKeyManager keys(folder.Path()); }
    EXPECT_FALSE(std::filesystem::exists(folder.File("HotKey.txt")));

    folder.Write("HotKey.txt",
                 "[Base]\nTotal = 3\n"
                 "[HotKey0]\nName = Exit\nID = SYS_BN_EXIT\nHotKey = ALT+F11\n"
                 "[HotKey1]\nName = Unknown\nID = NO_SUCH_ID\nHotKey = F2\n"
                 "[HotKey2]\nName = Record\nID = BN_BUTTON6\nHotKey = Ctrl+r\n");
    {
        HotKeyManager keys(folder.Path());
        ASSERT_EQ(keys.List().size(), 2u);  // an unknown id is dropped
        EXPECT_EQ(keys.List()[0].id, SYS_BN_EXIT);
        EXPECT_EQ(keys.List()[1].hotKey, "Ctrl+r");
        keys.List()[1].hotKey = "Ctrl+t";
    }
    {
        HotKeyManager keys(folder.Path());
        ASSERT_EQ(keys.List().size(), 2u);
        EXPECT_EQ(keys.List()[1].name, "Record");
        EXPECT_EQ(keys.List()[1].id, BN_BUTTON6);
        EXPECT_EQ(keys.List()[1].hotKey, "Ctrl+t");
        keys.List().clear();
    }
    // The emptied list left the file as it was.
    HotKeyManager keys(folder.Path());
    EXPECT_EQ(keys.List().size(), 2u);
}

TEST(HotKeyPress, ListedIdsReachTheRouter) {
    skintest::TempFolder folder;
    folder.Write("HotKey.txt",
                 "[Base]\nTotal = 1\n[HotKey0]\nName = Exit\nID = SYS_BN_EXIT\n"
                 "HotKey = ALT+F11\n");
    std::vector<Message> log;
    FakeControl router(kEventRouterId, &log);
    HotKeyManager keys(folder.Path());
    keys.Pressed(SYS_BN_EXIT);
    keys.Pressed(BN_BUTTON0);  // not listed
    EXPECT_EQ(log, (std::vector<Message>{{kEventRouterId, kDeliverHotKey, SYS_BN_EXIT}}));
}

TEST(TextLayout, WrapsAtTheWidthAndPlacesCarets) {
    // Every character is 10 pixels wide: a 30 pixel line holds three.
    auto width = [](const QString& text) { return static_cast<std::int32_t>(text.size()) * 10; };
    TextLayout layout;
    layout.Rebuild(QStringLiteral("aaaa"), 30, width);
    EXPECT_EQ(layout.lines, (std::vector<QString>{"aaa", "a"}));
    ASSERT_EQ(layout.carets.size(), 5u);
    const std::pair<int, int> expected[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(layout.carets[i].line, expected[i].first) << i;
        EXPECT_EQ(layout.carets[i].offset, expected[i].second) << i;
    }
    // A character outside the basic plane is one character of two units.
    layout.Rebuild(QString::fromUtf8("\xF0\x9F\x98\x80"
                                     "b"),
                   100, width);
    EXPECT_EQ(layout.characters.size(), 2u);
    EXPECT_EQ(layout.carets[1].offset, 2);
    layout.Rebuild(QString(), 30, width);
    EXPECT_EQ(layout.lines, (std::vector<QString>{""}));
    EXPECT_EQ(layout.carets.size(), 1u);
}

}  // namespace
}  // namespace skin
