#pragma once
// For the tests of dialogs: the texts of the shipped languages as the
// string tables answer them, and the texts a list or a label shows cut with
// the fonts and the style the test runs with.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "lexicon/language_table.h"

class QAbstractItemView;
class QLabel;

namespace textfit {

// One shipped language, read from its generated language file.
class Language {
public:
    explicit Language(const std::string& file);
    const std::string& Name() const { return m_name; }
    // The text of the id; empty (never null) when the file lacks it, as the
    // string-table module answers.
    const char* Text(std::int32_t id) const;

private:
    std::string m_name;
    lexicon::LanguageTable m_table;
};

// English, Traditional and Simplified Chinese, in that order.
const std::vector<Language>& ShippedLanguages();

// Every title and cell of the list that its column does not show whole
// ("column 2 row 0 '...' needs 93 pixels, has 80"); empty when all fit. The
// widths are measured the way the style draws: the cell's text between its
// margins in the list's font, the title inside the header's label area.
std::vector<std::string> CutTexts(const QAbstractItemView& list);
// Whether the list shows all its columns side by side without scrolling.
bool ColumnsInView(const QAbstractItemView& list);
// Whether the label is wide enough for its text on one line.
bool LabelWhole(const QLabel& label);

}  // namespace textfit
