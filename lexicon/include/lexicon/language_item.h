#pragma once
// One entry of a string table, as the string-table module (LZ_Lexicon) hands
// it out (LZ_MSG_GET_ITEM, LZ_MSG_FIND_ITEM) and takes it (LZ_MSG_EDIT_ADD_ITEM).
// An item handed out stays the module's: the caller reads it and never frees
// it. It lives in memory only; nothing depends on its size.
#include <cstdint>

// Bytes of the key field, the terminator included: a key holds at most 151 bytes.
constexpr std::int32_t kLanguageKeyBytes = 152;

struct LanguageItem {
    std::int32_t id;              // the text id: (group << 16) | index
    char key[kLanguageKeyBytes];  // a name of the entry; carried and saved, never looked up
    char* value;                  // the text shown, UTF-8
};
