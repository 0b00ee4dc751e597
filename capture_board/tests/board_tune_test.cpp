// The board tuning library over the simulated board's pins and I2C bus.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dynlib.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Drives the tuning library through its exported functions and checks the outcome on a simulated
// board. SetUp loads both libraries from one temporary folder and collects their functions as
// pointers; Start then picks the chip and hands the simulation's handle to the tuning library. The
// tests write through one library and look at the effect through the other, so both must work on
// the same loaded simulation. TearDown ends the tuning library's session before the simulation's
// handle is closed.
class BoardTuneTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(SIMULATED_SDK, m_folder / "TW68XX.so");
        fs::copy_file(BOARD_TUNE, m_folder / "BoardTune.so");
        // RTLD_LOCAL keeps the simulation's symbols out of the global scope; the tuning library is
        // given this handle in TW_HWInit instead.
        m_sdk = dlopen((m_folder / "TW68XX.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        m_tune = platform::DynamicLibrary::Open(m_folder / "BoardTune.so");
        ASSERT_TRUE(m_sdk != nullptr && m_tune != nullptr);
        init = m_tune->Function<std::int32_t (*)(void*)>("TW_HWInit");
        uninit = m_tune->Function<std::int32_t (*)()>("TW_HWUnInit");
        gpioInit = m_tune->Function<Setter>("TW_GpioInitialize");
        setData = m_tune->Function<Setter>("TW_GpioSetData");
        getData = m_tune->Function<std::int32_t (*)(std::int32_t, std::int32_t, std::uint16_t*)>(
            "TW_GpioGetData");
        setWdt = m_tune->Function<std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t)>(
            "TW_SetWDT");
        setChip = Sim<void (*)(std::uint32_t)>("TwSimSetChip");
        setI2c = Sim<void (*)(std::int32_t, std::int32_t)>("TwSimSetI2C");
        i2cByte = Sim<std::int32_t (*)(std::int32_t, std::int32_t)>("TwSimI2CByte");
        pins = Sim<std::uint32_t (*)()>("TwSimPins");
        setPins = Sim<void (*)(std::uint32_t)>("TwSimSetPins");
        setI2cByte = Sim<void (*)(std::int32_t, std::int32_t, std::int32_t)>("TwSimSetI2CByte");
        // The simulation is started here but the tuning library is not, which leaves a test free
        // to try calls before TW_HWInit.
        Sim<std::int32_t (*)()>("TwInitSDK")();
    }
    void TearDown() override {
        uninit();
        if (m_sdk != nullptr) dlclose(m_sdk);
    }
    template <typename Fn>
    Fn Sim(const char* name) {
        return reinterpret_cast<Fn>(dlsym(m_sdk, name));
    }
    // The chip is set before init, so the library meets it from the start. A failed ASSERT ends
    // this helper alone; the calling test runs on.
    void Start(std::uint32_t chip) {
        setChip(chip);
        ASSERT_EQ(init(m_sdk), 1);
    }

    using Setter = std::int32_t (*)(std::int32_t, std::int32_t, std::uint16_t);
    testsupport::TempFolder m_folder{"tune-"};
    void* m_sdk = nullptr;
    std::unique_ptr<platform::DynamicLibrary> m_tune;
    std::int32_t (*init)(void*) = nullptr;
    std::int32_t (*uninit)() = nullptr;
    Setter gpioInit = nullptr, setData = nullptr;
    std::int32_t (*getData)(std::int32_t, std::int32_t, std::uint16_t*) = nullptr;
    std::int32_t (*setWdt)(std::int32_t, std::int32_t, std::int32_t) = nullptr;
    void (*setChip)(std::uint32_t) = nullptr;
    void (*setI2c)(std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*i2cByte)(std::int32_t, std::int32_t) = nullptr;
    std::uint32_t (*pins)() = nullptr;
    void (*setPins)(std::uint32_t) = nullptr;
    void (*setI2cByte)(std::int32_t, std::int32_t, std::int32_t) = nullptr;
};

TEST_F(BoardTuneTest, NothingWorksBeforeInitOrOutsideTheBoards) {
    std::uint16_t data = 0;
    EXPECT_EQ(gpioInit(0, 0, 0xFFFF), 0);
    EXPECT_EQ(setData(0, 0, 1), 0);
    EXPECT_EQ(getData(0, 0, &data), 0);
    EXPECT_EQ(setWdt(0, 0, 1), 0);
    EXPECT_EQ(init(nullptr), 0);
    Start(0x68040000u);
    // Board 0 with device 0 is the pair accepted below; each row breaks one of the two numbers,
    // below zero or too high.
    const std::pair<std::int32_t, std::int32_t> outside[] = {
        {-1, 0}, {0, -1}, {1, 0}, {4, 0}, {0, 1}};
    for (const auto& [board, device] : outside) {
        EXPECT_EQ(setData(board, device, 1), 0) << board << " " << device;
        EXPECT_EQ(setWdt(board, device, 1), 0) << board << " " << device;
    }
    EXPECT_EQ(setData(0, 0, 1), 1);
    uninit();
    EXPECT_EQ(setData(0, 0, 1), 0);
}

