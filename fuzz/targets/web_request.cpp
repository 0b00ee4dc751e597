// A browser's request on the viewer port, read up to its blank line and
// answered from a web root: the root holds pages, a folder, the event logs
// and a link to a file outside it. Whatever the request, the file opened
// for it is one of the root's own servable files.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "../fuzz_files.h"
#include "web_file_server.h"

using namespace hostlink;
namespace fs = std::filesystem;

namespace {

struct WebRoot {
    fs::path root;
    std::vector<ino_t> servable;  // the files a request may be answered with

    WebRoot() : root(fuzzing::Folder() / "web") {
        const std::uint8_t text[] = "page\n";
        fs::create_directories(root / "viewer");
        fs::create_directories(root / "LOG");
        fuzzing::WriteFile("outside.html", text, sizeof text);
        for (const char* name : {"web/index.html", "web/PDA-Viewer.html", "web/viewer/index.html",
                                 "web/viewer/WV_bin.zip", "web/a b.txt"})
            servable.push_back(Inode(fuzzing::WriteFile(name, text, sizeof text)));
        fuzzing::WriteFile("web/LOG/events.txt", text, sizeof text);
        fs::create_symlink(fuzzing::Folder() / "outside.html", root / "escape.html");
        fs::create_directory_symlink(fuzzing::Folder(), root / "up");
    }

    static ino_t Inode(const fs::path& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) __builtin_trap();
        return st.st_ino;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WebRoot web;
    const WebRequest request = ParseWebRequest(std::span(data, size));
    if (request.state != WebRequest::State::Ready) return 0;
    if (request.path.empty() || request.path.front() != '/') __builtin_trap();
    const WebAnswer answer = AnswerWebRequest(web.root, request);
    if (answer.fd < 0) return 0;
    struct stat st {};
    if (fstat(answer.fd, &st) != 0) __builtin_trap();
    close(answer.fd);
    bool servable = false;
    for (ino_t inode : web.servable) servable = servable || inode == st.st_ino;
    if (!servable || answer.header.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) __builtin_trap();
    return 0;
}
