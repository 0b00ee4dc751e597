/*
 * Ties control names to numbers in one compile-time table that is read in both directions:
 * ControlIdByName turns a name into its number, and ControlIdRow turns a number back into its row.
 * The same numbers are repeated as plain constants, so code can use them in case labels and tables
 * of its own without a lookup. A further group of constants marks ranges, so that a kind of
 * control can be told from its number alone. Nothing here changes at run time, so no order of
 * calls is needed, and the asserts at the end test the name lookup while compiling.
 */
#pragma once
// The control-ID table shared by the skin description files, the skin toolkit
// and the hosts. Description files name controls ("BN_BUTTON0"), hosts address
// them by number; both come from this one table.
//
// Numbers follow blocks of 1024: block k starts at k * 1024 + 101 and the rows
// of a block count up from its start. The TIP_ rows are not control ids but
// text ids of the string tables (group 0x13), used as a control's TipID.

#include <cstdint>

// A plain aggregate, so the whole table can be a constant expression and needs no code at program
// start.
struct ControlIdEntry {
    // Points at a string literal, which lives as long as the program and is never freed.
    // ControlIdByName reads through it without a test, so no row may have a null name.
    const char* name;
    // A control id or, in a TIP_ row, a text id. No row uses 0, which leaves 0 free to mean an
    // unknown name.
    std::int32_t number;
};

// Must equal the number of rows written below. A row too many does not compile. A row too few
// leaves a zero-filled one at the end, whose null name the search for "win_main" in the asserts
// would read, which also stops the build. Adding one row means raising this to 253.
constexpr std::int32_t kControlIdRowCount = 252;

