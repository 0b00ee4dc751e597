// BoardTune: the general-purpose pins and the watchdog of capture boards,
// through the board SDK that the caller has loaded. Boards whose capture chip
// is a 6804 drive their pins through the SDK's GPIO functions; 6810 boards
// through a port expander on the I2C bus, where the watchdog sits as well.
// Every step writes a line to standard error.
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <type_traits>

#include "foundation/export.h"
#include "platform/thread_annotations.h"
#include "tw68xx_sdk.h"

namespace {

// Each exported call takes one global lock and works on a single BoardControl, which TW_HWInit
// builds from the caller's loaded SDK. WithBoard first selects the board and device asked for,
// reopening the GPIO and I2C handles when the pair changes, and then runs the operation. The chip
// id found at load decides how pins are reached. On a 6810 board GpioInitialize must come before
// GpioSetData, since it finds out which port expander answers. The SDK must stay loaded until
// TW_HWUnInit, because the handles are closed through it.
constexpr std::int32_t kBoards = 4;  // the board tables' entries
constexpr std::int32_t kChip6804 = 0x6804, kChip6810 = 0x6810;
constexpr int kTries = 3;
// Slept between attempts, not after the last: a transfer that fails three times costs 100 ms of
// pauses, with the global lock held.
constexpr std::chrono::milliseconds kRetryPause{50};

void Debug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// GPIO pin of bit i of a 16-bit value on a 6804 board.
std::int32_t PinOfBit(std::int32_t bit) {
    // Bits 5-9 go to pins 16-20, so bit 5 is pin 16 and bit 9 is pin 20. The other bits keep their
    // number, and pins 5-9 are left alone. GpioGetData does the reverse.
    return bit >= 5 && bit <= 9 ? bit + 11 : bit;
}

class BoardControl {
public:
    explicit BoardControl(void* sdk) {
// dlsym gives null for a name the SDK lacks; LoadBoard and SetId test for that before they open
// anything.
#define BOARD_TAKE(name, type) m_fn.name = reinterpret_cast<type>(dlsym(sdk, #name));
        TW68XX_TUNE_FUNCTIONS(BOARD_TAKE)
#undef BOARD_TAKE
        m_hardwareId.fill(kChip6804);
        // 0 means no expander found yet, 1 the one at address byte 0x40, 2 the one at 0x42.
        m_expanderMode.fill(0);
        if (LoadBoard()) SetId(0, 0);
    }
    ~BoardControl() {
        CloseHandles();
    }

    // The common prologue: the pair exists, and is the current one.
    bool Select(std::int32_t board, std::int32_t device) {
        // Boards beyond the tables' four entries are refused even if the SDK counts more, because
        // m_board indexes those tables: with six boards, 0-3 can be selected.
        if (board < 0 || device < 0 || board >= std::min(m_boards, kBoards) || device >= m_devices)
            return false;
        // A zero handle means the last opening failed or was never made, so the same pair is tried
        // again.
        if (board != m_board || device != m_device || m_gpio == 0 || m_i2c == 0)
            return SetId(board, device);
        return true;
    }

    bool GpioInitialize(std::uint16_t mask) {
        Debug("Ctw68xxCapCtl:: Start GpioInitialize()\n");
        if (HardwareId() == kChip6804) {
            // A mask bit of 1 passes 1 as the pin's output enable. With mask 0x0021, pins 0 and 16
            // get 1 and the other mapped pins get 0.
            for (std::int32_t bit = 0; bit < 16; ++bit)
                m_fn.TwGPIOEnableOutput(m_gpio, PinOfBit(bit), 1, (mask >> bit) & 1);
            return true;
        }
        // For any other chip there is nothing to set up, and that counts as success. On a 6810 the
        // mask plays no part: port 0 is input and port 1 output.
        if (HardwareId() != kChip6810) return true;
        std::int32_t& mode = m_expanderMode[static_cast<std::size_t>(m_board)];
        // Cleared before probing, so a board whose expander no longer answers does not keep its
        // old mode. The 0x42 expander is tried once all attempts at 0x40 have failed.
        mode = 0;
        if (Write({0x40, 0xFF, 0x00}, "GpioInitialize(In:0xFF, Out:0x00)")) {
            mode = 1;
        } else if (Write({0x42, 0x06, 0xFF}, "GpioInitialize(Port0:0x06 => In:0xFF)") &&
                   Write({0x42, 0x07, 0x00}, "GpioInitialize(Port1:0x07 => Out:0x00)")) {
            mode = 2;
        }
        // No expander answered: the pins were not set up.
        if (mode == 0) return false;
        // Starts the outputs at zero. The mode must be stored by now, since GpioSetData refuses to
        // write without one.
        return GpioSetData(0);
    }

