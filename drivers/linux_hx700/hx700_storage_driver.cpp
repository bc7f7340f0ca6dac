/*
 * Keeps a table of settings records in memory and mirrors it to one file that other processes may
 * also write. Reads are answered from memory after the file's stamp has been compared with the one
 * last seen. Changes go into the table, are flagged per record, and reach the disk at once or at a
 * later CheckDataValid. Loading merges the file into the table around those flags, and a write
 * first loads any version it has not seen, so other processes' records survive it. While no file
 * has been found the store is virgin, and added defaults gather in memory until SetNotVirgin or a
 * pending write puts them on disk.
 */
#include "drivers/linux_hx700/hx700_storage_driver.h"

#include "os/except.h"
#include "os/log.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using settings_file::kMaxDataLen;
using settings_file::kMaxRecords;
using settings_file::kRecordSize;
using settings_file::Record;

namespace {

constexpr int kExceptionSettings = 6;

// count bounds the valid ids (0 to count - 1) and also sets how many records WriteBuffer puts in
// the file. direct makes Write go to disk at once instead of leaving the change pending.
struct StoreInfo {
    const char* file;
    const char* lock;
    int count;
    bool direct;
};

// The system stores' lock files are not named after their data files.
const StoreInfo kServerData { "/ufs/staticData.server.data", "/tmp/staticData.server.lock", 170, false };
const StoreInfo kClientData { "/ufs/staticData.client.data", "/tmp/staticData.client.lock", 72, false };
const StoreInfo kServerSystem { "/nv_settings/staticData.server.system", "/tmp/staticlock.server.lock", 8,
    true };
const StoreInfo kClientSystem { "/nv_settings/staticData.client.system", "/tmp/staticlock.client.lock", 8,
    true };

// "/ufs/a" gives "/ufs", "/a" gives "/" and a bare "a" gives ".", so the result can be opened as a
// folder in each case.
std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates the folders leading to path where they are missing (a host root
// starts empty; on the unit they exist).
void make_parent_dirs(const std::string& path)
{
    std::string dir = parent_of(path);
    struct stat st { };
    if (stat(dir.c_str(), &st) == 0)
        return;
    // Starting at 1 skips the leading slash. For "/r/ufs" this makes "/r" and then "/r/ufs". The
    // results are ignored because a folder that exists fails harmlessly, and a real failure shows
    // when a file is opened there.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/')
            mkdir(dir.substr(0, pos).c_str(), 0755);
    }
}

bool write_all(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than it was given, so the loop goes on from the first byte
        // not yet written.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A rename is sure to survive a power loss only once the folder holding the name has been synced
// as well.
bool fsync_dir(const std::string& dir)
{
    os::unique_fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && fsync(fd.get()) == 0;
}

} // namespace

Hx700StorageDriver::FileStamp Hx700StorageDriver::FileStamp::Of(const struct stat& st)
{
    FileStamp stamp;
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = st.st_mtim;
    stamp.ctime = st.st_ctim;
    return stamp;
}

bool Hx700StorageDriver::FileStamp::operator==(const FileStamp& o) const
{
    if (exists != o.exists)
        return false;
    // Two missing files count as equal whatever the other fields hold, so a store without a file
    // is not reloaded over and over.
    if (!exists)
        return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
        && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec
        && ctime.tv_nsec == o.ctime.tv_nsec;
}

Hx700StorageDriver::Hx700StorageDriver(bool Server)
{
    Setup(Server, false);
}

Hx700StorageDriver::Hx700StorageDriver(bool Server, bool SystemSettings)
{
    Setup(Server, SystemSettings);
}

// Shared by both constructors. The paths must be set before the lock file is opened, and the lock
// file must be open before LockGuard is used.
void Hx700StorageDriver::Setup(bool Server, bool SystemSettings)
{
    const StoreInfo& info
        = SystemSettings ? (Server ? kServerSystem : kClientSystem) : (Server ? kServerData : kClientData);
    _Server = Server;
    _Virgin = true;
    _DirectWrite = info.direct;
    _writeToFile = false;
    _settingsCount = info.count;
    memset(_settings, 0, sizeof _settings);
    _filename = os::fixed_path(info.file);
    _tempname = _filename + ".tmp";
    _badname = _filename + ".bad";
    _lockname = os::fixed_path(info.lock);
    _last_modified = 0;
    _LockCount = 0;
    _LoadingLocks = 0;
    _file_writes = 0;

    make_parent_dirs(_lockname);
    make_parent_dirs(_filename);
    // The descriptor stays open for the life of the object because the flock belongs to it.
    // O_CLOEXEC keeps it out of programs started from here, where an inherited copy could hold the
    // lock on after this process has gone.
    _LoadLockingFile.reset(open(_lockname.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!_LoadLockingFile.valid()) {
        os::log("Server:: Error opening lock file:%s errno = %s", _lockname.c_str(), strerror(errno));
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }

    LockGuard lock(*this);
    // A temporary file left by a writer that died; only a writer holding the
    // lock creates one, so under the lock it is always stale.
    unlink(_tempname.c_str());
    // Without a file to open, the store stays virgin with a zeroed table.
    if (ReadBuffer())
        _Virgin = false;
}

// Closing the lock file (the member's destructor) also ends a lock still held.
Hx700StorageDriver::~Hx700StorageDriver() = default;

// Declared noreturn, and the callers count on it: after a failed check in CheckIdAndLen nothing
// else stops a bad id from indexing _settings.
void Hx700StorageDriver::Fatal(const char* func, unsigned int line)
{
    global_except_handler(kExceptionSettings, func, line);
}

// Counted because one LOCK_UN would drop the flock whatever the nesting. When SetNotVirgin calls
// WriteBuffer and that calls ReadBuffer, the count goes 1, 2, 3, and flock is called at the first
// level alone.
void Hx700StorageDriver::Lock()
{
    if (_LockCount == 0) {
        while (flock(_LoadLockingFile.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                os::log("Server:: Error locking file:%s errno = %s", _lockname.c_str(), strerror(errno));
                Fatal(__PRETTY_FUNCTION__, __LINE__);
            }
        }
    }
    ++_LockCount;
}

void Hx700StorageDriver::Unlock()
{
    // The count must not go below zero: from -1 the next Lock would skip flock and work on the
    // file unprotected.
    if (_LockCount <= 0) {
        os::log("Error:: Unlocking too many times (%s)", _filename.c_str());
        return;
    }
    if (--_LockCount == 0)
        flock(_LoadLockingFile.get(), LOCK_UN);
}

Hx700StorageDriver::FileStamp Hx700StorageDriver::StampOfPath() const
{
    struct stat st { };
    if (stat(_filename.c_str(), &st) != 0)
        return FileStamp();
    return FileStamp::Of(st);
}

// Decides record by record. One changed here stays; one added here stays if the file has no used
// record for that id; otherwise the file's record is taken, even an unused one. With 5 changed and
// 6 added here, and both used in the file, 5 keeps this process's value and 6 takes the file's.
void Hx700StorageDriver::Merge(const Record* fresh)
{
    for (uint32_t i = 0; i < kMaxRecords; ++i) {
        if (_changed[i])
            continue;
        if (_added[i] && !settings_file::is_used(fresh[i], i))
            continue;
        _settings[i] = fresh[i];
        // The value now comes from the file, so it loses the protection of a default added here
        // and follows the file at the next merge.
        _added[i] = false;
    }
}

// Returns false only when the file cannot be opened, leaving the table as it was. Later faults end
// in Fatal, so true means that the whole file was read and merged.
bool Hx700StorageDriver::ReadBuffer()
{
    LockGuard lock(*this);
    // Not blocking: a FIFO at the path would hang the open until a writer came.
    os::unique_fd fd(open(_filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        _stamp = FileStamp();
        return false;
    }
    // Taken from the open descriptor, not the path, so that size and stamp belong to the very file
    // being read. It also precedes the reading: a file altered in place meanwhile gets other times
    // and is read again later.
    struct stat st { };
    if (fstat(fd.get(), &st) != 0) {
        os::log("Server:: Error reading file:%s errno = %s", _filename.c_str(), strerror(errno));
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    if (!S_ISREG(st.st_mode)) {
        os::log("Server:: Error reading file:%s is not a regular file", _filename.c_str());
        fd.reset();
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    const uint64_t count = settings_file::record_count(static_cast<uint64_t>(st.st_size));
    if (!settings_file::count_valid(count)) {
        os::log("Server:: Error reading file:%s invalid setting count:%llu", _filename.c_str(),
            static_cast<unsigned long long>(count));
        fd.reset();
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    std::vector<uint8_t> image(static_cast<size_t>(count) * kRecordSize);
    size_t got = 0;
    while (got < image.size()) {
        // A short read goes on at offset got. Zero bytes before the image is full means that the
        // file shrank after fstat, which is handled as an error below.
        ssize_t n = pread(fd.get(), image.data() + got, image.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Never decide from a part of the file: a virgin start would
            // write defaults over the settings.
            os::log("Server:: Error reading file:%s errno = %s", _filename.c_str(),
                n < 0 ? strerror(errno) : "EOF");
            Fatal(__PRETTY_FUNCTION__, __LINE__);
        }
        got += static_cast<size_t>(n);
    }
    fd.reset();

    Record fresh[kMaxRecords];
    settings_file::decode_image(image.data(), image.size(), fresh, kMaxRecords);
    Merge(fresh);
    _stamp = FileStamp::Of(st);
    _last_modified = st.st_mtim.tv_sec;
    return true;
}

// Rewrites the whole table, not just the changed records. If the file has vanished, the reload
// finds nothing to merge and the write creates it again from memory.
void Hx700StorageDriver::WriteBuffer()
{
    LockGuard lock(*this);
    // Another process may have written since this one last looked: take its
    // records first, so that only this process's own changes replace them.
    if (StampOfPath() != _stamp)
        ReadBuffer();

    std::vector<uint8_t> image(static_cast<size_t>(_settingsCount) * kRecordSize);
    // Records nobody can read (unused, or corrupt in a file found here) go
    // out as zeros, and a value's unused bytes as zeros.
    for (int i = 0; i < _settingsCount; ++i) {
        uint32_t index = static_cast<uint32_t>(i);
        settings_file::encode_record(settings_file::as_written(_settings[i], index),
            image.data() + static_cast<size_t>(i) * kRecordSize);
    }

    // The new contents go to a temporary file in the same folder, reach the
    // disk, and then replace the file in one rename: a crash at any instant
    // leaves the old or the new file, complete.
    os::unique_fd fd(open(_tempname.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = fd.valid();
    // Each step runs only if the ones before it succeeded, so the rename can never put an
    // incomplete temporary file in place.
    ok = ok && write_all(fd.get(), image.data(), image.size());
    ok = ok && fsync(fd.get()) == 0;
    // The close is checked too, since some file systems report a failed write only then. It must
    // come before the rename.
    if (fd.reset() != 0)
        ok = false;
    ok = ok && rename(_tempname.c_str(), _filename.c_str()) == 0;
    if (!ok) {
        os::log("Server:: Error writing file:%s errno = %s", _filename.c_str(), strerror(errno));
        unlink(_tempname.c_str());
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    // Logged but not fatal: the rename has been done and readers see the new contents; only their
    // surviving a power loss is in doubt.
    if (!fsync_dir(parent_of(_filename)))
        os::log("Server:: Error syncing folder of:%s errno = %s", _filename.c_str(), strerror(errno));

    ++_file_writes;
    // Taken while the lock is still held, so this process's own rewrite is not mistaken for
    // another's at the next comparison.
    _stamp = StampOfPath();
    _last_modified = _stamp.mtime.tv_sec;
    // The changes are in the file now. Flags left set would shield these records from newer values
    // that other processes write.
    _changed.reset();
    _added.reset();
    _writeToFile = false;
}

void Hx700StorageDriver::WriteNow()
{
    WriteBuffer();
}

// Comparing stamps costs one stat and no lock; ReadBuffer takes the lock when a reload is needed.
// A virgin store is skipped because IsVirgin and LockForLoading do its looking for a file.
void Hx700StorageDriver::Refresh()
{
    if (_Virgin)
        return;
    if (StampOfPath() != _stamp)
        ReadBuffer();
}

// Removes the file alone; the table and its flags stay. The stamp is set to "missing" so that the
// removal does not look like another process's change.
void Hx700StorageDriver::RemoveFile()
{
    LockGuard lock(*this);
    unlink(_filename.c_str());
    _stamp = FileStamp();
}

void Hx700StorageDriver::RemoveFaultyFile()
{
    LockGuard lock(*this);
    // The rename keeps the bytes and deletes the file in one step; a huge
    // (sparse) file is not copied.
    if (rename(_filename.c_str(), _badname.c_str()) == 0)
        os::log("Server:: Kept the faulty file %s as %s", _filename.c_str(), _badname.c_str());
    else if (errno != ENOENT)
        os::log("Server:: Error keeping %s as %s errno = %s", _filename.c_str(), _badname.c_str(),
            strerror(errno));
    // After a successful rename there is nothing left to unlink. This call matters when the rename
    // failed, and it resets the stamp either way.
    RemoveFile();
}

// Unlike RemoveFile, this also forgets the table and the pending write; a flag left set would make
// CheckDataValid write the emptied table out as a file.
void Hx700StorageDriver::ClearStoredData()
{
    LockGuard lock(*this);
    RemoveFile();
    memset(_settings, 0, sizeof _settings);
    _changed.reset();
    _added.reset();
    _writeToFile = false;
    _Virgin = true;
}

// In the client data store id 71 passes and 72 is fatal. A length of exactly kMaxDataLen passes,
// and so does 0, which the callers refuse themselves without ending the program.
void Hx700StorageDriver::CheckIdAndLen(uint32_t id, uint32_t len)
{
    if (id >= static_cast<uint32_t>(_settingsCount)) {
        os::log("Server:: Error id:%u >= %d", id, _settingsCount);
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    if (len > kMaxDataLen) {
        os::log("Server:: Error len:%u > %u", len, kMaxDataLen);
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
}

// Checks nothing: callers must have checked id and len. Clearing the data first keeps the tail of
// a longer old value from remaining behind a shorter new one.
void Hx700StorageDriver::Store(uint32_t id, const void* buf, uint32_t len)
{
    Record& r = _settings[id];
    r.id = id;
    r.data_len = len;
    memset(r.data, 0, sizeof r.data);
    memcpy(r.data, buf, len);
    _changed[id] = true;
}

int Hx700StorageDriver::Read(uint32_t id, void* buf, uint32_t len, bool /*Volatile*/)
{
    CheckIdAndLen(id, len);
    if (len == 0) {
        os::log("Server:: Error:%s reading id:%u with len 0", _filename.c_str(), id);
        return -1;
    }
    Refresh();
    const Record& r = _settings[id];
    if (!settings_file::is_used(r, id)) {
        os::log("Server:: Error:%s reading from unitialised id:%u : _settings.id:%u", _filename.c_str(), id,
            r.id);
        return -1;
    }
    // The length must match exactly: a 4-byte record cannot be read as 2 bytes. On a mismatch the
    // file is set aside, but the table stays, so the next write creates the file again.
    if (len != r.data_len) {
        os::log("Server:: Error reading bad len:%u != data_len:%u", len, r.data_len);
        RemoveFaultyFile();
        return -1;
    }
    memcpy(buf, r.data, len);
    return static_cast<int>(len);
}

// Returns false only for len 0; a bad id or an unknown record ends in Fatal. The new length may
// differ from the stored one, and later reads must then use the new length.
bool Hx700StorageDriver::Change(uint32_t id, const void* buf, uint32_t len)
{
    CheckIdAndLen(id, len);
    if (len == 0) {
        os::log("Server:: Error:%s writing id:%u with len 0", _filename.c_str(), id);
        return false;
    }
    // A record this process holds needs no look at the file: whatever another
    // process wrote meanwhile is merged when this one writes the file, and
    // its own change wins there. Only a record unknown here may have been
    // added by another process since the last reload.
    if (!settings_file::is_used(_settings[id], id))
        Refresh();
    if (!settings_file::is_used(_settings[id], id)) {
        os::log("Server:: Error:%s writing to unitialised id:%u", _filename.c_str(), id);
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    Store(id, buf, len);
    return true;
}

int Hx700StorageDriver::WriteDirect(uint32_t id, void* buf, uint32_t len)
{
    if (!Change(id, buf, len))
        return -1;
    // Writing now would create a file while the defaults may still be incomplete, and another
    // process would take it for a finished store. The change stays pending instead.
    if (_Virgin)
        _writeToFile = true;
    else
        WriteNow();
    return static_cast<int>(len);
}

int Hx700StorageDriver::Write(uint32_t id, void* buf, uint32_t len)
{
    if (_DirectWrite)
        return WriteDirect(id, buf, len);
    if (!Change(id, buf, len))
        return -1;
    // Writes between two calls of CheckDataValid share one rewrite of the file.
    _writeToFile = true;
    return static_cast<int>(len);
}

// The "already used" check looks at memory alone. If another process has stored the same id
// meanwhile, the merge inside WriteBuffer replaces this default with the stored value.
bool Hx700StorageDriver::AddSetting(uint32_t id, uint32_t Len, void* Data, char* Name)
{
    if (id >= static_cast<uint32_t>(_settingsCount)) {
        os::log("Server:: Error:%s id:%u >= %d", _filename.c_str(), id, _settingsCount);
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    if (Len > kMaxDataLen) {
        os::log("Server:: Error:%s len:%u > %u", _filename.c_str(), Len, kMaxDataLen);
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    if (Len == 0) {
        os::log("Server:: Error:%s adding id:%u (%s) with len 0", _filename.c_str(), id, Name ? Name : "");
        return false;
    }
    if (settings_file::is_used(_settings[id], id)) {
        os::log("Server:: Error:%s setting already used:%u", _filename.c_str(), id);
        RemoveFaultyFile();
        Fatal(__PRETTY_FUNCTION__, __LINE__);
    }
    Store(id, Data, Len);
    // Store has just marked the record as changed. It is turned into an added one here, after the
    // call, because a default must give way to a value in the file.
    _changed[id] = false;
    _added[id] = true;
    if (!_Virgin)
        WriteNow();
    return true;
}

void Hx700StorageDriver::CheckDataValid()
{
    if (!_writeToFile)
        return;
    WriteNow();
    _writeToFile = false;
}

// Looks at the disk again while virgin, as another process may have created the file since. Once
// false, the answer stays false until ClearStoredData.
bool Hx700StorageDriver::IsVirgin()
{
    if (_Virgin && ReadBuffer())
        _Virgin = false;
    return _Virgin;
}

// Keeps the file lock after returning, until SetNotVirgin. A second process starting on an empty
// store waits here, then finds the finished file in ReadBuffer and is not virgin, so the defaults
// are not created twice.
void Hx700StorageDriver::LockForLoading()
{
    Lock();
    ++_LoadingLocks;
    if (_Virgin && ReadBuffer())
        _Virgin = false;
}

// After LockForLoading the count is 1, the guard makes it 2 and its end brings it back to 1; the
// Unlock below then reaches 0 and frees the file. Without a loading, the guard's end already frees
// it.
void Hx700StorageDriver::SetNotVirgin()
{
    {
        LockGuard lock(*this);
        if (_Virgin) {
            os::log("Server:: Set %s not virgin", _filename.c_str());
            WriteBuffer();
        }
        _Virgin = false;
    }
    // Only the lock taken by LockForLoading is released here; callers that
    // end a loading they never started release nothing.
    if (_LoadingLocks > 0) {
        --_LoadingLocks;
        Unlock();
    }
}

StorageDriver* CreateHx700StorageDriver(bool Server)
{
    return new Hx700StorageDriver(Server, false);
}

StorageDriver* CreateHx700SystemStorageDriver(bool Server)
{
    return new Hx700StorageDriver(Server, true);
}

void Hx700CheckData(StorageDriver* driver)
{
    // Gives null for another kind of driver, and for a null pointer, and then nothing is done.
    Hx700StorageDriver* store = dynamic_cast<Hx700StorageDriver*>(driver);
    if (store)
        store->CheckDataValid();
}