// In table order; a name lookup takes the first row of that exact name.
inline constexpr ControlIdEntry kControlIdTable[kControlIdRowCount] = {
    {"SYS_BN_EXIT", 6245},
    {"SYS_BN_MINISIZE", 6246},
    {"BN_EXIT", 101},
    {"BN_MINISIZE", 102},
    {"BN_BUTTON0", 103},
    {"BN_BUTTON1", 104},
    {"BN_BUTTON2", 105},
    {"BN_BUTTON3", 106},
    {"BN_BUTTON4", 107},
    {"BN_BUTTON5", 108},
    {"BN_BUTTON6", 109},
    {"BN_BUTTON7", 110},
    {"BN_BUTTON8", 111},
    {"BN_BUTTON9", 112},
    {"BN_BUTTON10", 113},
    {"BN_BUTTON11", 114},
    {"BN_BUTTON12", 115},
    {"BN_BUTTON13", 116},
    {"BN_BUTTON14", 117},
    {"BN_BUTTON15", 118},
    {"BN_BUTTON16", 119},
    {"BN_BUTTON17", 120},
    {"BN_BUTTON18", 121},
    {"BN_BUTTON19", 122},
    {"BN_BUTTON20", 123},
    {"BN_BUTTON21", 124},
    {"BN_BUTTON22", 125},
    {"BN_BUTTON23", 126},
    {"BN_BUTTON24", 127},
    {"BN_BUTTON25", 128},
    {"BN_BUTTON26", 129},
    {"BN_BUTTON27", 130},
    {"BN_BUTTON28", 131},
    {"BN_BUTTON29", 132},
    {"BN_BUTTON30", 133},
    {"BN_BUTTON31", 134},
    {"BN_BUTTON32", 135},
    {"BN_BUTTON33", 136},
    {"BN_BUTTON34", 137},
    {"BN_BUTTON35", 138},
    {"BN_BUTTON36", 139},
    {"BN_BUTTON37", 140},
    {"BN_BUTTON38", 141},
    {"BN_BUTTON39", 142},
    {"BN_BUTTON40", 143},
    {"BN_BUTTON41", 144},
    {"BN_BUTTON42", 145},
    {"BN_BUTTON43", 146},
    {"BN_BUTTON44", 147},
    {"BN_BUTTON45", 148},
    {"BN_BUTTON46", 149},
    {"BN_BUTTON47", 150},
    {"BN_BUTTON48", 151},
    {"BN_BUTTON49", 152},
    {"BN_BUTTON50", 153},
    {"BN_BUTTON51", 154},
    {"BN_BUTTON52", 155},
    {"BN_BUTTON53", 156},
    {"BN_BUTTON54", 157},
    {"BN_BUTTON55", 158},
    {"BN_BUTTON56", 159},
    {"BN_BUTTON57", 160},
    {"BN_BUTTON58", 161},
    {"BN_BUTTON59", 162},
    {"WIN_MAIN", 2149},
    {"WIN_WIN0", 2150},
    {"WIN_WIN1", 2151},
    {"WIN_WIN2", 2152},
    {"WIN_WIN3", 2153},
    {"SD_SLIDER", 3173},
    {"SD_SLIDER0", 3174},
    {"SD_SLIDER1", 3175},
    {"SD_SLIDER2", 3176},
    {"SD_SLIDER3", 3177},
    {"SD_SLIDER4", 3178},
    {"SD_SLIDER5", 3179},
    {"SD_SLIDER6", 3180},
    {"SD_SLIDER7", 3181},
    {"SD_SLIDER8", 3182},
    {"SD_SLIDER9", 3183},
    {"SR_SEEK1", 1125},
    {"SR_SCROLLBAR0", 1126},
    {"SR_SCROLLBAR1", 1127},
    {"SR_SCROLLBAR2", 1128},
    {"SR_SCROLLBAR3", 1129},
    {"SR_SCROLLBAR4", 1130},
    {"SR_SCROLLBAR5", 1131},
    {"SR_SCROLLBAR6", 1132},
    {"SR_SCROLLBAR7", 1133},
    {"SR_SCROLLBAR8", 1134},
    {"SR_SCROLLBAR9", 1135},
    {"PR_PROGRESS", 4197},
    {"PR_PROGRESS0", 4198},
    {"PR_PROGRESS1", 4199},
    {"PR_PROGRESS2", 4200},
    {"PR_PROGRESS3", 4201},
    {"PR_PROGRESS4", 4202},
    {"PR_PROGRESS5", 4203},
    {"PR_PROGRESS6", 4204},
    {"PR_PROGRESS7", 4205},
    {"PR_PROGRESS8", 4206},
    {"PR_PROGRESS9", 4207},
    {"TX_TEXT0", 5221},
    {"TX_TEXT1", 5222},
    {"TX_TEXT2", 5223},
    {"TX_TEXT3", 5224},
    {"TX_TEXT4", 5225},
    {"TX_TEXT5", 5226},
    {"TX_TEXT6", 5227},
    {"TX_TEXT7", 5228},
    {"TX_TEXT8", 5229},
    {"TX_TEXT9", 5230},
    {"TX_TEXT10", 5231},
    {"TX_TEXT11", 5232},
    {"TX_TEXT12", 5233},
    {"TX_TEXT13", 5234},
    {"TX_TEXT14", 5235},
    {"TX_TEXT15", 5236},
    {"TX_TEXT16", 5237},
    {"TX_TEXT17", 5238},
    {"TX_TEXT18", 5239},
    {"TX_TEXT19", 5240},
    {"TX_TEXT20", 5241},
    {"TX_TEXT21", 5242},
    {"TX_TEXT22", 5243},
    {"TX_TEXT23", 5244},
    {"TX_TEXT24", 5245},
    {"TX_TEXT25", 5246},
    {"TX_TEXT26", 5247},
    {"TX_TEXT27", 5248},
    {"TX_TEXT28", 5249},
    {"TX_TEXT29", 5250},
    {"TX_TEXT30", 5251},
    {"TX_TEXT31", 5252},
    {"TX_TEXT32", 5253},
    {"TX_TEXT33", 5254},
    {"TX_TEXT34", 5255},
    {"TX_TEXT35", 5256},
    {"TX_TEXT36", 5257},
    {"TX_TEXT37", 5258},
    {"TX_TEXT38", 5259},
    {"TX_TEXT39", 5260},
    {"CB_CHECK_BOX0", 7269},
    {"CB_CHECK_BOX1", 7270},
    {"CB_CHECK_BOX2", 7271},
    {"CB_CHECK_BOX3", 7272},
    {"CB_CHECK_BOX4", 7273},
    {"CB_CHECK_BOX5", 7274},
    {"CB_CHECK_BOX6", 7275},
    {"CB_CHECK_BOX7", 7276},
    {"CB_CHECK_BOX8", 7277},
    {"CB_CHECK_BOX9", 7278},
    {"CB_CHECK_BOX10", 7279},
    {"CB_CHECK_BOX11", 7280},
    {"CB_CHECK_BOX12", 7281},
    {"CB_CHECK_BOX13", 7282},
    {"CB_CHECK_BOX14", 7283},
    {"CB_CHECK_BOX15", 7284},
    {"CB_CHECK_BOX16", 7285},
    {"CB_CHECK_BOX17", 7286},
    {"CB_CHECK_BOX18", 7287},
    {"CB_CHECK_BOX19", 7288},
    {"CB_CHECK_BOX20", 7289},
    {"CB_CHECK_BOX21", 7290},
    {"CB_CHECK_BOX22", 7291},
    {"CB_CHECK_BOX23", 7292},
    {"CB_CHECK_BOX24", 7293},
    {"CB_CHECK_BOX25", 7294},
    {"CB_CHECK_BOX26", 7295},
    {"CB_CHECK_BOX27", 7296},
    {"CB_CHECK_BOX28", 7297},
    {"CB_CHECK_BOX29", 7298},
    {"CB_CHECK_BOX30", 7299},
    {"PIC_PICTURE0", 8293},
    {"PIC_PICTURE1", 8294},
    {"PIC_PICTURE2", 8295},
    {"PIC_PICTURE3", 8296},
    {"PIC_PICTURE4", 8297},
    {"PIC_PICTURE5", 8298},
    {"PIC_PICTURE6", 8299},
    {"PIC_PICTURE7", 8300},
    {"PIC_PICTURE8", 8301},
    {"PIC_PICTURE9", 8302},
    {"PIC_FOLDER", 8303},
    {"PIC_FILE", 8304},
    {"TIP_BN_BUTTON6", 0x130002},
    {"TIP_BN_BUTTON8", 0x130003},
    {"TIP_SYS_BN_EXIT", 0x130004},
    {"TIP_BN_BUTTON0", 0x130005},
    {"TIP_BN_BUTTON1", 0x130006},
    {"TIP_BN_BUTTON2", 0x130007},
    {"TIP_BN_BUTTON3", 0x130008},
    {"TIP_BN_BUTTON4", 0x130009},
    {"TIP_BN_BUTTON5", 0x13000A},
    {"TIP_BN_BUTTON7", 0x13000B},
    {"TIP_BN_BUTTON33", 0x13000C},
    {"TIP_BN_BUTTON9", 0x13000D},
    {"TIP_BN_BUTTON11", 0x13000E},
    {"TIP_BN_BUTTON14", 0x13000F},
    {"TIP_BN_BUTTON37", 0x130010},
    {"TIP_BN_BUTTON20", 0x130011},
    {"TIP_BN_BUTTON21", 0x130012},
    {"TIP_BN_BUTTON22", 0x130013},
    {"TIP_BN_BUTTON24", 0x130015},
    {"TIP_BN_BUTTON25", 0x130016},
    {"TIP_BN_BUTTON26", 0x130017},
    {"TIP_BN_BUTTON27", 0x130018},
    {"TIP_BN_BUTTON28", 0x130019},
    {"TIP_BN_BUTTON36", 0x13001A},
    {"TIP_BN_BUTTON35", 0x13001B},
    {"TIP_BN_BUTTON34", 0x13001D},
    {"TIP_BN_BUTTON23", 0x13001E},
    {"TIP_BN_BUTTON15", 0x130021},
    {"TIP_BN_BUTTON12", 0x13005C},
    {"TIP_CB_CHECK_BOX17", 0x13005D},
    {"TIP_CB_CHECK_BOX0", 0x13005E},
    {"TIP_BN_BUTTON43", 0x1300C0},
    {"EB_EDITBOX0", 9317},
    {"EB_EDITBOX1", 9318},
    {"EB_EDITBOX2", 9319},
    {"EB_EDITBOX3", 9320},
    {"EB_EDITBOX4", 9321},
    {"EB_EDITBOX5", 9322},
    {"EB_EDITBOX6", 9323},
    {"EB_EDITBOX7", 9324},
    {"EB_EDITBOX8", 9325},
    {"EB_EDITBOX9", 9326},
    {"CBB_COMBOBOX0", 12389},
    {"CBB_COMBOBOX1", 12390},
    {"CBB_COMBOBOX2", 12391},
    {"CBB_COMBOBOX3", 12392},
    {"CBB_COMBOBOX4", 12393},
    {"CBB_COMBOBOX5", 12394},
    {"CBB_COMBOBOX6", 12395},
    {"CBB_COMBOBOX7", 12396},
    {"CBB_COMBOBOX8", 12397},
    {"CBB_COMBOBOX9", 12398},
    {"LB_LISTBOX0", 13413},
    {"LB_LISTBOX1", 13414},
    {"LB_LISTBOX2", 13415},
    {"LB_LISTBOX3", 13416},
    {"LB_LISTBOX4", 13417},
    {"LB_LISTBOX5", 13418},
    {"LB_LISTBOX6", 13419},
    {"LB_LISTBOX7", 13420},
    {"LB_LISTBOX8", 13421},
    {"LB_LISTBOX9", 13422},
    {"LB_FILELIST", 13423},
    {"LB_CALLOUTLIST", 13424},
    {"LB_PB_ITEM_LIST", 13425},
    {"LB_USER_LIST", 13426},
    {"LB_ALARM_LIST", 13427},
};

