/*
 * Turns the bytes of a 32-bit PE file into an Image, and decodes VS_VERSIONINFO blocks such as its
 * resources hold. Parse reads the headers and the section list first, because the export, import
 * and resource readers turn RVAs into file offsets through that list. One Reader does the
 * bounds-checked reads and carries a shared ok flag, which rejects the file up to the end of the
 * headers and after that no longer makes Parse fail. The version helpers stand apart: they take
 * raw resource bytes and walk the nested nodes with a visitor.
 */
#include "pe_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace pe {
namespace {

// A read outside the buffer yields 0 and clears ok, which nothing sets again, so a caller can make
// several reads and test once. The vector is only referred to and must outlive the reader.
struct Reader {
    const std::vector<uint8_t>& b;
    bool ok = true;
    uint32_t u32(size_t off)
    {
        if (off + 4 > b.size()) { ok = false; return 0; }
        uint32_t v;
        memcpy(&v, &b[off], 4);
        return v;
    }
    uint16_t u16(size_t off)
    {
        if (off + 2 > b.size()) { ok = false; return 0; }
        uint16_t v;
        memcpy(&v, &b[off], 2);
        return v;
    }
    std::string cstr(size_t off, size_t max = 512)
    {
        std::string s;
        while (off < b.size() && b[off] && s.size() < max) s.push_back(static_cast<char>(b[off++]));
        if (off >= b.size()) ok = false;
        return s;
    }
};

bool Fail(std::string* error, const char* why)
{
    if (error) *error = why;
    return false;
}

void ReadExports(Image& img, Reader& r, uint32_t dirRva, uint32_t dirSize)
{
    auto base = img.FileOffset(dirRva);
    if (!base) return;
    uint32_t ordinalBase = r.u32(*base + 16);
    uint32_t nFunctions = r.u32(*base + 20);
    uint32_t nNames = r.u32(*base + 24);
    auto functions = img.FileOffset(r.u32(*base + 28));
    auto names = img.FileOffset(r.u32(*base + 32));
    auto ordinals = img.FileOffset(r.u32(*base + 36));
    if (auto dllName = img.FileOffset(r.u32(*base + 12))) img.exportDllName = r.cstr(*dllName);
    if (!functions || nFunctions > 65536 || nNames > nFunctions) return;
    std::vector<std::string> byIndex(nFunctions);
    if (names && ordinals) {
        for (uint32_t i = 0; i < nNames; ++i) {
            // The ordinal table holds plain indexes into the function table, without ordinalBase:
            // with base 5, index 2 is ordinal 7.
            uint16_t index = r.u16(*ordinals + 2 * i);
            auto name = img.FileOffset(r.u32(*names + 4 * i));
            if (index < nFunctions && name) byIndex[index] = r.cstr(*name);
        }
    }
    for (uint32_t i = 0; i < nFunctions; ++i) {
        Export e;
        e.ordinal = ordinalBase + i;
        // An unused ordinal has RVA 0 and still gets an Export, so positions in the list match the
        // function table.
        e.rva = r.u32(*functions + 4 * i);
        e.name = byIndex[i];
        // An address inside the export directory itself is not code but the text of a forwarder.
        // With the directory at 0x2000 and size 0x100, 0x2040 is one and 0x2100 is not.
        if (e.rva >= dirRva && e.rva < dirRva + dirSize) {
            if (auto f = img.FileOffset(e.rva)) e.forwarder = r.cstr(*f);
        }
        img.exports.push_back(e);
    }
}

void ReadImports(Image& img, Reader& r, uint32_t dirRva)
{
    auto off = img.FileOffset(dirRva);
    if (!off) return;
    for (uint32_t i = 0; i < 1024; ++i) {
        size_t d = *off + 20 * i;
        uint32_t nameRva = r.u32(d + 12);
        if (!r.ok || nameRva == 0) break;
        auto n = img.FileOffset(nameRva);
        if (!n) continue;
        const std::string dll = r.cstr(*n);
        img.importDlls.push_back(dll);
        // The name table (OriginalFirstThunk), or the address table where a linker left none.
        const uint32_t slots = r.u32(d + 16);
        uint32_t thunks = r.u32(d);
        if (!thunks) thunks = slots;
        auto t = img.FileOffset(thunks);
        for (uint32_t k = 0; t && k < 65536; ++k) {
            const uint32_t entry = r.u32(*t + 4 * k);
            if (!r.ok || entry == 0) break;
            Import imp;
            imp.dll = dll;
            // The slot is counted from the address table even when the entry came from the name
            // table, since the two run in parallel: with slots at 0x3000, entry 3 is at 0x300C.
            imp.slotRva = slots + 4 * k;
            if (entry & 0x80000000u) {
                imp.ordinal = entry & 0xFFFF;
            } else if (auto hint = img.FileOffset(entry)) {
                imp.name = r.cstr(*hint + 2);
            }
            img.imports.push_back(imp);
        }
    }
}

void ReadResources(Image& img, Reader& r, uint32_t dirRva)
{
    auto root = img.FileOffset(dirRva);
    if (!root) return;
    // Three levels: type, name, language. Only numeric types and names are collected.
    auto entries = [&](size_t dir, auto&& each) {
        uint32_t n = r.u16(dir + 12) + r.u16(dir + 14);
        for (uint32_t i = 0; i < n && i < 4096; ++i) {
            uint32_t id = r.u32(dir + 16 + 8 * i);
            uint32_t target = r.u32(dir + 20 + 8 * i);
            each(id, target);
        }
    };
    entries(*root, [&](uint32_t type, uint32_t t1) {
        // In a type or name the high bit marks a string; in a target it marks a subdirectory.
        // Offsets count from the root of the resources, not from the parent, hence *root at each
        // step.
        if ((type & 0x80000000u) || !(t1 & 0x80000000u)) return;
        entries(*root + (t1 & 0x7FFFFFFF), [&](uint32_t id, uint32_t t2) {
            if ((id & 0x80000000u) || !(t2 & 0x80000000u)) return;
            entries(*root + (t2 & 0x7FFFFFFF), [&](uint32_t, uint32_t leaf) {
                if (leaf & 0x80000000u) return;
                size_t e = *root + leaf;
                uint32_t dataRva = r.u32(e), size = r.u32(e + 4);
                // Unlike the offsets above, the address in a data entry is an RVA of the image, so
                // it goes through the sections. A resource present in two languages gives two
                // entries with the same type and id.
                auto data = img.FileOffset(dataRva);
                if (!data || *data + size > r.b.size()) return;
                ResourceEntry res;
                res.type = type;
                res.id = id;
                res.data.assign(r.b.begin() + *data, r.b.begin() + *data + size);
                img.resources.push_back(std::move(res));
            });
        });
    });
}

}  // namespace