    bool GpioSetData(std::uint16_t data) {
        Debug("Ctw68xxCapCtl:: Start GpioSetData()\n");
        if (HardwareId() == kChip6804) {
            bool all = true;
            // The SDK call stands before "&& all", so the remaining pins are still written after
            // one fails; a single failure makes the result false.
            for (std::int32_t bit = 0; bit < 16; ++bit)
                all = m_fn.TwGPIOSetBits(m_gpio, PinOfBit(bit), 1, (data >> bit) & 1) && all;
            Debug("Ctw68xxCapCtl::GpioSetData_6804(State: 0x%02X) %s\n", data,
                  all ? "OK!" : "Fail!");
            return all;
        }
        if (HardwareId() != kChip6810) return true;
        const std::int32_t mode = m_expanderMode[static_cast<std::size_t>(m_board)];
        if (mode != 1 && mode != 2) return false;  // never initialised: nothing to write to
        std::uint16_t read = 0;
        // Only the high byte of data is written on a 6810. The 0x40 expander takes both ports in
        // one transfer, so the low byte is read back and sent again. With data 0xA500 and 0x3C
        // read, mode 1 sends 40 3C A5 and mode 2 sends 42 03 A5.
        GpioGetData(&read);
        const auto high = static_cast<std::uint8_t>(data >> 8);
        const auto low = static_cast<std::uint8_t>(read & 0xFF);
        const std::array<std::uint8_t, 3> bytes =
            mode == 1 ? std::array<std::uint8_t, 3>{0x40, low, high}
                      : std::array<std::uint8_t, 3>{0x42, 0x03, high};
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
            const bool ok = m_fn.TwI2CWrite(m_i2c, bytes.data(), 3) != 0;
            Debug("Ctw68xxCapCtl::GpioSetData_6810(State: 0x%02X, 0x%02X, 0x%02X) %s\n", bytes[0],
                  bytes[1], bytes[2], ok ? "OK!" : "Fail!");
            if (ok) return true;
        }
        return false;
    }

    bool GpioGetData(std::uint16_t* data) {
        Debug("Ctw68xxCapCtl:: Start GpioGetData(iBoardNum=%d,iDevNum=%d,wData=%02X)\n", m_board,
              m_device, data != nullptr ? *data : 0);
        if (data == nullptr) return false;
        *data = 0;
        if (HardwareId() == kChip6804) {
            // Packs 21 pins into 16 bits: pins 0-4 stay, pins 16-20 become bits 5-9, and pins
            // 10-15 stay. A state of 0x00110401 gives 0x0621.
            std::uint32_t state = 0;
            if (!m_fn.TwGPIOGetBits(m_gpio, 0, 20, &state)) return false;
            Debug("Ctw68xxCapCtl::GpioGetData_6804(State: 0x%08X)\n", state);
            *data = static_cast<std::uint16_t>((state & 0x1F) | ((state >> 16) & 0x1F) << 5 |
                                               (state & 0xFC00));
            return true;
        }
        if (HardwareId() != kChip6810) return true;
        const std::int32_t mode = m_expanderMode[static_cast<std::size_t>(m_board)];
        // Port 0 becomes the low byte and port 1 the high one: 3C, A5 reads as 0xA53C.
        std::uint8_t bytes[2] = {0, 0};
        bool ok = false;
        if (mode == 1) {
            // The lowest bit of an I2C address byte means read, hence 0x40 to write and 0x41 to
            // read. Leaving out the stop joins both into one transaction, and the read is not
            // tried if the write fails.
            const std::uint8_t address[] = {0x40};
            ok = m_fn.TwI2CWriteNoStop(m_i2c, address, 1) && m_fn.TwI2CRead(m_i2c, 0x41, bytes, 2);
        } else if (mode == 2) {
            // This expander has registers, so the write also sets register 0 as the place where
            // the read starts.
            const std::uint8_t address[] = {0x42, 0x00};
            ok = m_fn.TwI2CWriteNoStop(m_i2c, address, 2) && m_fn.TwI2CRead(m_i2c, 0x43, bytes, 2);
        }
        *data = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
        Debug("Ctw68xxCapCtl::GpioGetData_6810(State: 0x%04X),Bytes2Read(%02X, %02X)\n", *data,
              bytes[0], bytes[1]);
        return ok;
    }

