#pragma once
// Reading back what the module wrote: JPEG files decoded with libjpeg,
// module loading, YUY2 fixtures.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/messages.h"
#include "hub/outlet.h"

namespace output_test {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows of width x 3 bytes, top-down
    const std::uint8_t* At(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

// The decoded picture; width 0 when the file is not a readable JPEG.
Decoded DecodeJpeg(const std::filesystem::path& path);

// A YUY2 frame whose luma rises from 16 in the top row to 235 in the bottom
// row, chroma neutral.
std::vector<std::uint8_t> VerticalGradient(int width, int height);

// A program's output, run without a shell (ImageMagick, ffprobe).
std::string Run(const std::vector<std::string>& argv);

// XO_ClipWriter.so from the installation folder, bound once per process.
MsgFn ClipWriter();

inline MsgArg Arg(const void* pointer) {
    return reinterpret_cast<MsgArg>(pointer);
}

// A test of the bound module: started before each test, ended after it.
class ClipWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dispatch = ClipWriter();
        ASSERT_NE(m_dispatch, nullptr);
        ASSERT_EQ(m_dispatch(XO_MSG_INIT, 0, 0), 0);
    }
    void TearDown() override {
        if (m_dispatch) m_dispatch(XO_MSG_EXIT, 0, 0);
    }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_dispatch(message, p1, p2);
    }

    MsgFn m_dispatch = nullptr;
};

}  // namespace output_test