const Section* Image::SectionAt(uint32_t rva) const
{
    for (const auto& s : sections) {
        uint32_t size = s.virtualSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < size) return &s;
    }
    return nullptr;
}

std::optional<uint32_t> Image::FileOffset(uint32_t rva) const
{
    const Section* s = SectionAt(rva);
    // Memory past the raw data has no bytes in the file. With rawSize 0x200, offset 0x1FF in the
    // section maps and 0x200 does not, even if virtualSize is 0x3000.
    if (!s || rva - s->virtualAddress >= s->rawSize) return std::nullopt;
    return s->rawOffset + (rva - s->virtualAddress);
}

std::optional<Image> Parse(std::vector<uint8_t> bytes, std::string* error)
{
    Image img;
    img.bytes = std::move(bytes);
    Reader r{img.bytes};
    if (img.bytes.size() < 0x40 || img.bytes[0] != 'M' || img.bytes[1] != 'Z') {
        Fail(error, "no MZ header");
        return std::nullopt;
    }
    uint32_t peOff = r.u32(0x3C);
    if (r.u32(peOff) != 0x00004550u) {
        Fail(error, "no PE signature");
        return std::nullopt;
    }
    size_t coff = peOff + 4;
    img.machine = r.u16(coff);
    uint16_t nSections = r.u16(coff + 2);
    uint16_t optSize = r.u16(coff + 16);
    img.timeDateStamp = r.u32(coff + 4);
    img.fileCharacteristics = r.u16(coff + 18);
    size_t opt = coff + 20;
    if (r.u16(opt) != 0x10B) {
        Fail(error, "not a PE32 optional header");
        return std::nullopt;
    }
    img.entryRva = r.u32(opt + 16);
    img.imageBase = r.u32(opt + 28);
    img.sizeOfImage = r.u32(opt + 56);
    img.dllCharacteristics = r.u16(opt + 70);
    uint32_t nDirs = r.u32(opt + 92);
    // Directory i is 8 bytes at opt + 96 + 8 * i, so number 5 starts at opt + 136. One beyond the
    // count gives 0 and 0, and an RVA of 0 skips the table readers below.
    auto dir = [&](uint32_t i, uint32_t& rva, uint32_t& size) {
        rva = size = 0;
        if (i < nDirs) rva = r.u32(opt + 96 + 8 * i), size = r.u32(opt + 100 + 8 * i);
    };
    size_t sec = opt + optSize;
    for (uint16_t i = 0; i < nSections; ++i) {
        size_t h = sec + 40 * i;
        if (h + 40 > img.bytes.size()) break;
        Section s;
        // A name of eight characters fills the field with no terminator, so the length must be
        // bounded.
        s.name.assign(reinterpret_cast<const char*>(&img.bytes[h]), strnlen(reinterpret_cast<const char*>(&img.bytes[h]), 8));
        s.virtualSize = r.u32(h + 8);
        s.virtualAddress = r.u32(h + 12);
        s.rawSize = r.u32(h + 16);
        s.rawOffset = r.u32(h + 20);
        s.characteristics = r.u32(h + 36);
        img.sections.push_back(s);
    }
    if (!r.ok) {
        Fail(error, "truncated headers");
        return std::nullopt;
    }
    uint32_t rva, size;
    dir(0, rva, size);
    if (rva) ReadExports(img, r, rva, size);
    dir(1, rva, size);
    if (rva) ReadImports(img, r, rva);
    dir(2, rva, size);
    if (rva) ReadResources(img, r, rva);
    dir(5, img.relocDirRva, img.relocDirSize);
    dir(9, img.tlsDirRva, img.tlsDirSize);
    return img;
}

