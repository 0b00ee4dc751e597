// Synthetic devices described in text.
#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "synthetic_device.h"

namespace capture {
namespace {

// An unknown name gives nullopt, which makes ParseWord refuse the word and with it the whole text.
// A format added here also needs a case in PackedLineBytes, which returns 0 for a FOURCC it does
// not know.
std::optional<std::uint32_t> FourccOf(const std::string& name) {
    if (name == "YUYV") return V4L2_PIX_FMT_YUYV;
    if (name == "BGR3") return V4L2_PIX_FMT_BGR24;
    if (name == "YU12") return V4L2_PIX_FMT_YUV420;
    return std::nullopt;
}

std::optional<platform::VideoStep> StepOf(const std::string& name) {
    using platform::VideoStep;
    const std::pair<const char*, VideoStep> steps[] = {{"open", VideoStep::Open},
                                                       {"format", VideoStep::SetFormat},
                                                       {"reqbufs", VideoStep::RequestBuffers},
                                                       {"mmap", VideoStep::MapBuffers},
                                                       {"qbuf", VideoStep::QueueBuffers},
                                                       {"streamon", VideoStep::StreamOn},
                                                       {"dqbuf", VideoStep::Dequeue}};
    for (const auto& [text, step] : steps)
        if (name == text) return step;
    return std::nullopt;
}

// Applies one word of a device line to the setup; false refuses it. The setup may already be
// partly changed by then, for instance by the first entry of a standards list, so the caller must
// drop it on false.
bool ParseWord(const std::string& word, SyntheticSetup* setup) {
    // The assignment yields true, so this both sets the flag and reports the word as accepted.
    if (word == "abort-at-streamon") return setup->abortAtStreamOn = true;
    if (word == "hang-at-streamon") return setup->hangAtStreamOn = true;
    const auto eq = word.find('=');
    if (eq == std::string::npos) return false;
    // Splits at the first '=', so a value may itself contain '='. It cannot contain blanks,
    // because the caller cuts the line at whitespace.
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "name") {
        setup->name = value;
    } else if (key == "bus") {
        setup->busInfo = value;
    } else if (key == "unplug-file") {
        setup->unplugFile = value;
    } else if (key == "driver") {
        setup->driver = value;
    } else if (key == "usb") {
        setup->usbId = value;
    } else if (key == "format") {
        const auto fourcc = FourccOf(value);
        if (!fourcc) return false;
        setup->formats.push_back({*fourcc, {}});
    } else if (key == "size") {
        unsigned w = 0, h = 0;
        char tail = 0;
        // A size belongs to the latest format word, so one must come before it. The trailing %c
        // catches leftovers: "640x480" converts two items and passes, "640x480p" converts three
        // and is refused.
        if (setup->formats.empty() || std::sscanf(value.c_str(), "%ux%u%c", &w, &h, &tail) != 2 ||
            w == 0 || h == 0)
            return false;
        // A fixed size is a range whose minimum equals its maximum.
        setup->formats.back().sizes.push_back({w, h, w, h});
    } else if (key == "standards") {
        std::stringstream list(value);
        for (std::string s; std::getline(list, s, ',');) {
            if (s == "ntsc")
                setup->standards.push_back(V4L2_STD_NTSC_M);
            else if (s == "pal")
                setup->standards.push_back(V4L2_STD_PAL_B);
            else
                return false;
        }
        // The first standard listed is the current one: "ntsc,pal" starts in NTSC.
        if (!setup->standards.empty()) setup->currentStandard = setup->standards.front();
    } else if (key == "interval") {
        // atoi gives 0 for text that does not start with a number, so the check below refuses that
        // as well as zero and negative intervals.
        setup->frameIntervalMs = std::atoi(value.c_str());
        if (setup->frameIntervalMs <= 0) return false;
    } else if (key == "fail") {
        const auto step = StepOf(value);
        if (!step) return false;
        setup->failAt = *step;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Empty text gives an empty list, not nullopt. One bad word discards the devices of the earlier
// lines too.
std::optional<std::vector<SyntheticSetup>> ParseSyntheticSetups(const std::string& text,
                                                                std::string* error) {
    std::vector<SyntheticSetup> out;
    std::stringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank and comment lines are skipped, so the number in an error is the
        // line's place in the text.
        ++number;
        std::stringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') continue;
        SyntheticSetup setup;
        // Set for each device before its words are read; no word changes them.
        setup.controls[V4L2_CID_BRIGHTNESS] = {0, 255, 1, 128};
        setup.controls[V4L2_CID_CONTRAST] = {0, 127, 1, 64};
        setup.controls[V4L2_CID_SATURATION] = {0, 127, 1, 64};
        setup.controls[V4L2_CID_HUE] = {-128, 127, 1, 0};
        // The first word was already taken by the test for blank lines, so it is parsed before the
        // next is read.
        do {
            if (!ParseWord(word, &setup)) {
                if (error) *error = "line " + std::to_string(number) + ": " + word;
                return std::nullopt;
            }
        } while (words >> word);
        out.push_back(std::move(setup));
    }
    return out;
}

}  // namespace capture
