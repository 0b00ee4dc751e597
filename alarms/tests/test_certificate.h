#pragma once
#include <filesystem>

#include "test_support/child_process.h"

namespace alarms {

// A self-signed certificate for 127.0.0.1, as cert.pem and key.pem in the
// folder; false when openssl failed.
inline bool MakeTestCertificate(const std::filesystem::path& folder) {
    int exitCode = -1;
    testsupport::RunProgram(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         (folder / "key.pem").string(), "-out", (folder / "cert.pem").string(), "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        60, &exitCode);
    return exitCode == 0;
}

}  // namespace alarms
