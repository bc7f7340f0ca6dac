// Record texts and counts of any content from the iPod, into the browse
// model's names: the model walks a few levels, asking for every name, while
// the iPod answers from the input (texts of any bytes and length, cut to the
// buffer it is given, missing answers, any counts). Every name read back must
// be a terminated text no longer than the buffer.
//
// Input: one byte of flags (bit 0: top-level list), then records, each a
// length byte and that many bytes of text; a length of 255 is an unanswered
// request, a length of 254 takes the next four bytes as a count.

#include "project/server/ipod_browser.h"
#include "project/server/ipod_model.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

class InputBrowser : public IpodBrowser {
public:
    InputBrowser(const uint8_t* data, size_t size)
        : _data(data)
        , _size(size)
    {
    }
    const void* CurrentIpod() override { return this; }
    bool SupportsOptions(uint8_t, uint32_t, uint32_t) override { return top_level; }
    bool GetRecordCount(uint32_t, uint32_t, uint32_t* count) override
    {
        if (_at >= _size)
            return false;
        uint8_t len = _data[_at++];
        if (len == 255)
            return false;
        if (len == 254 && _at + 4 <= _size) {
            memcpy(count, _data + _at, 4);
            _at += 4;
            *count %= 300; // the walk below stays small
            return true;
        }
        *count = len % 12;
        return true;
    }
    bool GetRecordText(uint32_t, uint32_t, uint32_t, char* text, size_t size) override
    {
        if (_at >= _size)
            return false;
        size_t len = _data[_at++];
        if (len == 255)
            return false;
        if (len > _size - _at)
            len = _size - _at;
        // What the link copies: the bytes as sent, cut and terminated.
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(text, _data + _at, n);
        text[n] = '\0';
        _at += len;
        return true;
    }
    void SelectRecord(uint32_t, uint32_t) override { }
    void PlaySelection(uint32_t) override { }
    void ResetSelection() override { }
    void ResetHierarchy(uint8_t) override { }

    bool top_level = false;

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

void check_name(Element* e)
{
    char* title = nullptr;
    if (!e->GetStringProperty("title", &title) || !title || strlen(title) > 255)
        abort();
}

void walk(IpodModel& model, Element* e, int depth)
{
    int n = model.GetChildCount(e);
    if (n > 40)
        n = 40;
    for (int i = 0; i < n; ++i) {
        Element* child = model.GetChild(e, i);
        if (!child)
            continue;
        check_name(child);
        child->Attain();
        bool container = false;
        child->GetBoolProperty("container", &container);
        if (container && depth < 3 && i < 3)
            walk(model, child, depth + 1);
        child->Release();
        child->Release();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    InputBrowser browser(data + 1, size - 1);
    browser.top_level = data[0] & 1;
    IpodModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
    model.AssignController(&browser);
    walk(model, model.GetRootElement(), 0);
    return 0;
}
