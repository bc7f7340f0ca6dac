// Listing the iPod's database through the browse model when every answer
// takes 1 ms (about what a docked iPod needs per record): the time and the
// number of requests to show the root, a list of 50 artists, and the first
// 50 of 5,000 songs.
//
//   ipod_model_bench

#include "project/server/ipod_browser.h"
#include "project/server/ipod_model.h"

#include <stdio.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

class SlowBrowser : public IpodBrowser {
public:
    const void* CurrentIpod() override { return this; }
    bool SupportsOptions(uint8_t, uint32_t, uint32_t) override { return false; }
    bool GetRecordCount(uint32_t category, uint32_t, uint32_t* count) override
    {
        Answer();
        *count = category == 2 ? 50 : category == 5 ? 5000 : 20;
        return true;
    }
    bool GetRecordText(uint32_t index, uint32_t category, uint32_t, char* text, size_t size) override
    {
        Answer();
        snprintf(text, size, "record %u of %u", index, category);
        return true;
    }
    void SelectRecord(uint32_t, uint32_t) override { ++requests; }
    void PlaySelection(uint32_t) override { ++requests; }
    void ResetSelection() override { ++requests; }
    void ResetHierarchy(uint8_t) override { ++requests; }

    int requests = 0;

private:
    void Answer()
    {
        ++requests;
        usleep(1000);
    }
};

double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Lists up to 50 children of e as the menu shows a page: count, then names.
void list(const char* what, IpodModel& model, Element* e, SlowBrowser& ipod)
{
    ipod.requests = 0;
    double t0 = now_ms();
    int n = model.GetChildCount(e);
    int shown = n < 50 ? n : 50;
    for (int i = 0; i < shown; ++i) {
        Element* c = model.GetChild(e, i);
        char* title = nullptr;
        c->GetStringProperty("title", &title);
        c->Release();
    }
    printf("%-34s %3d items of %5d: %7.1f ms, %3d requests\n", what, shown, n, now_ms() - t0, ipod.requests);
}

} // namespace

int main()
{
    SlowBrowser ipod;
    IpodModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
    model.AssignController(&ipod);
    Element* root = model.GetRootElement();
    list("root", model, root, ipod);
    Element* artists = model.GetChild(root, 1);
    artists->Attain();
    list("artists (50)", model, artists, ipod);
    Element* songs = model.GetChild(root, 3);
    songs->Attain();
    list("songs (5000), first page", model, songs, ipod);
    songs->Release();
    songs->Release();
    artists->Release();
    artists->Release();
    return 0;
}