    bool SetWdt(std::int32_t state) {
        Debug("Ctw68xxCapCtl:: Start SetWDT()\n");
        // States other than 1 and 2 are sent as 0. The value goes to register 0x01 of the device
        // at address byte 0x56.
        const auto value = static_cast<std::uint8_t>(state == 1 || state == 2 ? state : 0);
        const std::uint8_t bytes[] = {0x56, 0x01, value};
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
            const bool ok = m_fn.TwI2CWrite(m_i2c, bytes, 3) != 0;
            Debug("Ctw68xxCapCtl::SetWDT(State: 0x%02X) %s\n", value, ok ? "OK!" : "Fail!");
            if (ok) return true;
        }
        return false;
    }

private:
    struct Functions {
// type_identity_t lets a function pointer type written out in full stand before the member's name,
// which plain declaration syntax does not allow.
#define BOARD_MEMBER(name, type) std::type_identity_t<type> name = nullptr;
        TW68XX_TUNE_FUNCTIONS(BOARD_MEMBER)
#undef BOARD_MEMBER
    };

    std::int32_t HardwareId() const {
        return m_hardwareId[static_cast<std::size_t>(m_board)];
    }

    bool LoadBoard() {
        if (!m_fn.TwGetBoardCount || !m_fn.TwGetBoardHandle || !m_fn.TwGetBoardDetail ||
            !m_fn.TwGetDeviceCount || !m_fn.TwGetDeviceHandle || !m_fn.TwGetDeviceDetail ||
            m_fn.TwGetBoardCount() < 1)
            return false;
        m_boards = m_fn.TwGetBoardCount();
        m_devices = m_fn.TwGetDeviceCount();
        Debug("Ctw68xxCapCtl::LoadBoard(nBoard= %d, nDevice= %d)\n", m_boards, m_devices);
        for (std::int32_t b = 0; b < std::min(m_boards, kBoards); ++b) {
            TwDeviceDetail detail{};
            // The chip is the upper half of the id: 0x68100000 gives 0x6810. If the details can't
            // be read, the entry keeps the constructor's 0x6804.
            if (m_fn.TwGetDeviceDetail(m_fn.TwGetDeviceHandle(b), &detail))
                m_hardwareId[static_cast<std::size_t>(b)] =
                    static_cast<std::int32_t>(detail.chipId >> 16);
            Debug("Ctw68xxCapCtl::LoadBoard => nBoard(%d), HardwareId(%04X)\n", b,
                  m_hardwareId[static_cast<std::size_t>(b)]);
        }
        Debug("Ctw68xxCapCtl::LoadBoard() OK\n");
        return true;
    }

    void CloseHandles() {
        if (m_i2c != 0 && m_fn.TwI2CClose) m_fn.TwI2CClose(m_i2c);
        if (m_gpio != 0 && m_fn.TwGPIOClose) m_fn.TwGPIOClose(m_gpio);
        // Zeroing makes a second close harmless and tells Select to open again.
        m_i2c = m_gpio = 0;
    }

    bool SetId(std::int32_t board, std::int32_t device) {
        // The board and device getters used below were tested by LoadBoard. Unless it succeeded,
        // m_boards is 0 and Select refuses every pair.
        if (!m_fn.TwGetDevicePciConfigSpaceEx || !m_fn.TwGPIOOpen || !m_fn.TwI2COpen ||
            !m_fn.TwI2CSetSpeed)
            return false;
        const TwHandle boardHandle = m_fn.TwGetBoardHandle(board);
        if (boardHandle == 0) return false;
        m_board = board;
        std::uint8_t config[4] = {};
        m_fn.TwGetDevicePciConfigSpaceEx(boardHandle, 0, config, 4);
        // From here on a failure leaves at least one handle at zero, so the next Select tries
        // again. If just one of the two opens, it stays stored and is closed by the next
        // CloseHandles.
        CloseHandles();
        const TwHandle deviceHandle = m_fn.TwGetDeviceHandle(device);
        if (deviceHandle == 0) return false;
        m_device = device;
        m_gpio = m_fn.TwGPIOOpen(deviceHandle);
        m_i2c = m_fn.TwI2COpen(deviceHandle);
        if (m_gpio == 0 || m_i2c == 0) return false;
        // 100 kHz, the standard-mode speed of I2C.
        constexpr std::int32_t kSpeed = 100000;
        m_fn.TwI2CSetSpeed(m_i2c, kSpeed);
        Debug("Ctw68xxCapCtl::SetId(iBoardIdx= %d, iDeviceIdx= %d), I2C_SPEED(%d) OK!\n", board,
              device, kSpeed);
        return true;
    }

    // One transfer, tried up to three times.
    bool Write(std::initializer_list<std::uint8_t> bytes, const char* what) {
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
            const bool ok = m_fn.TwI2CWrite(m_i2c, std::data(bytes),
                                            static_cast<std::int32_t>(bytes.size())) != 0;
            Debug("Ctw68xxCapCtl::%s %s\n", what, ok ? "OK!" : "Fail!");
            if (ok) return true;
        }
        return false;
    }

    Functions m_fn;
    std::array<std::int32_t, kBoards> m_hardwareId{};
    std::array<std::int32_t, kBoards> m_expanderMode{};
    TwHandle m_gpio = 0, m_i2c = 0;
    std::int32_t m_board = 0, m_device = 0;
    std::int32_t m_boards = 0, m_devices = 0;
};

