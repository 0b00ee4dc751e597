// "Account.uas" read into the account list.

#include "account_file.h"

#include <cstddef>
#include <cstdint>

#include "../fuzz_files.h"
#include "foundation/containers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The write replaces the whole file, so a short input leaves no tail of a longer earlier one
    // for ReadAccountFile to read.
    fuzzing::WriteFile(kAccountFileName, data, size);
    IndexedList accounts;
    accounts.SetAutoDelete(true);
    ReadAccountFile(fuzzing::Folder() / kAccountFileName, accounts);
    return 0;
}
