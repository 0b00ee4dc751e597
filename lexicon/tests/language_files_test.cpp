// The generated language files and the header of named text ids: complete,
// read back exactly by the module, produced the same way every time, and
// covering every text id the code names.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lexicon/text_ids.h"
#include "lexicon_module.h"

using namespace lexicon_test;

namespace {

struct Language {
    const char* fileName;
    MsgArg lid;
};
// The columns of the source table, in order.
constexpr Language kLanguages[] = {
    {"KS_English.txt", 1033},
    {"KS_ChineseTraditional.txt", 1028},
    {"KS_ChineseSimplified.txt", 2052},
};

struct TextRow {
    std::int32_t id;
    std::string name;
    std::string texts[3];
};

std::vector<TextRow> ReadTextTable() {
    std::vector<TextRow> rows;
    bool header = true;
    for (const std::string& line : Lines(ReadFile(TEXTS_TABLE))) {
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        EXPECT_EQ(fields.size(), 5u) << line;
        if (fields.size() != 5) continue;
        rows.push_back({static_cast<std::int32_t>(std::stoul(fields[0], nullptr, 16)),
                        fields[1],
                        {fields[2], fields[3], fields[4]}});
    }
    return rows;
}

// Name to id, as the generated header declares them.
std::map<std::string, std::int32_t> HeaderIds() {
    std::map<std::string, std::int32_t> ids;
    const std::regex declaration(R"(constexpr std::int32_t (TXT_\w+) = (0x[0-9a-f]+);)");
    for (const std::string& line : Lines(ReadFile(TEXT_IDS_HEADER))) {
        std::smatch match;
        if (std::regex_search(line, match, declaration))
            ids[match[1]] = static_cast<std::int32_t>(std::stoul(match[2], nullptr, 16));
    }
    return ids;
}

// The text ids of the event log writer's table, which asks for them by number.
std::set<std::int32_t> EventLogIds() {
    std::set<std::int32_t> ids;
    const std::string text =
        ReadFile(fs::path(SOURCE_DIR) / "hub" / "event_log" / "event_log_writer.cpp");
    const std::regex entry(R"(\{\s*EVT_\w+\s*,\s*(0x[0-9A-Fa-f]+))");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), entry);
         match != std::sregex_iterator(); ++match)
        ids.insert(static_cast<std::int32_t>(std::stoul((*match)[1], nullptr, 16)));
    return ids;
}

class LanguageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        module.Send(LZ_MSG_INIT);
        module.LoadFolder(LANGUAGE_DIR);
    }
    LexiconModule module;
};

TEST_F(LanguageFiles, EveryTextOfTheTableReadsBackInEachLanguage) {
    const std::vector<TextRow> rows = ReadTextTable();
    ASSERT_GT(rows.size(), 200u);
    // Sorted names: Simplified, Traditional, English.
    ASSERT_EQ(module.Send(LZ_MSG_GET_TABLE_COUNT), 3);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 0, 0), 2052);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 1, 0), 1028);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 2, 0), 1033);
    for (std::size_t k = 0; k < std::size(kLanguages); ++k) {
        EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, kLanguages[k].lid, 0),
                  static_cast<MsgArg>(rows.size()));
        const std::string file = ReadFile(fs::path(LANGUAGE_DIR) / kLanguages[k].fileName);
        EXPECT_EQ(file.rfind("[Base]\n", 0), 0u) << kLanguages[k].fileName;  // no BOM
        for (const TextRow& row : rows) {
            EXPECT_EQ(module.Text(kLanguages[k].lid, row.id), row.texts[k])
                << kLanguages[k].fileName << " " << row.name;
            const LanguageItem* item = module.Item(LZ_MSG_FIND_ITEM, kLanguages[k].lid, row.id);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->key, row.name);
        }
    }
}

