#pragma once
// What the iPod browse model needs from the iPod controller: the database
// commands of the extended lingo on the current iPod (the controller's first
// one). Commands that change the iPod's selection are dropped by the
// controller unless that iPod is ready; the waits release the global lock
// while they wait and take one answer at a time.

#include <stddef.h>
#include <stdint.h>

class IpodBrowser {
public:
    virtual ~IpodBrowser() = default;
    // The current iPod's identity, null when none is attached.
    virtual const void* CurrentIpod() = 0;
    virtual bool SupportsOptions(uint8_t lingo, uint32_t low_mask, uint32_t high_mask) = 0;
    // False when the iPod did not answer within timeout_ms (or there is none).
    virtual bool GetRecordCount(uint32_t category, uint32_t timeout_ms, uint32_t* count) = 0;
    // The record's name, terminated, cut to size.
    virtual bool GetRecordText(uint32_t index, uint32_t category, uint32_t timeout_ms, char* text, size_t size) = 0;
    virtual void SelectRecord(uint32_t category, uint32_t index) = 0;
    virtual void PlaySelection(uint32_t index) = 0;
    virtual void ResetSelection() = 0;
    virtual void ResetHierarchy(uint8_t hierarchy) = 0;
};
