#pragma once
// Text bible files as the tests write them: the file tag, the bible chunk, one sub-chunk per
// language (its name, code, count, hash modulus, pool size, the key hashes, the offsets and the
// pool of 16-bit strings), laid out as the tutorial wording reads them. The hash is the test's
// own loop of the host's rule, in 64 bits.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bible {

inline uint32_t Hash(const std::string& key, uint32_t modulus)
{
    uint64_t h = 0;
    for (unsigned char c : key) h = ((h * 64) & 0xFFFFFFFFu) + c, h = (h & 0xFFFFFFFFu) % modulus;
    return static_cast<uint32_t>(h);
}

struct Entry {
    std::string key;
    std::u16string text;
};

struct Language {
    std::string name = "English";
    uint8_t code = 'E';
    uint32_t modulus = 0x7FFFFFFF;
    std::vector<Entry> entries;
};

inline void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline std::string LanguageChunk(const Language& l)
{
    std::string pool;
    std::vector<uint32_t> offsets;
    for (const Entry& e : l.entries) {
        offsets.push_back(static_cast<uint32_t>(pool.size()));
        for (char16_t c : e.text) pool.push_back(static_cast<char>(c & 0xFF)), pool.push_back(static_cast<char>(c >> 8));
        pool.append(2, '\0');
    }
    std::string body;
    body.push_back(static_cast<char>(l.name.size()));
    body += l.name;
    body.push_back(static_cast<char>(l.code));
    Put32(body, static_cast<uint32_t>(l.entries.size()));
    Put32(body, l.modulus);
    Put32(body, static_cast<uint32_t>(pool.size()));
    for (const Entry& e : l.entries) Put32(body, l.modulus ? Hash(e.key, l.modulus) : 0);
    for (uint32_t o : offsets) Put32(body, o);
    body += pool;
    std::string chunk;
    Put32(chunk, 0x0001800E);
    Put32(chunk, 12);
    Put32(chunk, static_cast<uint32_t>(12 + body.size()));
    return chunk + body;
}

// A whole file of these languages; `extra` sub-chunks (already laid out) follow them.
inline std::string File(const std::vector<Language>& languages, const std::string& extra = "")
{
    std::string subs;
    for (const Language& l : languages) subs += LanguageChunk(l);
    subs += extra;
    std::string head;
    Put32(head, 0xFF443350);
    Put32(head, 0);
    Put32(head, 0);
    // The bible chunk: a header part of 16 bytes (its own three fields and one more), then the
    // sub-chunks.
    Put32(head, 0x0001800D);
    Put32(head, 16);
    Put32(head, static_cast<uint32_t>(16 + subs.size()));
    Put32(head, static_cast<uint32_t>(languages.size()));
    std::string file = head + subs;
    if (file.size() < 64) file.append(64 - file.size(), '\0');  // the smallest file the reader takes
    return file;
}

}  // namespace bible
