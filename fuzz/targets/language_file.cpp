// A language file of the "Language" folder, read line by line and loaded
// as a table of texts.

#include "lexicon/language_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_files.h"
#include "lexicon/language_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteFile("KS_Fuzz.txt", data, size);
    lexicon::LanguageFileReader reader;
    if (reader.Read(path)) reader.Get("Base", "LID");
    lexicon::LanguageTable table;
    table.Load(path);
    for (std::int64_t n = 0; n < table.ItemCount(); ++n) table.ItemAt(n);
    table.Find(1);
    return 0;
}