// Ranges with a meaning of their own.
constexpr std::int32_t kSystemButtonFirst = 6245;  // SYS_BN_ ids, handled inside the toolkit
// Inclusive end of block 6: 6 * 1024 + 101 = 6245, and 6245 + 1023 = 7268. CB_CHECK_BOX0 follows
// at 7269, so a bound one higher would take in the first check box.
constexpr std::int32_t kSystemButtonLast = 7268;
// Start of block 2, 2 * 1024 + 101, which is also the number of WIN_MAIN.
constexpr std::int32_t kWindowIdFirst = 2149;  // WIN_ block
// Inclusive, one below SD_SLIDER. The range is wider than the rows in it: 2154 lies inside, yet
// ControlIdRow(2154) returns null.
constexpr std::int32_t kWindowIdLast = 3172;
// Start of block 11, 11 * 1024 + 101. No row of the table is numbered in that block.
constexpr std::int32_t kDynamicListIdFirst = 11365;  // drop-down lists built by the toolkit
// A length, unlike the inclusive Last constants around it. It is four blocks of 1024, so the
// numbers run from 11365 to 15460. That span includes the CBB_ and LB_ rows, so lying in it does
// not by itself tell a toolkit-built list from a named control.
constexpr std::int32_t kDynamicListIdCount = 4096;
// Start of block 13, 13 * 1024 + 101, and the number of LB_LISTBOX0.
constexpr std::int32_t kListBoxIdFirst = 13413;
// Inclusive end of block 13. The named lists use only its first 15 numbers, 13413 to 13427.
constexpr std::int32_t kListBoxIdLast = 14436;
// Start of block 21, 21 * 1024 + 101. The table has no rows there, so these commands cannot be
// found by name.
constexpr std::int32_t kHotKeyCommandFirst = 21605;
// Inclusive, which gives 1024 command numbers.
constexpr std::int32_t kHotKeyCommandLast = 22628;
// A lower bound with no upper one. It lies above every row of the table, the largest being
// TIP_BN_BUTTON43 at 0x1300C0 = 1245376, so a number from here on cannot meet a named one.
constexpr std::int32_t kGeneratedIdFirst = 16691200;  // parts the toolkit builds itself