// The generated files, with the Traditional Chinese one changed so that its
// "OK" item carries another id: that language then lacks TXT_OK.
TEST(LanguageTexts, TextsByLanguageAndCurrentLanguage) {
    TempFolder folder;
    fs::copy(LANGUAGE_DIR, folder.Path());
    const fs::path traditional = folder.Path() / "KS_ChineseTraditional.txt";
    std::string text = ReadFile(traditional);
    const std::string okLine = "ID = " + std::to_string(TXT_OK) + "\n";
    ASSERT_NE(text.find(okLine), std::string::npos);
    text.replace(text.find(okLine), okLine.size(), "ID = " + std::to_string(0x130014) + "\n");
    WriteFile(traditional, text);

    LexiconModule module;
    module.Send(LZ_MSG_INIT);
    module.LoadFolder(folder.Path());
    struct Case {
        MsgArg current, lid;
        std::int32_t id;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, TXT_OK, ""},  // before the settings choose a language
        {0, 1033, TXT_OK, "OK"},
        {0, 2052, TXT_OK, "确定"},
        {0, 1028, TXT_OK, ""},  // Traditional lacks it
        {0, 1028, 0x130014, "確定"},
        {0, 1033, 0x130014, ""},
        {1028, 0, TXT_CANCEL, "取消"},
        {1028, 0, TXT_LOG_NETWORK_ON, "網路開啟"},
        {1028, 1033, TXT_LOG_NETWORK_ON, "Netword On"},
        {2052, 0, TXT_MAX_CAMERAS, "最多 %d 台摄像机！！"},
        {2052, 0, TXT_FREE_DISK_SPACE, "可用空间"},
        {2052, 0, TXT_OK, "确定"},
        {1033, 0, TXT_EXIT, "Exit"},
        {1033, 0, TXT_WEDNESDAY, "Wednesday"},
        {1033, 0, 0x130023, ""},  // an id no language has
        {1041, 0, TXT_OK, ""},    // a language that is not installed
    };
    for (const Case& c : cases) {
        if (c.current != 0) module.Send(LZ_MSG_SET_LANGUAGE, c.current);
        EXPECT_EQ(module.Text(c.lid, c.id), c.text) << c.current << " " << c.lid << " " << c.id;
    }
}

// That every TXT_ name of the code is declared in the header is checked by
// one scan of the source tree (check_text_ids.py, its own test); every id the
// header declares, and every id the event log writer asks for by number, has a
// text in every language.
TEST_F(LanguageFiles, EveryDeclaredTextIdHasATextInEveryLanguage) {
    const std::map<std::string, std::int32_t> declared = HeaderIds();
    ASSERT_EQ(declared.size(), ReadTextTable().size());
    EXPECT_EQ(declared.at("TXT_OK"), TXT_OK);

    std::set<std::int32_t> ids;
    for (const auto& [name, id] : declared) ids.insert(id);
    const std::set<std::int32_t> eventLog = EventLogIds();
    EXPECT_GE(eventLog.size(), 15u) << "the event log writer's table was not found";
    ids.insert(eventLog.begin(), eventLog.end());

    for (const std::int32_t id : ids)
        for (const Language& language : kLanguages)
            EXPECT_NE(module.Text(language.lid, id), "")
                << language.fileName << " has no text for 0x" << std::hex << id;
}

// The source scan on a small tree: a name the header lacks is reported, names
// in build trees, .git and other files than sources are not looked at, and a
// header or tree without any name is an error rather than a pass. (The names
// are built at run time so that the scan of this tree does not see them.)
TEST(TextIdScan, ReportsTheNamesTheHeaderLacks) {
    const auto name = [](const char* rest) { return std::string("TXT") + "_" + rest; };
    const auto declare = [&](const char* rest) {
        return "constexpr std::int32_t " + name(rest) + " = 0x130000;\n";
    };
    const std::string missing = " is used in the code but not declared in text_ids.h\n";
    struct Case {
        std::string header;
        std::string source;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {declare("OK"), name("OK") + " " + name("GONE"), 1, name("GONE") + missing},
        {declare("OK"), name("LOST") + "(" + name("GONE") + ")", 1,
         name("GONE") + missing + name("LOST") + missing},
        {declare("OK") + declare("GONE"), name("OK") + " " + name("GONE"), 0, ""},
        // A trailing underscore or a letter before it: no name at all.
        {declare("OK"), name("OK") + " " + name("OK_") + " x" + name("GONE"), 0, ""},
        {"", name("OK"), 2, ""},         // a header without declarations
        {declare("OK"), "none", 2, ""},  // a tree without names
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const fs::path tree = folder.Path() / "tree";
        WriteFile(folder.Path() / "text_ids.h", c.header);
        fs::create_directories(tree / "app");
        WriteFile(tree / "app" / "main.cpp", c.source);
        fs::create_directories(tree / "build" / "gen");
        WriteFile(tree / "build" / "CMakeCache.txt", "");
        WriteFile(tree / "build" / "gen" / "ids.h", name("IN_BUILD"));
        fs::create_directories(tree / ".git");
        WriteFile(tree / ".git" / "old.cpp", name("IN_GIT"));
        WriteFile(tree / "notes.txt", name("IN_NOTES"));
        const RunResult result =
            RunProgram("/usr/bin/python3",
                       {TEXT_ID_SCAN, tree.string(), (folder.Path() / "text_ids.h").string()});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.source << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.source;
    }
}