// Held for a whole operation, because all callers share the one current pair and its handles.
platform::Mutex g_lock;
std::unique_ptr<BoardControl> g_control GUARDED_BY(g_lock);

template <typename Body>
std::int32_t WithBoard(std::int32_t board, std::int32_t device, Body body) {
    platform::MutexLock lock(g_lock);
    // Selecting under the same lock as the body keeps another thread from switching the handles in
    // between. A missing control, an unknown pair and a failed operation all return 0.
    if (!g_control || !g_control->Select(board, device)) return 0;
    return body(*g_control) ? 1 : 0;
}

}  // namespace

extern "C" {

MOVARA_EXPORT std::int32_t TW_HWInit(void* sdk) {
    platform::MutexLock lock(g_lock);
    if (sdk == nullptr) {
        Debug("BoardTune::TW_HWInit Fail\n");
        return 0;
    }
    // Returns 1 even when no board is found; later calls then return 0 from Select.
    g_control = std::make_unique<BoardControl>(sdk);
    Debug("BoardTune::TW_HWInit OK\n");
    return 1;
}

MOVARA_EXPORT std::int32_t TW_HWUnInit() {
    platform::MutexLock lock(g_lock);
    // Closes the handles through the SDK. Without an earlier TW_HWInit it does nothing.
    g_control.reset();
    return 1;
}

MOVARA_EXPORT std::int32_t TW_GpioInitialize(std::int32_t board, std::int32_t device,
                                             std::uint16_t mask) {
    return WithBoard(board, device, [&](BoardControl& c) { return c.GpioInitialize(mask); });
}

MOVARA_EXPORT std::int32_t TW_GpioSetData(std::int32_t board, std::int32_t device,
                                          std::uint16_t data) {
    return WithBoard(board, device, [&](BoardControl& c) { return c.GpioSetData(data); });
}

MOVARA_EXPORT std::int32_t TW_GpioGetData(std::int32_t board, std::int32_t device,
                                          std::uint16_t* data) {
    return WithBoard(board, device, [&](BoardControl& c) { return c.GpioGetData(data); });
}

MOVARA_EXPORT std::int32_t TW_SetWDT(std::int32_t board, std::int32_t device, std::int32_t state) {
    return WithBoard(board, device, [&](BoardControl& c) { return c.SetWdt(state); });
}

}  // extern "C"
