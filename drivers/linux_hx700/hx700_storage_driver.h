#pragma once
// The settings stores of the unit. Four stores exist, chosen by the
// constructor arguments:
//
//   data   server  "/ufs/staticData.server.data"            170 records  deferred writes
//   data   client  "/ufs/staticData.client.data"             72 records  deferred writes
//   system server  "/nv_settings/staticData.server.system"    8 records  direct writes
//   system client  "/nv_settings/staticData.client.system"    8 records  direct writes
//
// Several processes share a store (all clients share the client files): every
// file access happens under an advisory lock (flock) on the store's lock file
// under "/tmp", and each process reloads its copy when another one has
// written the file. A file is always replaced whole (temporary file, fsync,
// rename, fsync of the folder), so a crash or power loss at any instant
// leaves either the old or the new contents.
//
// Not thread-safe: callers hold the program's global lock.

#include "drivers/linux_hx700/settings_file.h"
#include "lib/base/storage_driver.h"
#include "os/unique_fd.h"

#include <bitset>
#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

class Hx700StorageDriver : public StorageDriver {
public:
    // A data store of the given side.
    explicit Hx700StorageDriver(bool Server);
    // A system store when SystemSettings is true, else a data store.
    Hx700StorageDriver(bool Server, bool SystemSettings);
    ~Hx700StorageDriver() override;

    int Write(uint32_t id, void* buf, uint32_t len) override;
    int WriteDirect(uint32_t id, void* buf, uint32_t len) override;
    int Read(uint32_t id, void* buf, uint32_t len, bool Volatile) override;
    bool IsVirgin() override;
    void SetNotVirgin() override;
    void ClearStoredData() override;
    void LockForLoading() override;
    void DebugDumpSaveData1() override { }
    bool AddSetting(uint32_t id, uint32_t Len, void* Data, char* Name) override;
    void Build(char* /*args*/, char** /*argv*/) override { }

    // Writes pending changes (data stores): see Hx700CheckData.
    void CheckDataValid();

    // The settings file and lock file actually used (under HX700_ROOT).
    const char* file_name() const { return _filename.c_str(); }
    const char* lock_file_name() const { return _lockname.c_str(); }
    int settings_count() const override { return _settingsCount; }
    bool has_pending_writes() const { return _writeToFile; }
    // Times this object has rewritten its file.
    unsigned long file_writes() const { return _file_writes; }

private:
    // What identifies one version of the file: a rewrite always makes a new
    // inode, and size and nanosecond times catch anything else.
    struct FileStamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtime { };
        struct timespec ctime { };
        // The stamp of a file that exists, from its stat data.
        static FileStamp Of(const struct stat& st);
        bool operator==(const FileStamp& o) const;
        bool operator!=(const FileStamp& o) const { return !(*this == o); }
    };

    // Holds the store's file lock for a scope (the lock counts levels).
    class LockGuard {
    public:
        explicit LockGuard(Hx700StorageDriver& store)
            : _store(store)
        {
            _store.Lock();
        }
        ~LockGuard() { _store.Unlock(); }
        LockGuard(const LockGuard&) = delete;
        LockGuard& operator=(const LockGuard&) = delete;

    private:
        Hx700StorageDriver& _store;
    };

    void Setup(bool Server, bool SystemSettings);
    void Lock();
    void Unlock();
    bool ReadBuffer();
    void Merge(const settings_file::Record* fresh);
    void WriteBuffer();
    void Refresh();
    void RemoveFile();
    // Deletes the file for a fault in it or in a request: its bytes are kept
    // first as "<file>.bad" (replacing an older one), for support.
    void RemoveFaultyFile();
    FileStamp StampOfPath() const;
    void CheckIdAndLen(uint32_t id, uint32_t len);
    void Store(uint32_t id, const void* buf, uint32_t len);
    // The checks and the refresh of Write and WriteDirect, then Store.
    bool Change(uint32_t id, const void* buf, uint32_t len);
    void WriteNow();
    [[noreturn]] void Fatal(const char* func, unsigned int line);

    bool _Server;
    os::unique_fd _LoadLockingFile;
    bool _Virgin;
    bool _DirectWrite;
    bool _writeToFile;
    int _settingsCount;
    settings_file::Record _settings[settings_file::kMaxRecords];
    // Records this process changed since its last write of the file; they
    // win over whatever another process wrote meanwhile.
    std::bitset<settings_file::kMaxRecords> _changed;
    // Records this process added (defaults) since its last write; another
    // process's stored value for the same id wins over them.
    std::bitset<settings_file::kMaxRecords> _added;
    std::string _filename;
    std::string _tempname;
    std::string _badname;
    std::string _lockname;
    time_t _last_modified;
    FileStamp _stamp;
    int _LockCount;
    // Levels of the lock taken by LockForLoading and not yet released.
    int _LoadingLocks;
    unsigned long _file_writes;
};

// A data store of the given side.
StorageDriver* CreateHx700StorageDriver(bool Server);
// A system store of the given side.
StorageDriver* CreateHx700SystemStorageDriver(bool Server);

// Writes the driver's pending changes to its file, if it has any; called
// periodically by the owner of a data store.
void Hx700CheckData(StorageDriver* driver);
