#include <fstream>
#include <string>

#include "capture_board/board_nodes.h"

namespace {

// The ALSA card of a tw686x device: the card of that driver whose long name
// holds the device's PCI address ("tw686x on 0000:03:00.0 IRQ 17"), from
// /proc/asound/cards. Empty when there is none.
std::string SoundCardOf(const platform::VideoIdentity& identity) {
    if (identity.driver != "tw686x") return {};
    std::string address = identity.busInfo;
    if (address.rfind("PCI:", 0) == 0) address = address.substr(4);
    std::ifstream cards("/proc/asound/cards");
    std::string line, card;
    while (std::getline(cards, line)) {
        // "NN [id   ]: driver - short name", then the long name on the next line.
        const auto bracket = line.find('[');
        if (bracket != std::string::npos && line.find("]: tw686x") != std::string::npos) {
            card = line.substr(0, bracket);
            card.erase(0, card.find_first_not_of(' '));
            card.erase(card.find_last_not_of(' ') + 1);
            continue;
        }
        if (!card.empty() && !address.empty() && line.find(address) != std::string::npos)
            return card;
        card.clear();
    }
    return {};
}

}  // namespace

std::vector<BoardNode> BoardNodes() {
    std::vector<BoardNode> out;
    for (const platform::VideoNode& node : platform::ListVideoNodes()) {
        const std::string path = node.path;
        const std::string card = SoundCardOf(node.identity);
        // One capture substream of the card's first PCM device per input.
        auto sound = [card](int input) {
            return card.empty() ? std::string() : "hw:" + card + ",0," + std::to_string(input);
        };
        out.push_back({node.identity, [path] { return platform::OpenVideoDevice(path); }, sound});
    }
    return out;
}
