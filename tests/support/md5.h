#pragma once
// MD5 (RFC 1321) written out for the tests: the oracle the host report's digest, which the DLL
// takes from the system's provider, is compared with. Checked against the RFC's own vectors.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testmd5 {

// The digest of the bytes as 32 lower-case hexadecimal characters.
std::string Hex(const void* data, size_t size);
inline std::string Hex(const std::string& bytes)
{
    return Hex(bytes.data(), bytes.size());
}

}  // namespace testmd5