TEST_F(BoardTuneTest, PinsOfA6804BoardFollowTheBitMapping) {
    Start(0x68040000u);
    struct Case {
        std::uint16_t data;
        std::uint32_t pins;
    };
    // Bits 0, 4, 10 and 15 keep their number as pins, while bit 5 (0x0020) comes out on pin 16 and
    // bit 9 (0x0200) on pin 20.
    const Case cases[] = {{0x0020, 1u << 16},
                          {0x0001, 1u << 0},
                          {0x0200, 1u << 20},
                          {0x0400, 1u << 10},
                          {0x8010, (1u << 15) | (1u << 4)}};
    ASSERT_EQ(gpioInit(0, 0, 0xFFFF), 1);
    for (const Case& c : cases) {
        EXPECT_EQ(setData(0, 0, c.data), 1);
        // The whole pin word is compared, so a write must also clear the pins that the case before
        // left set.
        EXPECT_EQ(pins(), c.pins) << std::hex << c.data;
        setPins(c.pins);
        std::uint16_t read = 0;
        EXPECT_EQ(getData(0, 0, &read), 1);
        EXPECT_EQ(read, c.data) << std::hex << c.data;
    }
}

TEST_F(BoardTuneTest, WatchdogStateIsWrittenWithRetries) {
    Start(0x68100000u);
    struct Case {
        std::int32_t state;
        std::int32_t refusals;
        std::int32_t result;
        std::int32_t written;  // the watchdog's register 1 afterwards
    };
    // The rows run in order on one board and build on each other. Two refusals are overcome and
    // three are not, so the last row reports 0 and register 1 still holds the 1 of the row before.
    // State 3 ends up as 0 in the register.
    const Case cases[] = {{2, 0, 1, 2}, {3, 0, 1, 0}, {1, 2, 1, 1}, {2, 3, 0, 1}};
    for (const Case& c : cases) {
        setI2c(0x40, c.refusals);
        EXPECT_EQ(setWdt(0, 0, c.state), c.result) << c.state << " " << c.refusals;
        EXPECT_EQ(i2cByte(0x56, 1), c.written) << c.state << " " << c.refusals;
    }
}

TEST_F(BoardTuneTest, ExpanderOfA6810BoardIsFoundAndItsOutputsSet) {
    struct Case {
        const char* what;
        std::int32_t expander;
        std::int32_t refusals;
        std::int32_t initialised;
    };
    const Case cases[] = {
        {"expander at 0x40", 0x40, 0, 1},
        {"expander at 0x40 after two refusals", 0x40, 2, 1},
        {"expander at 0x42", 0x42, 0, 1},
        {"no expander", 0, 0, 0},
    };
    // The library is opened anew for each row. A row with an expander closes it at the end of the
    // round; the last row leaves that to TearDown.
    for (const Case& c : cases) {
        Start(0x68100000u);
        setI2c(c.expander, c.refusals);
        EXPECT_EQ(gpioInit(0, 0, 0xFFFF), c.initialised) << c.what;
        if (c.expander == 0x42) {
            EXPECT_EQ(i2cByte(0x42, 6), 0xFF) << c.what;
            EXPECT_EQ(i2cByte(0x42, 7), 0x00) << c.what;
        }
        if (c.initialised == 0) {
            EXPECT_EQ(setData(0, 0, 0x1200), 0) << c.what;
            continue;
        }
        // The outputs get data's high byte; the inputs' byte is kept as read.
        if (c.expander == 0x40) setI2cByte(0x40, 0, 0x5A);
        EXPECT_EQ(setData(0, 0, 0x1200), 1) << c.what;
        if (c.expander == 0x40) {
            EXPECT_EQ(i2cByte(0x40, 0), 0x5A) << c.what;
            EXPECT_EQ(i2cByte(0x40, 1), 0x12) << c.what;
        } else {
            EXPECT_EQ(i2cByte(0x42, 3), 0x12) << c.what;
        }
        std::uint16_t read = 0;
        EXPECT_EQ(getData(0, 0, &read), 1) << c.what;
        // The high byte reads back as the written 0x12 at 0x40; at 0x42 the byte stored in
        // register 3 does not show in what is read.
        EXPECT_EQ(read >> 8, c.expander == 0x40 ? 0x12 : 0x00) << c.what;
        // Three failed writes are reported (after the read of the inputs, refused too).
        setI2c(c.expander, 4);
        EXPECT_EQ(setData(0, 0, 0x3400), 0) << c.what;
        uninit();
    }
}

}  // namespace
