#pragma once
#include <cstdint>

// What the camera finder found, as the stream agent hands it out: count
// records of a fixed size back to back (camera items of 120 bytes, camera
// details of 1552 bytes).
struct FinderResults {
    std::int32_t count;
    std::int32_t recordBytes;
    const std::uint8_t* records;
};
