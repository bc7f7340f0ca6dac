#pragma once
// Helpers of the USB media tests: MP3 files made of silent frames, ID3 tags
// built byte by byte, and folder trees under a test root.

#include "tests/support/test_util.h"

#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace test {

// `frames` silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, mono): 417
// bytes each, about 26 ms of sound.
inline std::string SilentMp3(int frames)
{
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\xC0';
    std::string out;
    for (int i = 0; i < frames; ++i)
        out += frame;
    return out;
}

inline std::string SyncSafe(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>((v >> 21) & 0x7F);
    s[1] = static_cast<char>((v >> 14) & 0x7F);
    s[2] = static_cast<char>((v >> 7) & 0x7F);
    s[3] = static_cast<char>(v & 0x7F);
    return s;
}

inline std::string Be(uint32_t v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// One ID3v2 frame of `version` (2, 3 or 4).
inline std::string Id3Frame(int version, const std::string& id, const std::string& data)
{
    uint32_t n = static_cast<uint32_t>(data.size());
    if (version == 2)
        return id + Be(n, 3) + data;
    return id + (version == 4 ? SyncSafe(n) : Be(n, 4)) + std::string(2, '\0') + data;
}

// A whole ID3v2 tag around `frames`, with `padding` zero bytes after them.
inline std::string Id3Tag(int version, const std::string& frames, size_t padding = 0)
{
    std::string body = frames + std::string(padding, '\0');
    return std::string("ID3") + static_cast<char>(version) + '\0' + '\0'
        + SyncSafe(static_cast<uint32_t>(body.size())) + body;
}

// An ID3v1 tag (128 bytes).
inline std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album)
{
    auto field = [](const std::string& s, size_t n) {
        std::string f = s.substr(0, n);
        f.resize(n, '\0');
        return f;
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + std::string(4, '0')
        + std::string(30, '\0') + '\0';
}

// Writes a file below the root, creating its folders.
inline void PutFile(const TempRoot& root, const std::string& relative, const std::string& contents)
{
    size_t slash = relative.rfind('/');
    if (slash != std::string::npos)
        root.mkdir(relative.substr(0, slash));
    write_file(root.at(relative), contents);
}

} // namespace test

#include "project/server/media_controller.h"

#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdlib.h>
#include <unistd.h>

namespace test {

// The server's HOME on a host: ALSA's "hw:CARD,DEV" becomes the file plugin
// over "null", playing into <root>/var/run/alsa/CARD.out and capturing from
// CARD.in; libao plays through ALSA's "hw:HX700AUDIO,0". Returns the HOME.
inline std::string WriteAudioHome(const TempRoot& root)
{
    root.mkdir("home");
    root.mkdir("var/run/alsa");
    std::string alsa = root.at("var/run/alsa/");
    write_file(root.at("home/.asoundrc"),
        "pcm.!hw {\n"
        "\t@args [ CARD DEV SUBDEV ]\n"
        "\t@args.CARD { type string }\n"
        "\t@args.DEV { type integer default 0 }\n"
        "\t@args.SUBDEV { type integer default -1 }\n"
        "\ttype file\n"
        "\tslave.pcm \"null\"\n"
        "\tfile { @func concat strings [ \""
            + alsa + "\" $CARD \".out\" ] }\n"
                     "\tinfile { @func concat strings [ \""
            + alsa + "\" $CARD \".in\" ] }\n"
                     "\tformat \"raw\"\n"
                     "}\n");
    write_file(root.at("home/.libao"), "default_driver=alsa\ndev=hw:HX700AUDIO,0\n");
    return root.at("home");
}

// Records the events of a player; an optional hook runs on the raising
// thread (global lock held).
class MediaEvents : public media_controller_event_handler {
public:
    void handle_media_controller_event(media_controller_event_args* args) override
    {
        {
            std::lock_guard<std::mutex> lock(_m);
            _flags.push_back(args->get_flags());
        }
        if (hook)
            hook(args->get_flags());
    }
    std::vector<uint32_t> flags()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _flags;
    }
    int count(uint32_t f)
    {
        int n = 0;
        for (uint32_t x : flags())
            n += x == f;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_m);
        _flags.clear();
    }
    std::function<void(uint32_t)> hook;

private:
    std::mutex _m;
    std::vector<uint32_t> _flags;
};

// Lines of a text file.
inline std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Children of this process called `comm` that have not ended (zombies count as ended).
inline int LiveChildren(const std::string& comm)
{
    int n = 0;
    DIR* d = opendir("/proc");
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        char state = stat[close + 2];
        int ppid = atoi(stat.c_str() + close + 4);
        if (ppid == getpid() && state != 'Z' && stat.substr(open + 1, close - open - 1) == comm)
            ++n;
    }
    closedir(d);
    return n;
}

// Writes an MP3 of `seconds` of a 440 Hz tone (mono, 44.1 kHz) at `path`
// with lame, an ID3v2.3 tag with the texts in front when a title is given.
// False when lame is missing or fails.
inline bool MakeToneMp3(const std::string& path, int seconds, const std::string& title = "",
    const std::string& artist = "", const std::string& album = "")
{
    std::string wav = path + ".wav";
    std::string make = "/usr/bin/python3 -c 'import math,struct,wave,sys; w=wave.open(sys.argv[1],\"wb\"); "
                       "w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100); "
                       "w.writeframes(b\"\".join(struct.pack(\"<h\", int(9000*math.sin(2*math.pi*440*i/44100))) "
                       "for i in range(" + std::to_string(seconds) + "*44100)))' '" + wav + "'";
    if (system(make.c_str()) != 0 || system(("lame --quiet '" + wav + "' '" + path + ".raw.mp3'").c_str()) != 0)
        return false;
    std::string mp3 = read_file(path + ".raw.mp3");
    unlink(wav.c_str());
    unlink((path + ".raw.mp3").c_str());
    if (!title.empty()) {
        auto text = [](const std::string& t) { return std::string(1, '\0') + t; };
        mp3 = Id3Tag(3, Id3Frame(3, "TIT2", text(title)) + Id3Frame(3, "TPE1", text(artist))
                      + Id3Frame(3, "TALB", text(album)))
            + mp3;
    }
    write_file(path, mp3);
    return true;
}

// The share of 16-bit samples of a raw PCM file louder than 4000: about
// half for a tone, none for silence.
inline double LoudShare(const std::string& pcm)
{
    size_t loud = 0, n = pcm.size() / 2;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        int v = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8));
        loud += (v > 4000 || v < -4000);
    }
    return n ? static_cast<double>(loud) / static_cast<double>(n) : 0.0;
}

} // namespace test