std::optional<Image> Load(const std::string& path, std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        Fail(error, "cannot open the file");
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return Parse(std::move(bytes), error);
}

// Reads little-endian units up to `chars` or the first zero, so 2 * chars bytes must be readable
// at p. A unit of 128 or more gives one '?', and a surrogate pair therefore two.
std::string Utf16ToAscii(const uint8_t* p, size_t chars)
{
    std::string s;
    for (size_t i = 0; i < chars; ++i) {
        uint16_t c = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (!c) break;
        s.push_back(c < 128 ? static_cast<char>(c) : '?');
    }
    return s;
}

namespace {
// Walks the VS_VERSIONINFO tree: each node is {wLength, wValueLength, wType, szKey, padding,
// Value, padding, Children}. Calls `visit(key, valuePtr, valueBytes)` for every node.
template <class Visit>
void WalkVersionNode(const std::vector<uint8_t>& b, size_t off, size_t end, Visit& visit)
{
    while (off + 6 <= end) {
        uint16_t len = static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
        uint16_t valueLen = static_cast<uint16_t>(b[off + 2] | (b[off + 3] << 8));
        uint16_t type = static_cast<uint16_t>(b[off + 4] | (b[off + 5] << 8));
        // A length under 6 cannot hold the node's own header, and 0 would leave `off` where it is
        // and loop for ever.
        if (len < 6 || off + len > end) return;
        size_t k = off + 6;
        size_t keyEnd = k;
        while (keyEnd + 1 < off + len && (b[keyEnd] || b[keyEnd + 1])) keyEnd += 2;
        std::string key = Utf16ToAscii(&b[k], (keyEnd - k) / 2);
        // Skips the key's two-byte terminator, then rounds up to a multiple of 4. For
        // "VS_VERSION_INFO" at offset 0 the key ends at 36, the terminator at 38, and the value
        // starts at 40.
        size_t value = (keyEnd + 2 + 3) & ~size_t(3);
        size_t valueBytes = type == 1 ? valueLen * 2u : valueLen;
        // Text lengths count 16-bit units and binary ones bytes. Either is cut to the node's end,
        // so a visitor is not handed a neighbour's bytes.
        if (value + valueBytes > off + len) valueBytes = value < off + len ? off + len - value : 0;
        visit(key, value < b.size() ? &b[value] : nullptr, valueBytes);
        size_t child = (value + valueBytes + 3) & ~size_t(3);
        if (child < off + len) WalkVersionNode(b, child, off + len, visit);
        off = (off + len + 3) & ~size_t(3);
    }
}
}  // namespace

std::optional<std::string> VersionString(const std::vector<uint8_t>& info, const std::string& key)
{
    std::optional<std::string> found;
    auto visit = [&](const std::string& k, const uint8_t* v, size_t bytes) {
        // The first match in file order wins, so of several language tables the earliest one
        // answers.
        if (!found && k == key && v) found = Utf16ToAscii(v, bytes / 2);
    };
    WalkVersionNode(info, 0, info.size(), visit);
    return found;
}

std::optional<std::vector<uint16_t>> FileVersion(const std::vector<uint8_t>& info)
{
    std::optional<std::vector<uint16_t>> found;
    auto visit = [&](const std::string& k, const uint8_t* v, size_t bytes) {
        // The fixed file information is the root node's value, 52 bytes long. Each version word
        // packs two numbers: ms 0x00020001 gives 2 and 1.
        if (found || k != "VS_VERSION_INFO" || !v || bytes < 52) return;
        uint32_t sig, ms, ls;
        memcpy(&sig, v, 4);
        memcpy(&ms, v + 8, 4);
        memcpy(&ls, v + 12, 4);
        if (sig != 0xFEEF04BDu) return;
        found = std::vector<uint16_t>{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                                      static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)};
    };
    WalkVersionNode(info, 0, info.size(), visit);
    return found;
}

}  // namespace pe
