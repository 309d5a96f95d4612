#pragma once
// The camera diagnostic scan's survey, Windows-free: the camera manager, its first controller,
// the active camera with its tPointCamera and the followed Vehicle, walked for pointers to
// objects of known host classes and for plausible 4x4 transforms. The lines carry no tag.
#include <cstdint>
#include <string>
#include <vector>

#include "diag/host_reader.h"

constexpr uintptr_t kDiagScanManager = 0x6C906C;  // the SuperCamManager's pointer
constexpr uint32_t kDiagScanControllerBytes = 500;
constexpr uint32_t kDiagScanCameraBytes = 1024;
constexpr uint32_t kDiagScanVehicleBytes = 4096;
constexpr uint32_t kDiagScanMatrixMaxBytes = 6144;
constexpr int kDiagScanMatrices = 8;

// The name logged for a known host method table; null for any other.
const char* DiagScanClassName(uint32_t vtable);
// A transform: floats 3, 7, 11 within 0.001 of 0, float 15 within 0.001 of 1, rows 0-2 of
// squared length 0.98..1.02, no position component above 1,000,000 in magnitude.
bool IsDiagScanMatrix(const float m[16]);

void ScanForObjectPointers(const char* label, uint32_t base, uint32_t size, const HostReader& r,
                           std::vector<std::string>& lines);
void ScanForMatrices(const char* label, uint32_t base, uint32_t size, const HostReader& r, std::vector<std::string>& lines);
// The whole survey, from the begin line to the end line (none when there is no manager).
void DiagScanLines(const HostReader& r, std::vector<std::string>& lines);
