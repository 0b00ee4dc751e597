#pragma once
// Marks a function that leaves its shared library. Everything else is compiled
// hidden; the library's build also names the function in its export list.
#define MOVARA_EXPORT extern "C" __attribute__((visibility("default")))