// Every row as a named constant, for the hosts' command tables.
constexpr std::int32_t SYS_BN_EXIT = 6245;
// These constants are written out, not computed from the table, so a changed number has to be
// changed in both places. The asserts at the end compare table rows with literals and do not look
// at the constants.
constexpr std::int32_t SYS_BN_MINISIZE = 6246;
// Start of block 0. This is a different control from SYS_BN_EXIT: at 101 it lies outside the
// system button range.
constexpr std::int32_t BN_EXIT = 101;
constexpr std::int32_t BN_MINISIZE = 102;
// BN_EXIT and BN_MINISIZE take the first two numbers of the block, so BN_BUTTONn is 103 + n and
// not 101 + n.
constexpr std::int32_t BN_BUTTON0 = 103;
constexpr std::int32_t BN_BUTTON1 = 104;
constexpr std::int32_t BN_BUTTON2 = 105;
constexpr std::int32_t BN_BUTTON3 = 106;
constexpr std::int32_t BN_BUTTON4 = 107;
constexpr std::int32_t BN_BUTTON5 = 108;
constexpr std::int32_t BN_BUTTON6 = 109;
constexpr std::int32_t BN_BUTTON7 = 110;
constexpr std::int32_t BN_BUTTON8 = 111;
constexpr std::int32_t BN_BUTTON9 = 112;
constexpr std::int32_t BN_BUTTON10 = 113;
constexpr std::int32_t BN_BUTTON11 = 114;
constexpr std::int32_t BN_BUTTON12 = 115;
constexpr std::int32_t BN_BUTTON13 = 116;
constexpr std::int32_t BN_BUTTON14 = 117;
constexpr std::int32_t BN_BUTTON15 = 118;
constexpr std::int32_t BN_BUTTON16 = 119;
constexpr std::int32_t BN_BUTTON17 = 120;
constexpr std::int32_t BN_BUTTON18 = 121;
constexpr std::int32_t BN_BUTTON19 = 122;
constexpr std::int32_t BN_BUTTON20 = 123;
constexpr std::int32_t BN_BUTTON21 = 124;
constexpr std::int32_t BN_BUTTON22 = 125;
constexpr std::int32_t BN_BUTTON23 = 126;
constexpr std::int32_t BN_BUTTON24 = 127;
constexpr std::int32_t BN_BUTTON25 = 128;
constexpr std::int32_t BN_BUTTON26 = 129;
constexpr std::int32_t BN_BUTTON27 = 130;
constexpr std::int32_t BN_BUTTON28 = 131;
constexpr std::int32_t BN_BUTTON29 = 132;
constexpr std::int32_t BN_BUTTON30 = 133;
constexpr std::int32_t BN_BUTTON31 = 134;
constexpr std::int32_t BN_BUTTON32 = 135;
constexpr std::int32_t BN_BUTTON33 = 136;
constexpr std::int32_t BN_BUTTON34 = 137;
constexpr std::int32_t BN_BUTTON35 = 138;
constexpr std::int32_t BN_BUTTON36 = 139;
constexpr std::int32_t BN_BUTTON37 = 140;
constexpr std::int32_t BN_BUTTON38 = 141;
constexpr std::int32_t BN_BUTTON39 = 142;
constexpr std::int32_t BN_BUTTON40 = 143;
constexpr std::int32_t BN_BUTTON41 = 144;
constexpr std::int32_t BN_BUTTON42 = 145;
constexpr std::int32_t BN_BUTTON43 = 146;
constexpr std::int32_t BN_BUTTON44 = 147;
constexpr std::int32_t BN_BUTTON45 = 148;
constexpr std::int32_t BN_BUTTON46 = 149;
constexpr std::int32_t BN_BUTTON47 = 150;
constexpr std::int32_t BN_BUTTON48 = 151;
constexpr std::int32_t BN_BUTTON49 = 152;
constexpr std::int32_t BN_BUTTON50 = 153;
constexpr std::int32_t BN_BUTTON51 = 154;
constexpr std::int32_t BN_BUTTON52 = 155;
constexpr std::int32_t BN_BUTTON53 = 156;
constexpr std::int32_t BN_BUTTON54 = 157;
constexpr std::int32_t BN_BUTTON55 = 158;
constexpr std::int32_t BN_BUTTON56 = 159;
constexpr std::int32_t BN_BUTTON57 = 160;
constexpr std::int32_t BN_BUTTON58 = 161;
// 103 + 59 = 162. Block 0 goes on to 1124, so further buttons can follow from 163 without touching
// SR_SEEK1 at 1125.
constexpr std::int32_t BN_BUTTON59 = 162;
// Takes the start of its block, which makes WIN_WINn 2150 + n.
constexpr std::int32_t WIN_MAIN = 2149;
constexpr std::int32_t WIN_WIN0 = 2150;
constexpr std::int32_t WIN_WIN1 = 2151;
constexpr std::int32_t WIN_WIN2 = 2152;
constexpr std::int32_t WIN_WIN3 = 2153;
// The name without a digit is a control of its own and not another name for SD_SLIDER0. The
// numbered ones are 3174 + n.
constexpr std::int32_t SD_SLIDER = 3173;
constexpr std::int32_t SD_SLIDER0 = 3174;
constexpr std::int32_t SD_SLIDER1 = 3175;
constexpr std::int32_t SD_SLIDER2 = 3176;
constexpr std::int32_t SD_SLIDER3 = 3177;
constexpr std::int32_t SD_SLIDER4 = 3178;
constexpr std::int32_t SD_SLIDER5 = 3179;
constexpr std::int32_t SD_SLIDER6 = 3180;
constexpr std::int32_t SD_SLIDER7 = 3181;
constexpr std::int32_t SD_SLIDER8 = 3182;
constexpr std::int32_t SD_SLIDER9 = 3183;
// Block 1, although it stands behind block 3 both here and in the table. Rows are not sorted by
// number, so a binary search over the table would miss some.
constexpr std::int32_t SR_SEEK1 = 1125;
// SR_SEEK1 holds the start of the block, so SR_SCROLLBARn is 1126 + n. The digit in a name is not
// its offset: SR_SCROLLBAR1 is 1127 while SR_SEEK1 is 1125.
constexpr std::int32_t SR_SCROLLBAR0 = 1126;
constexpr std::int32_t SR_SCROLLBAR1 = 1127;
constexpr std::int32_t SR_SCROLLBAR2 = 1128;
constexpr std::int32_t SR_SCROLLBAR3 = 1129;
constexpr std::int32_t SR_SCROLLBAR4 = 1130;
constexpr std::int32_t SR_SCROLLBAR5 = 1131;
constexpr std::int32_t SR_SCROLLBAR6 = 1132;
constexpr std::int32_t SR_SCROLLBAR7 = 1133;
constexpr std::int32_t SR_SCROLLBAR8 = 1134;
constexpr std::int32_t SR_SCROLLBAR9 = 1135;
// As with the sliders, the name without a digit comes first and PR_PROGRESSn is 4198 + n.
constexpr std::int32_t PR_PROGRESS = 4197;
constexpr std::int32_t PR_PROGRESS0 = 4198;
constexpr std::int32_t PR_PROGRESS1 = 4199;
constexpr std::int32_t PR_PROGRESS2 = 4200;
constexpr std::int32_t PR_PROGRESS3 = 4201;
constexpr std::int32_t PR_PROGRESS4 = 4202;
constexpr std::int32_t PR_PROGRESS5 = 4203;
constexpr std::int32_t PR_PROGRESS6 = 4204;
constexpr std::int32_t PR_PROGRESS7 = 4205;
constexpr std::int32_t PR_PROGRESS8 = 4206;
constexpr std::int32_t PR_PROGRESS9 = 4207;
// No unnumbered name comes first in this block, so TX_TEXTn is simply 5221 + n, up to 5260 for
// TX_TEXT39.
constexpr std::int32_t TX_TEXT0 = 5221;
constexpr std::int32_t TX_TEXT1 = 5222;
constexpr std::int32_t TX_TEXT2 = 5223;
constexpr std::int32_t TX_TEXT3 = 5224;
constexpr std::int32_t TX_TEXT4 = 5225;
constexpr std::int32_t TX_TEXT5 = 5226;
constexpr std::int32_t TX_TEXT6 = 5227;
constexpr std::int32_t TX_TEXT7 = 5228;
constexpr std::int32_t TX_TEXT8 = 5229;
constexpr std::int32_t TX_TEXT9 = 5230;
constexpr std::int32_t TX_TEXT10 = 5231;
constexpr std::int32_t TX_TEXT11 = 5232;
constexpr std::int32_t TX_TEXT12 = 5233;
constexpr std::int32_t TX_TEXT13 = 5234;
constexpr std::int32_t TX_TEXT14 = 5235;
constexpr std::int32_t TX_TEXT15 = 5236;
constexpr std::int32_t TX_TEXT16 = 5237;
constexpr std::int32_t TX_TEXT17 = 5238;
constexpr std::int32_t TX_TEXT18 = 5239;
constexpr std::int32_t TX_TEXT19 = 5240;
constexpr std::int32_t TX_TEXT20 = 5241;
constexpr std::int32_t TX_TEXT21 = 5242;
constexpr std::int32_t TX_TEXT22 = 5243;
constexpr std::int32_t TX_TEXT23 = 5244;
constexpr std::int32_t TX_TEXT24 = 5245;
constexpr std::int32_t TX_TEXT25 = 5246;
constexpr std::int32_t TX_TEXT26 = 5247;
constexpr std::int32_t TX_TEXT27 = 5248;
constexpr std::int32_t TX_TEXT28 = 5249;
constexpr std::int32_t TX_TEXT29 = 5250;
constexpr std::int32_t TX_TEXT30 = 5251;
constexpr std::int32_t TX_TEXT31 = 5252;
constexpr std::int32_t TX_TEXT32 = 5253;
constexpr std::int32_t TX_TEXT33 = 5254;
constexpr std::int32_t TX_TEXT34 = 5255;
constexpr std::int32_t TX_TEXT35 = 5256;
constexpr std::int32_t TX_TEXT36 = 5257;
constexpr std::int32_t TX_TEXT37 = 5258;
constexpr std::int32_t TX_TEXT38 = 5259;
constexpr std::int32_t TX_TEXT39 = 5260;
// Start of block 7, directly after kSystemButtonLast. CB_CHECK_BOXn is 7269 + n.
constexpr std::int32_t CB_CHECK_BOX0 = 7269;
constexpr std::int32_t CB_CHECK_BOX1 = 7270;
constexpr std::int32_t CB_CHECK_BOX2 = 7271;
constexpr std::int32_t CB_CHECK_BOX3 = 7272;
constexpr std::int32_t CB_CHECK_BOX4 = 7273;
constexpr std::int32_t CB_CHECK_BOX5 = 7274;
constexpr std::int32_t CB_CHECK_BOX6 = 7275;
constexpr std::int32_t CB_CHECK_BOX7 = 7276;
constexpr std::int32_t CB_CHECK_BOX8 = 7277;
constexpr std::int32_t CB_CHECK_BOX9 = 7278;
constexpr std::int32_t CB_CHECK_BOX10 = 7279;
constexpr std::int32_t CB_CHECK_BOX11 = 7280;
constexpr std::int32_t CB_CHECK_BOX12 = 7281;
constexpr std::int32_t CB_CHECK_BOX13 = 7282;
constexpr std::int32_t CB_CHECK_BOX14 = 7283;
constexpr std::int32_t CB_CHECK_BOX15 = 7284;
constexpr std::int32_t CB_CHECK_BOX16 = 7285;
constexpr std::int32_t CB_CHECK_BOX17 = 7286;
constexpr std::int32_t CB_CHECK_BOX18 = 7287;
constexpr std::int32_t CB_CHECK_BOX19 = 7288;
constexpr std::int32_t CB_CHECK_BOX20 = 7289;
constexpr std::int32_t CB_CHECK_BOX21 = 7290;
constexpr std::int32_t CB_CHECK_BOX22 = 7291;
constexpr std::int32_t CB_CHECK_BOX23 = 7292;
constexpr std::int32_t CB_CHECK_BOX24 = 7293;
constexpr std::int32_t CB_CHECK_BOX25 = 7294;
constexpr std::int32_t CB_CHECK_BOX26 = 7295;
constexpr std::int32_t CB_CHECK_BOX27 = 7296;
constexpr std::int32_t CB_CHECK_BOX28 = 7297;
constexpr std::int32_t CB_CHECK_BOX29 = 7298;
constexpr std::int32_t CB_CHECK_BOX30 = 7299;
// Start of block 8, with PIC_PICTUREn at 8293 + n for n from 0 to 9.
constexpr std::int32_t PIC_PICTURE0 = 8293;
constexpr std::int32_t PIC_PICTURE1 = 8294;
constexpr std::int32_t PIC_PICTURE2 = 8295;
constexpr std::int32_t PIC_PICTURE3 = 8296;
constexpr std::int32_t PIC_PICTURE4 = 8297;
constexpr std::int32_t PIC_PICTURE5 = 8298;
constexpr std::int32_t PIC_PICTURE6 = 8299;
constexpr std::int32_t PIC_PICTURE7 = 8300;
constexpr std::int32_t PIC_PICTURE8 = 8301;
constexpr std::int32_t PIC_PICTURE9 = 8302;
// Follows directly on PIC_PICTURE9, so a tenth numbered picture could not take 8293 + 10 = 8303;
// that number is in use. The next free one is 8305.
constexpr std::int32_t PIC_FOLDER = 8303;
constexpr std::int32_t PIC_FILE = 8304;
// The upper 16 bits hold the group 0x13 and the lower 16 the text's number within it. That number
// does not follow the button's: BN_BUTTON6 has 2 and BN_BUTTON0 has 5. A text id therefore has to
// be taken by its TIP_ name and cannot be computed from the control id.
constexpr std::int32_t TIP_BN_BUTTON6 = 0x130002;
constexpr std::int32_t TIP_BN_BUTTON8 = 0x130003;
constexpr std::int32_t TIP_SYS_BN_EXIT = 0x130004;
constexpr std::int32_t TIP_BN_BUTTON0 = 0x130005;
constexpr std::int32_t TIP_BN_BUTTON1 = 0x130006;
constexpr std::int32_t TIP_BN_BUTTON2 = 0x130007;
constexpr std::int32_t TIP_BN_BUTTON3 = 0x130008;
constexpr std::int32_t TIP_BN_BUTTON4 = 0x130009;
constexpr std::int32_t TIP_BN_BUTTON5 = 0x13000A;
constexpr std::int32_t TIP_BN_BUTTON7 = 0x13000B;
constexpr std::int32_t TIP_BN_BUTTON33 = 0x13000C;
constexpr std::int32_t TIP_BN_BUTTON9 = 0x13000D;
constexpr std::int32_t TIP_BN_BUTTON11 = 0x13000E;
constexpr std::int32_t TIP_BN_BUTTON14 = 0x13000F;
constexpr std::int32_t TIP_BN_BUTTON37 = 0x130010;
constexpr std::int32_t TIP_BN_BUTTON20 = 0x130011;
constexpr std::int32_t TIP_BN_BUTTON21 = 0x130012;
constexpr std::int32_t TIP_BN_BUTTON22 = 0x130013;
// 0x130014 belongs to no row. The text numbers have gaps, so a neighbour's number plus one is not
// a reliable guess.
constexpr std::int32_t TIP_BN_BUTTON24 = 0x130015;
constexpr std::int32_t TIP_BN_BUTTON25 = 0x130016;
constexpr std::int32_t TIP_BN_BUTTON26 = 0x130017;
constexpr std::int32_t TIP_BN_BUTTON27 = 0x130018;
constexpr std::int32_t TIP_BN_BUTTON28 = 0x130019;
constexpr std::int32_t TIP_BN_BUTTON36 = 0x13001A;
constexpr std::int32_t TIP_BN_BUTTON35 = 0x13001B;
constexpr std::int32_t TIP_BN_BUTTON34 = 0x13001D;
constexpr std::int32_t TIP_BN_BUTTON23 = 0x13001E;
constexpr std::int32_t TIP_BN_BUTTON15 = 0x130021;
// Jumps on from 0x130021. Not every button has a TIP_ row either: there is none for BN_BUTTON10,
// for example, and ControlIdByName returns 0 for such a name.
constexpr std::int32_t TIP_BN_BUTTON12 = 0x13005C;
constexpr std::int32_t TIP_CB_CHECK_BOX17 = 0x13005D;
constexpr std::int32_t TIP_CB_CHECK_BOX0 = 0x13005E;
constexpr std::int32_t TIP_BN_BUTTON43 = 0x1300C0;
// Start of block 9, 9 * 1024 + 101. EB_EDITBOXn is 9317 + n.
constexpr std::int32_t EB_EDITBOX0 = 9317;
constexpr std::int32_t EB_EDITBOX1 = 9318;
constexpr std::int32_t EB_EDITBOX2 = 9319;
constexpr std::int32_t EB_EDITBOX3 = 9320;
constexpr std::int32_t EB_EDITBOX4 = 9321;
constexpr std::int32_t EB_EDITBOX5 = 9322;
constexpr std::int32_t EB_EDITBOX6 = 9323;
constexpr std::int32_t EB_EDITBOX7 = 9324;
constexpr std::int32_t EB_EDITBOX8 = 9325;
constexpr std::int32_t EB_EDITBOX9 = 9326;
// Start of block 12. Blocks 10 and 11 have no rows, so the named numbers jump here from 9326.
constexpr std::int32_t CBB_COMBOBOX0 = 12389;
constexpr std::int32_t CBB_COMBOBOX1 = 12390;
constexpr std::int32_t CBB_COMBOBOX2 = 12391;
constexpr std::int32_t CBB_COMBOBOX3 = 12392;
constexpr std::int32_t CBB_COMBOBOX4 = 12393;
constexpr std::int32_t CBB_COMBOBOX5 = 12394;
constexpr std::int32_t CBB_COMBOBOX6 = 12395;
constexpr std::int32_t CBB_COMBOBOX7 = 12396;
constexpr std::int32_t CBB_COMBOBOX8 = 12397;
constexpr std::int32_t CBB_COMBOBOX9 = 12398;
// Equal to kListBoxIdFirst. LB_LISTBOXn is 13413 + n.
constexpr std::int32_t LB_LISTBOX0 = 13413;
constexpr std::int32_t LB_LISTBOX1 = 13414;
constexpr std::int32_t LB_LISTBOX2 = 13415;
constexpr std::int32_t LB_LISTBOX3 = 13416;
constexpr std::int32_t LB_LISTBOX4 = 13417;
constexpr std::int32_t LB_LISTBOX5 = 13418;
constexpr std::int32_t LB_LISTBOX6 = 13419;
constexpr std::int32_t LB_LISTBOX7 = 13420;
constexpr std::int32_t LB_LISTBOX8 = 13421;
constexpr std::int32_t LB_LISTBOX9 = 13422;
// The lists with names of their own go on directly after LB_LISTBOX9 at 13422, so the numbered
// series cannot grow without a break.
constexpr std::int32_t LB_FILELIST = 13423;
constexpr std::int32_t LB_CALLOUTLIST = 13424;
constexpr std::int32_t LB_PB_ITEM_LIST = 13425;
constexpr std::int32_t LB_USER_LIST = 13426;
// Also the last row of the table, so finding this name means passing every other row first.
constexpr std::int32_t LB_ALARM_LIST = 13427;

