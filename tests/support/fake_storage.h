#pragma once
// A settings store in memory behind the StorageDriver interface, for tests
// and fuzz targets of models. It records what the models do to it: every
// added setting (in order), additions of an id already in use, reads,
// writes. Unlike the real store it never ends the process.

#include "lib/base/storage_driver.h"

#include <map>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace test {

class FakeStorage : public StorageDriver {
public:
    struct Added {
        uint32_t id;
        uint32_t len;
        std::string name;
    };

    explicit FakeStorage(int records = 170, bool virgin = true)
        : _records(records)
        , _virgin(virgin)
    {
    }

    int Write(uint32_t id, void* buf, uint32_t len) override
    {
        ++writes;
        return Store(id, buf, len) ? static_cast<int>(len) : -1;
    }
    int WriteDirect(uint32_t id, void* buf, uint32_t len) override
    {
        ++direct_writes;
        return Store(id, buf, len) ? static_cast<int>(len) : -1;
    }
    int Read(uint32_t id, void* buf, uint32_t len, bool) override
    {
        ++reads;
        auto it = values.find(id);
        if (it == values.end() || it->second.size() != len)
            return -1;
        memcpy(buf, it->second.data(), len);
        return static_cast<int>(len);
    }
    bool IsVirgin() override { return _virgin; }
    void SetNotVirgin() override { _virgin = false; }
    void ClearStoredData() override { values.clear(); }
    void LockForLoading() override { }
    void DebugDumpSaveData1() override { }
    bool AddSetting(uint32_t id, uint32_t Len, void* Data, char* Name) override
    {
        if (values.count(id))
            duplicates.push_back(id);
        added.push_back({ id, Len, Name ? Name : "" });
        values[id].assign(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data) + Len);
        return true;
    }
    int settings_count() const override { return _records; }

    // Puts a value in as if a file held it.
    void Put(uint32_t id, std::vector<uint8_t> bytes) { values[id] = std::move(bytes); }
    std::vector<uint8_t> Get(uint32_t id) const
    {
        auto it = values.find(id);
        return it == values.end() ? std::vector<uint8_t>() : it->second;
    }
    // Calls that reached the store's records.
    int touches() const { return reads + writes + direct_writes + static_cast<int>(added.size()); }

    std::map<uint32_t, std::vector<uint8_t>> values;
    std::vector<Added> added;
    std::vector<uint32_t> duplicates;
    int reads = 0;
    int writes = 0;
    int direct_writes = 0;

private:
    bool Store(uint32_t id, void* buf, uint32_t len)
    {
        auto it = values.find(id);
        if (it == values.end())
            return false;
        it->second.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
        return true;
    }

    int _records;
    bool _virgin;
};

} // namespace test
