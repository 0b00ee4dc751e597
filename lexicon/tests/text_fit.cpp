/*
 * Loads the language files and measures whether lists and labels show their texts in full.
 * CutTexts compares every title and top-level cell with the room its column leaves, and
 * ColumnsInView compares the columns' total width with the visible area. Both get the column
 * widths from the header that HeaderOf finds.
 */
#include "text_fit.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTreeView>

namespace textfit {
namespace {

// A table has two headers; the horizontal one carries the column widths. Any other kind of view
// gives null, which the callers turn into a failed result.
const QHeaderView* HeaderOf(const QAbstractItemView& list) {
    if (const auto* tree = qobject_cast<const QTreeView*>(&list)) return tree->header();
    if (const auto* table = qobject_cast<const QTableView*>(&list))
        return table->horizontalHeader();
    return nullptr;
}

// A row of -1 marks a title and leaves the row out of the message.
std::string Cut(const char* what, int column, int row, const QString& text, int needs, int has) {
    return std::string(what) + " of column " + std::to_string(column) +
           (row >= 0 ? " row " + std::to_string(row) : std::string()) + " '" + text.toStdString() +
           "' needs " + std::to_string(needs) + " pixels, has " + std::to_string(has);
}

}  // namespace

Language::Language(const std::string& file) : m_name(file) {
    m_table.Load(std::string(LANGUAGE_DIR) + "/" + file);
}

const char* Language::Text(std::int32_t id) const {
    const LanguageItem* item = m_table.Find(id);
    return item != nullptr && item->value != nullptr ? item->value : "";
}

const std::vector<Language>& ShippedLanguages() {
    // Read once, on the first call; later calls return the same vector, so references to it stay
    // valid.
    static const std::vector<Language> languages = [] {
        std::vector<Language> read;
        read.reserve(3);
        for (const char* file :
             {"KS_English.txt", "KS_ChineseTraditional.txt", "KS_ChineseSimplified.txt"})
            read.emplace_back(file);
        return read;
    }();
    return languages;
}

std::vector<std::string> CutTexts(const QAbstractItemView& list) {
    std::vector<std::string> cut;
    const QHeaderView* header = HeaderOf(list);
    const QAbstractItemModel* model = list.model();
    // A line of text rather than an empty result, so a test that expects no cut texts fails
    // instead of passing on a list that was not measured.
    if (header == nullptr || model == nullptr) return {"not a list with a header"};
    // The style draws a cell's text this far inside each side of the cell.
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    const QFontMetrics cellFont(list.font());
    const QFontMetrics titleFont(header->font());
    for (int column = 0; column < model->columnCount(); ++column) {
        const int width = header->sectionSize(column);
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        QStyleOptionHeader option;
        option.initFrom(header);
        option.rect = QRect(0, 0, width, header->height());
        option.text = title;
        option.section = column;
        const int titleRoom =
            header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
        const int titleNeeds = titleFont.horizontalAdvance(title);
        if (titleNeeds > titleRoom)
            cut.push_back(Cut("title", column, -1, title, titleNeeds, titleRoom));
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, column).data().toString();
            const int needs = cellFont.horizontalAdvance(text);
            // With a focus margin of 2, margin is 3: a column of 100 pixels leaves 94, so a text
            // of 94 fits and one of 95 is reported.
            if (needs > width - 2 * margin)
                cut.push_back(Cut("cell", column, row, text, needs, width - 2 * margin));
        }
    }
    return cut;
}

bool ColumnsInView(const QAbstractItemView& list) {
    const QHeaderView* header = HeaderOf(list);
    return header != nullptr && header->length() <= list.viewport()->width();
}

bool LabelWhole(const QLabel& label) {
    const int needs = label.fontMetrics().horizontalAdvance(label.text());
    // The contents rectangle already leaves out the frame; the label's own margin comes off both
    // sides, so 120 pixels with a margin of 4 leave 112.
    return needs <= label.contentsRect().width() - 2 * label.margin();
}

}  // namespace textfit
