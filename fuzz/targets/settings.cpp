// "Config.txt" loaded into the recorder's settings record, protected
// values ("enc1:") included, with no key file beside it.

#include <cstddef>
#include <cstdint>

#include "../fuzz_files.h"
#include "hub/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::WriteFile(SettingsStore::kConfigFileName, data, size);
    SettingsStore store(fuzzing::Folder(), fuzzing::Folder() / "user-settings");
    store.LoadConfig();
    store.SourcesToRegister();
    return 0;
}
