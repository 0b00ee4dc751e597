/*
 * Encrypts text with a secret key kept in a file and returns it as printable text behind a fixed
 * prefix, and reverses that. Protect loads the key, or creates it on first use, then seals the
 * text under a fresh nonce and encodes the result. Unprotect undoes these steps but never creates
 * a key, because a new one could not open old text. Both share the key held in memory, which is
 * read from the file at most once successfully.
 */
#include "platform/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {

static_assert(SecretBox::kKeyBytes == crypto_secretbox_KEYBYTES);

namespace {

constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

// Reads up to size bytes; the count read, or -1 on an error.
ssize_t ReadUpTo(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // A read may return fewer bytes than asked for, so the loop goes on until the buffer is
        // full or the file ends.
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        // Zero is taken as a failure too; otherwise the loop could spin without progress.
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

SecretBox::SecretBox(std::filesystem::path keyFile) : m_keyFile(std::move(keyFile)) {}

SecretBox::~SecretBox() {
    // Unlike a plain memset before the object dies, this call is not optimized away.
    sodium_memzero(m_key, sizeof m_key);
}

bool SecretBox::IsProtected(std::string_view text) {
    return text.starts_with(kPrefix);
}

bool SecretBox::LoadKey() {
    // Only success is remembered: after a failure the next call tries the file again.
    if (m_haveKey) return true;
    // sodium_init returns 1 when it has already run, so only a negative result is an error.
    if (sodium_init() < 0 || m_keyFile.empty()) return false;
    // Never waits: a FIFO or device in the key's place is not a key.
    const int fd = ::open(m_keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status {};
    // Checked on the open descriptor, so the file examined is the one read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    // One byte more than the key, so that a longer file is refused.
    unsigned char buffer[kKeyBytes + 1];
    const ssize_t got = ReadUpTo(fd, buffer, sizeof buffer);
    ::close(fd);
    // With a 32-byte key, a 40-byte file yields 33 here and a 10-byte file yields 10; both are
    // refused.
    if (got == static_cast<ssize_t>(kKeyBytes)) {
        std::copy(buffer, buffer + kKeyBytes, m_key);
        m_haveKey = true;
    }
    sodium_memzero(buffer, sizeof buffer);
    return m_haveKey;
}

bool SecretBox::CreateKey() {
    if (sodium_init() < 0 || m_keyFile.empty()) return false;
    // O_EXCL: a key that exists is never replaced, which would make every
    // value protected with it unreadable.
    const int fd =
        ::open(m_keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // If the file exists, perhaps made by another process just now, its key is used. If that key
    // cannot be loaded, creation fails.
    if (fd < 0) return errno == EEXIST && LoadKey();
    unsigned char key[kKeyBytes];
    crypto_secretbox_keygen(key);
    // The key must be on disk before any text sealed with it is stored, or a crash could leave
    // that text unreadable.
    bool ok = WriteAll(fd, key, sizeof key) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even when writing failed.
    ok = ::close(fd) == 0 && ok;
    // A partial key file left behind would block every later try: O_EXCL refuses to replace it and
    // LoadKey refuses its length.
    if (!ok) {
        ::unlink(m_keyFile.c_str());
        sodium_memzero(key, sizeof key);
        return false;
    }
    // Syncing the folder makes the new file's entry durable as well. A bare file name has no
    // parent, so the current folder stands in; a failure here is ignored.
    const std::filesystem::path folder =
        m_keyFile.has_parent_path() ? m_keyFile.parent_path() : std::filesystem::path(".");
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    std::copy(key, key + kKeyBytes, m_key);
    sodium_memzero(key, sizeof key);
    m_haveKey = true;
    return true;
}

bool SecretBox::Protect(std::string_view plain, std::string* protectedText) {
    if (protectedText == nullptr) return false;
    protectedText->clear();
    if (!LoadKey() && !CreateKey()) return false;

    // Layout: nonce, then authentication tag, then ciphertext. Five bytes of text give 24 + 16 + 5
    // = 45 bytes, or 60 base64 characters.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    unsigned char* nonce = sealed.data();
    // A nonce must not repeat under one key. It is not secret and travels in front of the box, so
    // equal texts give different results.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          m_key);

    std::string text(sodium_base64_encoded_len(sealed.size(), kBase64Variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), kBase64Variant);
    text.resize(text.size() - 1);  // the terminator
    *protectedText = std::string(kPrefix) + text;
    return true;
}

bool SecretBox::Unprotect(std::string_view protectedText, std::string* plain) {
    if (plain == nullptr) return false;
    plain->clear();
    if (!IsProtected(protectedText)) return false;
    const std::string_view text = protectedText.substr(kPrefix.size());

    // An upper bound: 60 characters give room for 48 bytes where 45 are needed. The extra 3 cover
    // an incomplete last group.
    std::vector<unsigned char> sealed(text.size() / 4 * 3 + 3);
    std::size_t sealedBytes = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at a foreign character without failing, so end must
    // also be compared with the end of the text.
    if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr,
                          &sealedBytes, &end, kBase64Variant) != 0 ||
        end != text.data() + text.size())
        return false;
    // Keeps the two subtractions below from wrapping. Exactly 40 bytes is a sealed empty text.
    if (sealedBytes < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
    if (!LoadKey()) return false;

    const unsigned char* nonce = sealed.data();
    const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t boxBytes = sealedBytes - crypto_secretbox_NONCEBYTES;
    std::string opened(boxBytes - crypto_secretbox_MACBYTES, '\0');
    // Fails if the key differs or any byte was changed; plain then stays empty.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()), box, boxBytes,
                                   nonce, m_key) != 0)
        return false;
    *plain = std::move(opened);
    return true;
}

}  // namespace platform
