#pragma once
// A reader of PE image files, written for the tests of what the build produces: export and
// import tables, sections, resources. No Windows header: it runs in the native build too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe {

struct Section {
    std::string name;
    uint32_t virtualAddress = 0;  // RVA
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
    bool executable() const { return characteristics & 0x20000000u; }
    bool writable() const { return characteristics & 0x80000000u; }
    bool readable() const { return characteristics & 0x40000000u; }
};

struct Export {
    uint32_t ordinal = 0;
    std::string name;       // empty for an export by ordinal only
    uint32_t rva = 0;
    std::string forwarder;  // non-empty when the entry is a forwarder
};

// One imported function: by name or by ordinal.
struct Import {
    std::string dll;
    std::string name;  // empty for an import by ordinal
    uint32_t ordinal = 0;  // imports by ordinal only
    uint32_t slotRva = 0;  // its slot of the import address table, which calls go through
    bool byName() const { return !name.empty(); }
};

struct ResourceEntry {
    uint32_t type = 0;  // numeric types only
    uint32_t id = 0;    // numeric names only
    std::vector<uint8_t> data;
};

struct Image {
    std::vector<uint8_t> bytes;
    uint16_t machine = 0;
    uint16_t fileCharacteristics = 0;
    uint32_t timeDateStamp = 0;  // the file header's
    uint32_t sizeOfImage = 0;
    uint32_t imageBase = 0;
    uint32_t entryRva = 0;
    uint16_t dllCharacteristics = 0;
    uint32_t relocDirRva = 0, relocDirSize = 0;
    uint32_t tlsDirRva = 0, tlsDirSize = 0;
    std::vector<Section> sections;
    std::vector<Export> exports;
    std::string exportDllName;
    std::vector<std::string> importDlls;
    std::vector<Import> imports;  // in table order, each DLL's functions from its name table
    std::vector<ResourceEntry> resources;

    const Section* SectionAt(uint32_t rva) const;
    // File offset of an RVA, or nothing when no section's raw data holds it.
    std::optional<uint32_t> FileOffset(uint32_t rva) const;
};

// Parses the whole file; nothing (and a reason in `error`) when it is not a 32-bit PE image.
std::optional<Image> Parse(std::vector<uint8_t> bytes, std::string* error = nullptr);
std::optional<Image> Load(const std::string& path, std::string* error = nullptr);

// Helpers for resource contents.
std::string Utf16ToAscii(const uint8_t* p, size_t chars);
// The value of a string in a VS_VERSIONINFO block ("OriginalFilename" and so on).
std::optional<std::string> VersionString(const std::vector<uint8_t>& versionInfo, const std::string& key);
// The file version (major, minor, patch, build) of a VS_VERSIONINFO block.
std::optional<std::vector<uint16_t>> FileVersion(const std::vector<uint8_t>& versionInfo);

}  // namespace pe
