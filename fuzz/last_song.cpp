// Arbitrary contents of "/ufs/LastUsbSong.txt" through the last-song walk of
// the master media controller, over a small tree of real folders. Whatever
// the file holds, the walk plays a file of the tree or nothing, and gives
// back every element it took from the model.
#include "lib/base/controller.h"
#include "project/server/linux_file_struct_element.h"
#include "project/server/linux_removable_media_model.h"
#include "project/server/master_media_controller.h"
#include "tests/support/fake_app_model.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records the path of each play.
class Recorder : public MediaController {
public:
    bool Resume() override { return true; }
    bool PlayFromStart() override { return true; }
    bool Play(const media_play_args* a) override
    {
        last = a->path;
        return true;
    }
    void Pause() override { }
    void Stop() override { }
    bool IsPlaying() override { return false; }
    bool IsPaused() override { return false; }
    bool IsStopped() override { return true; }
    bool IsSeeking() override { return false; }
    bool IsFastForward() override { return false; }
    bool FastForward() override { return false; }
    bool Rewind() override { return false; }
    bool EndSeek() override { return false; }
    bool IsSupported(const char* ext) override { return strcasecmp(ext, "mp3") == 0; }
    bool IsActive() override { return true; }
    bool Activate() override { return true; }
    bool Deactivate() override { return true; }
    bool GetPosition(int* ms) override { return *ms = 0, true; }
    bool GetResumeFrame(int* f) override { return *f = 0, true; }
    bool GetRemaining(int* ms) override { return *ms = 0, true; }
    bool GetLength(int* ms) override { return *ms = 0, true; }
    std::string last;
};

void NoSleep(unsigned int) { }

std::string g_root;

int remove_one(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// The scratch root goes with the process.
void remove_root()
{
    nftw(g_root.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

void put(const std::string& relative)
{
    std::string path = g_root + "/" + relative;
    for (size_t i = g_root.size() + 1; i < path.size(); ++i)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    if (path.back() == '/')
        return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        close(fd);
}

void set_up()
{
    char dir[] = "/tmp/hx700-fuzz-last-song-XXXXXX";
    if (!mkdtemp(dir))
        abort();
    g_root = dir;
    setenv("HX700_ROOT", dir, 1);
    atexit(remove_root);
    for (const char* f : {"ufs/", "media/sda1/Music/a.mp3", "media/sda1/Music/b.mp3", "media/sda1/x/y/deep.mp3",
             "media/sda1/top.txt", "media/sdb1/one.mp3"})
        put(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    std::string file = g_root + "/ufs/LastUsbSong.txt";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    close(fd);
    int live = LinuxFileStructElement::LiveCount();
    {
        LinuxRemovableMediaModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
        model.AddFileType("mp3");
        test::FakeAppModel app;
        app.media = &model;
        Recorder player;
        MasterMediaController master(&app);
        master.SetSleep(NoSleep);
        master.AddPlayer(&player);
        master.ResumeLastSong("sda1");
        // Something of the tree plays: the saved song or the first one.
        if (player.last.empty() && master.GetPlayingElement() == nullptr) {
            // Only a folder path plays nothing; it must name a folder.
            if (size == 0 || memchr(data, 0, size) == nullptr)
                abort();
        }
        if (!player.last.empty() && player.last.compare(0, 7, "/media/") != 0)
            abort();
    }
    if (LinuxFileStructElement::LiveCount() != live)
        abort();
    return 0;
}
