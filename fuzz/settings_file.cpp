// A settings store file of any content, loaded by the store driver: it must
// never crash, never change the file while loading and reading it, and a
// setting added afterwards must leave every other record as it was.
// (A file of no whole record or of more than 170 ends the process on
// purpose; only the pure decoder sees those.)
#include "drivers/linux_hx700/settings_file.h"

#include "drivers/linux_hx700/hx700_storage_driver.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using settings_file::kMaxRecords;
using settings_file::kRecordSize;
using settings_file::Record;

std::string g_root;
std::string g_file;

void remove_root()
{
    for (const char* f :
        { "/ufs/staticData.server.data", "/ufs/staticData.server.data.tmp", "/tmp/staticData.server.lock" })
        unlink((g_root + f).c_str());
    rmdir((g_root + "/ufs").c_str());
    rmdir((g_root + "/tmp").c_str());
    rmdir(g_root.c_str());
}

void setup_root()
{
    if (!g_file.empty())
        return;
    char dir[] = "/tmp/hx700-fuzz-settings-XXXXXX";
    if (!mkdtemp(dir))
        abort();
    setenv("HX700_ROOT", dir, 1);
    g_root = dir;
    g_file = g_root + "/ufs/staticData.server.data";
    atexit(remove_root);
    mkdir((std::string(dir) + "/ufs").c_str(), 0755);
    mkdir((std::string(dir) + "/tmp").c_str(), 0755);
}

std::string read_file(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Record records[kMaxRecords];
    uint64_t count = settings_file::decode_image(data, size, records, kMaxRecords);
    settings_file::dump_image(data, size);
    if (!settings_file::count_valid(count))
        return 0;

    setup_root();
    write_file(g_file, data, size);
    std::string before = read_file(g_file);
    {
        Hx700StorageDriver store(true, false);
        if (store.IsVirgin())
            abort();
        uint32_t free_id = kMaxRecords;
        for (uint32_t id = 0; id < kMaxRecords; ++id) {
            const Record& r = records[id];
            if (!settings_file::is_used(r, id)) {
                if (free_id == kMaxRecords)
                    free_id = id;
                continue;
            }
            uint8_t buf[4] = {};
            if (store.Read(id, buf, r.data_len, false) != static_cast<int>(r.data_len))
                abort();
            if (memcmp(buf, r.data, r.data_len) != 0)
                abort();
        }
        if (free_id < kMaxRecords) {
            uint8_t buf[4] = {};
            if (store.Read(free_id, buf, 1, false) != -1)
                abort();
        }
        if (read_file(g_file) != before)
            abort();
        if (free_id == kMaxRecords)
            return 0;

        uint8_t value[4] = { 0xDE, 0xAD, 0xBE, 0xEF };
        char name[] = "fuzz";
        if (!store.AddSetting(free_id, 4, value, name))
            abort();
        std::string after = read_file(g_file);
        if (after.size() != kMaxRecords * kRecordSize)
            abort();
        // Every other record is kept as far as it can be read: unreadable
        // ones come back as zeros, values without bytes past their length.
        for (uint32_t id = 0; id < kMaxRecords; ++id) {
            uint8_t was[kRecordSize];
            settings_file::encode_record(settings_file::as_written(records[id], id), was);
            std::string now = after.substr(id * kRecordSize, kRecordSize);
            if (id != free_id && now != std::string(reinterpret_cast<const char*>(was), kRecordSize))
                abort();
        }
    }
    return 0;
}
