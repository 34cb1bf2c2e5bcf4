#pragma once

// Status codes the media library returns (the message layer holds their texts).
namespace MediaStatus {
enum Code : int {
    eOK = 0,
    eSettingsNotSaved = 1002,
    eDevicePending = 2005
};
} // namespace MediaStatus
