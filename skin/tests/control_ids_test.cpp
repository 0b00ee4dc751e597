/*
 * Checks the fixed table that maps control names to numbers and the pool of numbers handed out at
 * run time. The first two tests read the table by row, by name and by number; the last one drains
 * a ControlIdTable, both by direct calls and by messages, and gives numbers back to see which come
 * out next.
 */
#include "skin/control_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "codes.h"
#include "event_router.h"
#include "toolkit.h"

namespace {

// Each control row sits in its block: block start + its position among the
// block's rows in table order.
TEST(ControlIds, TableFollowsTheBlocks) {
    const struct {
        const char* prefix;
        std::int32_t start;
    } blocks[] = {{"BN_", 101},   {"SR_", 1125}, {"WIN_", 2149},    {"SD_", 3173},
                  {"PR_", 4197},  {"TX_", 5221}, {"SYS_BN_", 6245}, {"CB_", 7269},
                  {"PIC_", 8293}, {"EB_", 9317}, {"CBB_", 12389},   {"LB_", 13413}};
    std::set<std::string> names;
    int tips = 0;
    for (const ControlIdEntry& row : kControlIdTable) {
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
        EXPECT_LT(std::string(row.name).size(), 40u);
        if (std::string(row.name).rfind("TIP_", 0) == 0) {
            // The upper half of a tip's number marks it as a tip: 0x130015 >> 16 is 0x13.
            EXPECT_EQ(row.number >> 16, 0x13) << row.name;
            ++tips;
        }
    }
    EXPECT_EQ(names.size(), 252u);
    EXPECT_EQ(tips, 32);
    for (const auto& block : blocks) {
        std::int32_t expected = block.start;
        for (const ControlIdEntry& row : kControlIdTable) {
            const std::string name = row.name;
            if (name.rfind(block.prefix, 0) != 0) continue;
            if (std::string(block.prefix) == "BN_" && name.rfind("SYS_", 0) == 0) continue;
            if (std::string(block.prefix) == "CB_" && name.rfind("CBB_", 0) == 0) continue;
            // The expected number moves on with every row of the block, so inserting or moving a
            // row in the table changes the numbers behind it and fails here.
            EXPECT_EQ(row.number, expected++) << name;
        }
    }
}

TEST(ControlIds, NamesAndNumbers) {
    EXPECT_EQ(ControlIdByName("SYS_BN_EXIT"), 6245);
    // The digits in a name are no offset: 101 + 59 would be 160, but the row's place in the block
    // gives 162.
    EXPECT_EQ(ControlIdByName("BN_BUTTON59"), 162);
    EXPECT_EQ(ControlIdByName("CB_CHECK_BOX30"), 7299);
    EXPECT_EQ(ControlIdByName("PIC_FILE"), 8304);
    EXPECT_EQ(ControlIdByName("LB_PB_ITEM_LIST"), 13425);
    EXPECT_EQ(ControlIdByName("TIP_BN_BUTTON24"), 0x130015);
    // Names must match exactly, including case and spaces; 0 means no such control.
    EXPECT_EQ(ControlIdByName("Bn_Button0"), 0);
    EXPECT_EQ(ControlIdByName("BN_BUTTON0 "), 0);
    EXPECT_EQ(ControlIdByName(""), 0);
    EXPECT_EQ(ControlIdByName(nullptr), 0);
    ASSERT_NE(ControlIdRow(2149), nullptr);
    EXPECT_STREQ(ControlIdRow(2149)->name, "WIN_MAIN");
    EXPECT_EQ(ControlIdRow(11365), nullptr);
}

TEST(ControlIds, DynamicIdsAreLowestFreeFirst) {
    skin::ControlIdTable table;
    EXPECT_EQ(SendToObject(skin::kControlIdTableId, skin::kIdByName,
                           reinterpret_cast<MsgArg>("WIN_WIN3"), 0),
              2153);
    // The pool holds 4096 numbers, 11365 to 15460, and then answers 0.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(table.AllocateDynamicId(), 11365 + i);
    EXPECT_EQ(table.AllocateDynamicId(), 0);
    table.FreeDynamicId(11365 + 17);
    table.FreeDynamicId(11365 + 4000);
    table.FreeDynamicId(11364);  // outside: ignored
    table.FreeDynamicId(15461);
    // The lower number, 11382, comes back first although 15365 was freed last. The message and the
    // direct call draw from the same pool, and the final 0 shows that the two frees outside the
    // range added nothing.
    EXPECT_EQ(SendToObject(skin::kControlIdTableId, skin::kAllocateListId, 0, 0), 11365 + 17);
    EXPECT_EQ(table.AllocateDynamicId(), 11365 + 4000);
    EXPECT_EQ(table.AllocateDynamicId(), 0);
}

}  // namespace
