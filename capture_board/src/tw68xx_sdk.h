#pragma once
// The capture board vendor SDK "TW68XX" as the board module and the board
// tuning library call it: plain C functions taken by name from the loaded
// library. Handles are opaque non-zero values; 0 is no handle. Functions
// answering int answer non-zero for success unless they answer a count.

#include <cstdint>

extern "C" {

using TwHandle = std::intptr_t;

// Pictures are width x height x 2 bytes of YUY2, lent for the call.
using TwVideoStreamCallback = void (*)(void* context, std::int32_t sdkChannel,
                                       const std::uint8_t* picture, std::int32_t width,
                                       std::int32_t height);
using TwAudioStreamCallback = void (*)(void* context, std::int32_t sdkChannel,
                                       const std::uint8_t* data, std::int32_t length);

struct TwDeviceDetail {
    std::uint32_t chipId;  // the capture chip's id in the upper 16 bits (0x6804xxxx)
    std::int32_t inputs;
    char busInfo[32];
};

struct TwChannelDetail {
    std::int32_t device;  // the device the channel belongs to
    std::int32_t input;   // its input on that device
    char name[32];
};

struct TwBoardDetail {
    std::int32_t devices;
    std::int32_t index;
};

// Video parameter ids of TwSetVideoPara / TwGetVideoPara.
enum TwVideoPara : std::int32_t {
    kTwBrightness = 0,     // raw 0-255
    kTwContrast = 1,       // raw 0-127
    kTwSaturation = 2,     // raw 0-127
    kTwHue = 3,            // raw 0-255
    kTwStandard = 0x2000,  // 1 NTSC, 2 PAL
    kTwWidth = 0x2003,
    kTwHeight = 0x2004,
};

}  // extern "C"

// The SDK's functions, in one table per loaded library.
#define TW68XX_CAPTURE_FUNCTIONS(X)                                                                \
    X(TwInitSDK, std::int32_t (*)())                                                               \
    X(TwGetBoardCount, std::int32_t (*)())                                                         \
    X(TwGetDeviceCount, std::int32_t (*)())                                                        \
    X(TwGetDeviceHandle, TwHandle (*)(std::int32_t device))                                        \
    X(TwGetDeviceDetail, std::int32_t (*)(TwHandle device, TwDeviceDetail * detail))               \
    X(TwGetSubDeviceCount, std::int32_t (*)())                                                     \
    X(TwGetSubDeviceHandle, TwHandle (*)(std::int32_t subDevice))                                  \
    X(TwGetSubDeviceDetail, std::int32_t (*)(TwHandle subDevice, TwDeviceDetail * detail))         \
    X(TwEnableVideoInput,                                                                          \
      std::int32_t (*)(TwHandle subDevice, std::int32_t input, std::int32_t enable))               \
    X(TwEnableVideoField2, std::int32_t (*)(TwHandle subDevice, std::int32_t enable))              \
    X(TwGetChannelCount, std::int32_t (*)())                                                       \
    X(TwChannelOpen, TwHandle (*)(std::int32_t sdkChannel))                                        \
    X(TwRegisterVideoStreamCallback,                                                               \
      std::int32_t (*)(TwVideoStreamCallback callback, void* context))                             \
    X(TwRegisterAudioStreamCallback,                                                               \
      std::int32_t (*)(TwAudioStreamCallback callback, void* context))                             \
    X(TwSetVideoPara, std::int32_t (*)(TwHandle channel, std::int32_t para, std::int32_t value))   \
    X(TwGetChannelDetail, std::int32_t (*)(TwHandle channel, TwChannelDetail * detail))            \
    X(TwSetAudioPara,                                                                              \
      std::int32_t (*)(TwHandle channel, std::int32_t bufferBytes, std::int32_t blockBytes))       \
    X(TwStartVideoCapture, std::int32_t (*)(TwHandle channel))                                     \
    X(TwStartAudioCapture, std::int32_t (*)(TwHandle channel))                                     \
    X(TwGetVideoPara, std::int32_t (*)(TwHandle channel, std::int32_t para, std::int32_t * value)) \
    X(TwStopVideoCapture, std::int32_t (*)(TwHandle channel))                                      \
    X(TwStopVideoField2, std::int32_t (*)(TwHandle channel))                                       \
    X(TwStopAudioCapture, std::int32_t (*)(TwHandle channel))                                      \
    X(TwChannelClose, std::int32_t (*)(TwHandle channel))                                          \
    X(TwUninitSDK, std::int32_t (*)())

// What the board tuning library takes besides: boards, PCI configuration
// reads, GPIO pins and the I2C bus (transfers are byte strings whose first
// byte is the address byte).
#define TW68XX_TUNE_FUNCTIONS(X)                                                                  \
    X(TwGetBoardCount, std::int32_t (*)())                                                        \
    X(TwGetBoardHandle, TwHandle (*)(std::int32_t board))                                         \
    X(TwGetBoardDetail, std::int32_t (*)(TwHandle board, TwBoardDetail * detail))                 \
    X(TwGetDeviceCount, std::int32_t (*)())                                                       \
    X(TwGetDeviceHandle, TwHandle (*)(std::int32_t device))                                       \
    X(TwGetDeviceDetail, std::int32_t (*)(TwHandle device, TwDeviceDetail * detail))              \
    X(TwGetDevicePciConfigSpaceEx, std::int32_t (*)(TwHandle board, std::int32_t offset,          \
                                                    std::uint8_t * bytes, std::int32_t length))   \
    X(TwGPIOOpen, TwHandle (*)(TwHandle device))                                                  \
    X(TwGPIOClose, std::int32_t (*)(TwHandle gpio))                                               \
    X(TwGPIOEnableOutput,                                                                         \
      std::int32_t (*)(TwHandle gpio, std::int32_t pin, std::int32_t count, std::int32_t on))     \
    X(TwGPIOSetBits,                                                                              \
      std::int32_t (*)(TwHandle gpio, std::int32_t pin, std::int32_t count, std::int32_t on))     \
    X(TwGPIOGetBits, std::int32_t (*)(TwHandle gpio, std::int32_t firstPin, std::int32_t lastPin, \
                                      std::uint32_t * state))                                     \
    X(TwI2COpen, TwHandle (*)(TwHandle device))                                                   \
    X(TwI2CClose, std::int32_t (*)(TwHandle i2c))                                                 \
    X(TwI2CSetSpeed, std::int32_t (*)(TwHandle i2c, std::int32_t hertz))                          \
    X(TwI2CWrite, std::int32_t (*)(TwHandle i2c, const std::uint8_t* bytes, std::int32_t length)) \
    X(TwI2CWriteNoStop,                                                                           \
      std::int32_t (*)(TwHandle i2c, const std::uint8_t* bytes, std::int32_t length))             \
    X(TwI2CRead, std::int32_t (*)(TwHandle i2c, std::int32_t address, std::uint8_t * bytes,       \
                                  std::int32_t length))
