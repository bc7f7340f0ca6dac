// hx700-media: lists a folder of the removable media as the USB menu shows
// it: position, name (UTF-8), "ext", whether the entry is valid, and for
// audio files the title, artist and album of their tag (ISO 8859-1 bytes).
//
//   hx700-media [--root DIR] [--type EXT]... [UNIT_PATH]
//
// UNIT_PATH is a path below "/media" as the unit sees it ("/media/sda1/Music";
// default "/media"); DIR is the root the unit's paths live under (default:
// $HX700_ROOT, else the real "/media"). Types default to "mp3".

#include "project/server/linux_removable_media_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

int usage()
{
    fprintf(stderr, "usage: hx700-media [--root DIR] [--type EXT]... [UNIT_PATH]\n");
    return 2;
}

const char* text(Element* e, const char* name)
{
    char* v = nullptr;
    if (!e->GetStringProperty(name, &v) || !v)
        return "";
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> types;
    std::string path = "/media";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            setenv("HX700_ROOT", argv[++i], 1);
        else if (a == "--type" && i + 1 < argc)
            types.push_back(argv[++i]);
        else if (a == "-h" || a == "--help")
            return usage();
        else if (!a.empty() && a[0] != '-')
            path = a;
        else
            return usage();
    }
    if (types.empty())
        types.push_back("mp3");
    if (path.compare(0, 6, "/media") != 0 || (path.size() > 6 && path[6] != '/')) {
        fprintf(stderr, "hx700-media: %s is not below /media\n", path.c_str());
        return 2;
    }
    LinuxRemovableMediaModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
    for (const std::string& t : types)
        model.AddFileType(t.c_str());
    // Walk down from the root, one component at a time, as the menu does.
    Element* folder = model.GetRootElement();
    bool owned = false;
    size_t start = 7;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty())
            continue;
        Element* next = model.GetChildWithName(folder, part.c_str());
        if (owned)
            folder->Release();
        if (!next) {
            fprintf(stderr, "hx700-media: no shown entry %s in %s\n", part.c_str(), path.c_str());
            return 1;
        }
        folder = next;
        owned = true;
    }
    int n = model.GetChildCount(folder);
    printf("%s: %d entries\n", path.c_str(), n);
    for (int i = 0; i < n; ++i) {
        Element* e = model.GetChild(folder, i);
        if (!e)
            continue;
        bool valid = false, container = false;
        e->GetBoolProperty("Valid Element", &valid);
        e->GetBoolProperty("container", &container);
        printf("%3d  %-7s %-7s %s", i, text(e, "ext"), valid ? "valid" : "INVALID", e->GetName() ? e->GetName() : "");
        if (!container && valid)
            printf("  [title \"%s\" artist \"%s\" album \"%s\"]", text(e, "Title"), text(e, "Artist"), text(e, "Album"));
        printf("\n");
        e->Release();
    }
    if (owned)
        folder->Release();
    return 0;
}
