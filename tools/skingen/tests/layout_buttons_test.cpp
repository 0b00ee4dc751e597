// The default skin's layout buttons: each icon shows as many panes as the
// split that the host selects with that button.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSkin = fs::path(DIST_DIR) / "skins" / "Purple" / "DVR";
constexpr int kButtonSize = 36;

// The keys of the section whose ID is the given control, from a description.
std::map<std::string, std::string> SectionOf(const fs::path& file, const std::string& id) {
    std::ifstream in(file);
    std::map<std::string, std::string> section, found;
    auto trim = [](std::string text) {
        const auto first = text.find_first_not_of(" \t\r");
        const auto last = text.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    auto close = [&] {
        if (section["ID"] == id) found = section;
        section.clear();
    };
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (!line.empty() && line[0] == '[') {
            close();
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            section[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
    close();
    return found;
}

// The panes an icon draws: the areas of face colour closed in by the ink,
// not counting the face around the drawing.
int PanesDrawn(const QImage& cell) {
    const QRgb face = cell.pixel(3, kButtonSize / 2);  // beside the glyph, inside the bevel
    const int w = cell.width(), h = cell.height();
    std::vector<int> seen(static_cast<std::size_t>(w * h), 0);
    int panes = 0;
    for (int y0 = 2; y0 < h - 2; ++y0) {
        for (int x0 = 2; x0 < w - 2; ++x0) {
            if (seen[y0 * w + x0] || cell.pixel(x0, y0) != face) continue;
            bool open = false;  // reaches the bevel: the face around the icon
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            seen[y0 * w + x0] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                if (x <= 2 || y <= 2 || x >= w - 3 || y >= h - 3) open = true;
                const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& n : next) {
                    if (n[0] < 2 || n[1] < 2 || n[0] >= w - 2 || n[1] >= h - 2) continue;
                    if (seen[n[1] * w + n[0]] || cell.pixel(n[0], n[1]) != face) continue;
                    seen[n[1] * w + n[0]] = 1;
                    stack.push_back({n[0], n[1]});
                }
            }
            if (!open) ++panes;
        }
    }
    return panes;
}

}  // namespace

TEST(DefaultSkin, LayoutButtonsShowTheSplitTheySelect) {
    // The host's command table: button n selects split n + 1; the display
    // gives split 1-6 these pane counts.
    const struct {
        const char* id;
        int split;
        int panes;
    } buttons[] = {
        {"BN_BUTTON0", 1, 1},  {"BN_BUTTON1", 2, 4}, {"BN_BUTTON2", 3, 9},
        {"BN_BUTTON3", 4, 16}, {"BN_BUTTON4", 5, 6}, {"BN_BUTTON5", 6, 13},
    };
    for (const char* description : {"UIInfo.txt", "PBUIInfo.txt"}) {
        for (const auto& button : buttons) {
            SCOPED_TRACE(std::string(description) + " " + button.id);
            const auto section = SectionOf(kSkin / description, button.id);
            ASSERT_FALSE(section.empty());
            const QImage sheet(QString::fromStdString((kSkin / section.at("FileName")).string()));
            ASSERT_FALSE(sheet.isNull());
            const QImage cell =
                sheet.copy(std::stoi(section.at("Src0_X")), std::stoi(section.at("Src0_Y")),
                           kButtonSize, kButtonSize);
            EXPECT_EQ(PanesDrawn(cell), button.panes) << "split " << button.split;
        }
    }
}
