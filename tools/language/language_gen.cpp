// Writes the three language files of the "Language" folder and the header of
// named text ids from the one source table, lexicon/texts.tsv.
//
//   language_gen <texts.tsv> <Language folder> <text_ids.h>
//
// The table is UTF-8 text: lines starting with "#" are comments; the first
// other line names the columns "id", "name", "en", "zh_TW", "zh_CN"; each
// further line is one text id (hexadecimal, rows sorted by id) with its
// name in the code and its three texts, separated by tabs.
//
// Every text must read back exactly as written, so the table is refused when
// a text is empty, is not valid UTF-8, holds "=" (a key line is split at its
// last "="), a control character, or a leading or trailing blank, or is too
// long for one line; and when the three texts of an id differ in their "%"
// conversions (callers format them with the same arguments).
//
// The output depends on the table only: running the tool twice gives the
// same bytes.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lexicon/language_file.h"
#include "lexicon/language_table.h"
#include "platform/atomic_file.h"

namespace {

namespace fs = std::filesystem;

struct Language {
    const char* fileName;
    std::int32_t lid;
};

// Column order of the texts in the table.
constexpr Language kLanguages[] = {
    {"KS_English.txt", 1033},
    {"KS_ChineseTraditional.txt", 1028},
    {"KS_ChineseSimplified.txt", 2052},
};
constexpr std::size_t kLanguageCount = std::size(kLanguages);

struct Row {
    std::int32_t id;
    std::string name;
    std::string texts[kLanguageCount];
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

bool IsHexId(const std::string& id) {
    return id.size() == 8 && id.rfind("0x", 0) == 0 &&
           id.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

bool IsName(const std::string& name) {
    if (name.rfind("TXT_", 0) != 0 || name.size() == 4) return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return name.size() < static_cast<std::size_t>(kLanguageKeyBytes);
}

// The "%" conversions of a text, in order ("%d", "%s", "%%", ...).
std::string Conversions(const std::string& text) {
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t end = i + 1;
        while (end < text.size() &&
               std::string_view("-+ #0123456789.lh").find(text[end]) != std::string_view::npos)
            ++end;
        found += text.substr(i, end + 1 - i) + " ";
        i = end;
    }
    return found;
}

// Why a text cannot be stored as it is, or "" when it can.
std::string TextProblem(const std::string& text) {
    constexpr std::size_t kMaxValueBytes = lexicon::kMaxLineBytes - std::size("Value = ") + 1;
    if (text.empty()) return "is empty";
    if (!lexicon::IsValidUtf8(text)) return "is not valid UTF-8";
    if (text.size() > kMaxValueBytes) return "is longer than one line allows";
    if (text.find('=') != std::string::npos) return "holds \"=\", which would make it read empty";
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
    if (text.front() == ' ' || text.back() == ' ') return "starts or ends with a blank";
    return "";
}

bool ReadTable(const std::string& path, std::vector<Row>* rows) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << path << ": cannot be read\n";
        return false;
    }
    bool ok = true;
    bool header = true;
    std::set<std::string> names;
    long lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const auto fail = [&](const std::string& why) {
            std::cerr << path << ":" << lineNumber << ": " << why << "\n";
            ok = false;
        };
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = SplitTabs(line);
        if (header) {
            header = false;
            if (line != "id\tname\ten\tzh_TW\tzh_CN")
                fail("the column line must be id, name, en, zh_TW, zh_CN");
            continue;
        }
        if (fields.size() != 2 + kLanguageCount) {
            fail("expected 5 tab-separated fields, found " + std::to_string(fields.size()));
            continue;
        }
        Row row;
        const std::string& id = fields[0];
        if (!IsHexId(id)) {
            fail("the id \"" + id + "\" is not of the form 0x and six lower-case hex digits");
            continue;
        }
        row.id = static_cast<std::int32_t>(lexicon::ParseHex(id));
        if (!rows->empty() && row.id <= rows->back().id)
            fail("ids must be unique and in ascending order (" + id + ")");
        row.name = fields[1];
        if (!IsName(row.name))
            fail("the name \"" + row.name + "\" must be TXT_ and capitals, digits, _");
        if (!names.insert(row.name).second) fail("the name " + row.name + " is used twice");
        for (std::size_t k = 0; k < kLanguageCount; ++k) {
            row.texts[k] = fields[2 + k];
            const std::string problem = TextProblem(row.texts[k]);
            if (!problem.empty())
                fail(row.name + ": the " + kLanguages[k].fileName + " text " + problem);
            else if (Conversions(row.texts[k]) != Conversions(row.texts[0]))
                fail(row.name + ": the " + kLanguages[k].fileName +
                     " text has other % conversions than the English one");
        }
        rows->push_back(std::move(row));
    }
    if (header) {
        std::cerr << path << ": no column line\n";
        ok = false;
    }
    return ok;
}

bool WriteLanguageFiles(const std::vector<Row>& rows, const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    for (std::size_t k = 0; k < kLanguageCount; ++k) {
        const fs::path path = folder / kLanguages[k].fileName;
        fs::remove(path, error);  // written afresh: nothing of an older file stays
        lexicon::LanguageTable table;
        table.SetLid(kLanguages[k].lid);
        for (const Row& row : rows) table.Add(row.id, row.name, row.texts[k]);
        if (!table.Save(path.string())) return false;
        ::chmod(path.c_str(), 0644);
    }
    return true;
}

bool WriteHeader(const std::vector<Row>& rows, const fs::path& path) {
    std::ostringstream out;
    out << "#pragma once\n"
           "// Generated by tools/language from lexicon/texts.tsv: edit the table, not this file.\n"
           "// The text ids of the string tables, (group << 16) | index, named for the code;\n"
           "// the comment is the English text.\n"
           "#include <cstdint>\n\n";
    char line[64];
    for (const Row& row : rows) {
        std::snprintf(line, sizeof line, " = 0x%06x;  // \"", static_cast<unsigned>(row.id));
        out << "constexpr std::int32_t " << row.name << line << row.texts[0] << "\"\n";
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    return platform::ReplaceFileAtomically(path, out.str(), 0644);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: language_gen <texts.tsv> <Language folder> <text_ids.h>\n";
        return 2;
    }
    std::vector<Row> rows;
    if (!ReadTable(argv[1], &rows)) return 1;
    if (!WriteLanguageFiles(rows, argv[2])) {
        std::cerr << argv[2] << ": the language files could not be written\n";
        return 1;
    }
    if (!WriteHeader(rows, argv[3])) {
        std::cerr << argv[3] << ": could not be written\n";
        return 1;
    }
    return 0;
}
