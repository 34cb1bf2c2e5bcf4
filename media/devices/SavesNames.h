#pragma once
#include <string>

// Where a device's named value lives in its record. A name the settings file carries as it
// is (ASCII letters, digits and '_') is a value of "Saves", as it always was; any other name
// is a value of "Saves/Encoded" named "x" and the name's bytes in hexadecimal, so that every
// name round-trips.
struct CSavesKey {
    std::string m_strPath;
    std::string m_strName;
};

// Limits of one device's named values.
const size_t nMaxSavesPerDevice = 256;
const size_t nMaxSavesNameBytes = 255;
const size_t nMaxSavesValueBytes = 64 * 1024;

// recordKey is the device's record path ("Devices/DeviceN").
CSavesKey SavesKeyFor(const std::string& recordKey, const std::string& name);
// How many named values the record holds, in both namespaces.
size_t CountSaves(const std::string& recordKey);