TEST(LanguageGenerator, RunTwiceGivesTheSameBytesAsTheBuild) {
    TempFolder folder;
    for (const char* run : {"a", "b"}) {
        const RunResult result =
            RunProgram(LANGUAGE_GEN, {TEXTS_TABLE, (folder.Path() / run / "Language").string(),
                                      (folder.Path() / run / "text_ids.h").string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
    std::vector<std::pair<fs::path, fs::path>> same = {
        {folder.Path() / "a" / "text_ids.h", TEXT_IDS_HEADER}};
    for (const Language& language : kLanguages)
        same.push_back({folder.Path() / "a" / "Language" / language.fileName,
                        fs::path(LANGUAGE_DIR) / language.fileName});
    for (const auto& [fromA, built] : same) {
        const fs::path fromB = folder.Path() / "b" / fs::relative(fromA, folder.Path() / "a");
        const std::string bytes = ReadFile(fromA);
        EXPECT_GT(bytes.size(), 1000u) << fromA;
        EXPECT_EQ(bytes, ReadFile(fromB)) << fromB;
        EXPECT_EQ(bytes, ReadFile(built)) << built;
    }
}

TEST(LanguageGenerator, RefusesTextsThatWouldNotReadBack) {
    const std::string head =
        "# comment\nid\tname\ten\tzh_TW\tzh_CN\n0x130000\tTXT_OK\tOK\t確定\t确定\n";
    struct Case {
        std::string row;
        const char* why;
    };
    const Case cases[] = {
        {"0x130001\tTXT_CANCEL\tA=B\tx\tx\n", "holds \"=\""},
        {"0x130001\tTXT_CANCEL\t OK\tx\tx\n", "starts or ends with a blank"},
        {"0x130001\tTXT_CANCEL\tOK\tx \tx\n", "starts or ends with a blank"},
        {"0x130001\tTXT_CANCEL\tOK\t\tx\n", "is empty"},
        {"0x130001\tTXT_CANCEL\tOK\tx\t\xe7\xa2\n", "is not valid UTF-8"},
        {"0x130001\tTXT_CANCEL\tOK\tx\tx\x01y\n", "control character"},
        {"0x130001\tTXT_CANCEL\tOK\tx\t" + std::string(2100, 'y') + "\n", "longer than one line"},
        {"0x130001\tTXT_CANCEL\tMax %d!\tMax %s!\tMax %d!\n", "other % conversions"},
        {"0x130001\tTXT_CANCEL\tMax %d!\tMax!\tMax %d!\n", "other % conversions"},
        {"0x130000\tTXT_CANCEL\tOK\tx\tx\n", "unique and in ascending order"},
        {"0x120000\tTXT_CANCEL\tOK\tx\tx\n", "unique and in ascending order"},
        {"0x130001\tTXT_OK\tOK\tx\tx\n", "used twice"},
        {"0x130001\ttxt_cancel\tOK\tx\tx\n", "the name"},
        {"0x13001\tTXT_CANCEL\tOK\tx\tx\n", "is not of the form"},
        {"0x130001\tTXT_CANCEL\tOK\tx\n", "expected 5"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const fs::path table = folder.Path() / "texts.tsv";
        WriteFile(table, head + c.row);
        const RunResult result =
            RunProgram(LANGUAGE_GEN, {table.string(), (folder.Path() / "Language").string(),
                                      (folder.Path() / "text_ids.h").string()});
        EXPECT_EQ(result.exitCode, 1) << c.why;
        EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(table.string() + ":4: "), 0u) << result.err;
        EXPECT_FALSE(fs::exists(folder.Path() / "Language")) << c.why;
        EXPECT_FALSE(fs::exists(folder.Path() / "text_ids.h")) << c.why;
    }
}

}  // namespace
