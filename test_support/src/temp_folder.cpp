/*
 * Makes the folder with mkdtemp, which replaces the six X with an unused name and opens it to the
 * owner alone.
 */
#include "test_support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempFolder::TempFolder(const std::string& prefix, const std::filesystem::path& parent) {
    const std::filesystem::path where =
        parent.empty() ? std::filesystem::temp_directory_path() : parent;
    std::string pattern = (where / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern);
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

}  // namespace testsupport
