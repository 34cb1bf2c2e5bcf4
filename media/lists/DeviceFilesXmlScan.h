#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The attributes of one XML element, in document order, values decoded.
using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

// The value of the first attribute of that name, or fallback.
std::string AttributeOr(const XmlAttributes& attributes, const char* name, const std::string& fallback);

using DeviceFileVisit = std::function<void(const std::string& mac, const XmlAttributes& attributes)>;

// Reads a per-device files document written exactly as CDeviceFilesXmlText writes it, calling
// onFile for every File element. False, with onFile never called, when the text strays from
// that form in any way (whitespace, comments, other entities, other elements, ...): such a
// text is for a full XML reader.
bool ScanDeviceFilesXml(const std::string& text, const DeviceFileVisit& onFile);
