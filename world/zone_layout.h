#pragma once
// The host's zone trigger volumes, their zone locators and the tracker that lists them, as the
// map-mod scan and the zone trigger lead both read them.
#include <cstdint>

// The tracker behind its pointer: the count, then the volumes.
constexpr uint32_t kTriggerTrackerPointer = 0x6C8410;
constexpr uint32_t kTrackerCountOffset = 0x08;
constexpr uint32_t kTrackerRetailArray = 0x0C;
constexpr uint32_t kTrackerMostVolumes = 4096;

// A zone trigger volume: its method table, its locator and its oriented box.
constexpr uint32_t kZoneTriggerVtable = 0x606FFC;
constexpr uint32_t kVolumeLocator = 0x28;
constexpr uint32_t kVolumeCentre = 0x2C;  // 3 floats
constexpr uint32_t kVolumeAxes = 0x44;    // 3 x 3 floats
constexpr uint32_t kVolumeHalf = 0x68;    // 3 floats
constexpr uint32_t kVolumeBoxBytes = kVolumeHalf + 12 - kVolumeCentre;

// A zone locator: its method table, its load list (offsets into its text, and their count), the
// word at + 0xB8 and its name text.
constexpr uint32_t kZoneLocatorVtable = 0x606DDC;
constexpr uint32_t kLocatorLoadOffsets = 0x88, kLocatorLoadCount = 0x8C, kLocatorB8 = 0xB8, kLocatorText = 0xBC;
// Its four UseArray lists of offsets into the text (pointer, count, capacity; the fourth has no
// capacity of its own), and the single offset at + 0xB4. The load list is the first.
constexpr uint32_t kLocatorLoadCapacity = 0x90;
constexpr uint32_t kLocatorDumpOffsets = 0x94, kLocatorDumpCount = 0x98, kLocatorDumpCapacity = 0x9C;
constexpr uint32_t kLocatorListA0 = 0xA0, kLocatorListA0Count = 0xA4;
constexpr uint32_t kLocatorListAC = 0xAC, kLocatorListACCount = 0xB0;
constexpr uint32_t kLocatorSingleOffset = 0xB4;
// The retail tracker's volume count.
constexpr uint32_t kTrackerRetailVolumes = 500;