// The number of a table name (exact, case-sensitive); 0 for an unknown name.
constexpr std::int32_t ControlIdByName(const char* name) {
    // A null name gives the same answer as an unknown one, so callers have a single failure value
    // to test.
    if (name == nullptr) return 0;
    // Compared by hand, character by character, because std::strcmp cannot be relied on in a
    // constant expression and the asserts below need one.
    for (const ControlIdEntry& row : kControlIdTable) {
        const char* a = row.name;
        // Set back to the start of the name for each row, since the inner loop moves it.
        const char* b = name;
        // Stops at the first difference or at the end of the row's name. The end of the searched
        // name needs no test of its own: its terminator differs from any other character, so
        // neither pointer runs past its string.
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        // Both strings must end together. For "BN_BUTTON10" the row "BN_BUTTON1" comes first and
        // matches up to its end, while b still points at '0'. Without the second test the result
        // would be 104 instead of 113.
        if (*a == '\0' && *b == '\0') return row.number;
    }
    return 0;
}

// The first row with that number, or null.
constexpr const ControlIdEntry* ControlIdRow(std::int32_t number) {
    // Iterates by reference on purpose: with a copy, the address returned below would point at a
    // local that is gone after the return.
    for (const ControlIdEntry& row : kControlIdTable) {
        // The pointer leads into the constant table, so it stays valid for the whole run and is
        // not the caller's to free. TIP_ rows are found as well, so 0x130005 gives the row of
        // TIP_BN_BUTTON0.
        if (row.number == number) return &row;
    }
    // Reached for 0 and also for numbers inside a named range that have no row, so the result must
    // be tested before it is used.
    return nullptr;
}

// The second half shows that case matters, and since no row matches, it makes the compiler walk
// all the rows.
static_assert(ControlIdByName("WIN_MAIN") == 2149 && ControlIdByName("win_main") == 0);
// Looks up the last row of the table and the last of the TIP_ rows, so a lost or shifted entry
// near the end stops the build.
static_assert(ControlIdByName("LB_ALARM_LIST") == 13427 &&
              ControlIdByName("TIP_BN_BUTTON43") == 0x1300C0);
