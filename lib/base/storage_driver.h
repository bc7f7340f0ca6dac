#pragma once
// The settings store interface: small values (1 to 4 bytes) kept under
// numeric setting ids in a persistent store. The one implementation is
// Hx700StorageDriver (drivers/linux_hx700/hx700_storage_driver.h).
//
// Loading protocol of a model owner: LockForLoading(); the models call
// IsVirgin(), Read() and AddSetting() for each persisted property;
// SetNotVirgin() ends the loading and, on a first start, writes the file.
// Callers hold the program's global lock; the driver has no mutex of its own.

#include "lib/base/device.h"

#include <stdint.h>

class StorageDriver : public Driver {
public:
    const char* GetType() override { return "storage"; }

    // Changes an existing setting; returns len. Data stores keep the change
    // in memory until Hx700CheckData; system stores write at once.
    virtual int Write(uint32_t id, void* buf, uint32_t len) = 0;
    // Changes an existing setting and writes the file at once (unless virgin).
    virtual int WriteDirect(uint32_t id, void* buf, uint32_t len) = 0;
    // Copies the stored value (exactly len bytes, which must be its length)
    // into buf; returns the length, or -1 when the setting is not stored or
    // its length differs. Volatile has no effect.
    virtual int Read(uint32_t id, void* buf, uint32_t len, bool Volatile) = 0;
    // True while no usable file exists (first start).
    virtual bool IsVirgin() = 0;
    // Ends the loading phase: on a first start writes every added setting.
    virtual void SetNotVirgin() = 0;
    // Deletes the file and forgets the values, so that the next loading
    // writes every default again.
    virtual void ClearStoredData() = 0;
    // Takes the store's lock until SetNotVirgin, so that no other process
    // sees a half-created file.
    virtual void LockForLoading() = 0;
    virtual void DebugDumpSaveData1() = 0;
    // Creates a setting (first start, or a setting new to an existing file);
    // returns true. Name is for diagnostics only.
    virtual bool AddSetting(uint32_t id, uint32_t Len, void* Data, char* Name) = 0;
    // Number of records the store keeps: setting ids 0 .. settings_count() - 1.
    virtual int settings_count() const = 0;
};
