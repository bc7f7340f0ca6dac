// Model files of any content through the model loader, over a settings store
// in memory, then every element and the usual properties through the model.
// The first input byte picks the store: bit 0 an existing (not virgin) store
// that already holds a few settings, bit 1 no store at all. File errors are
// recorded instead of ending the program, so loading stops and the partial
// model is walked.

#include "lib/menu/xml_model.h"

#include "tests/support/fake_storage.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

int g_file_errors = 0;

void RecordFileError(int, const char*, unsigned int)
{
    ++g_file_errors;
}

std::string g_folder;
std::string g_path;

void RemoveModelFile()
{
    unlink(g_path.c_str());
    rmdir(g_folder.c_str());
}

// The one model file of the run, in a folder of its own (removed at exit).
const std::string& ModelPath()
{
    if (g_path.empty()) {
        unsetenv("HX700_ROOT");
        char dir[] = "/tmp/hx700-fuzz-xml-XXXXXX";
        g_folder = mkdtemp(dir) ? dir : "/tmp";
        g_path = g_folder + "/fuzz.xml";
        XMLModel::SetFileErrorHandler(RecordFileError);
        atexit(RemoveModelFile);
    }
    return g_path;
}

void Added(void* context, Element*)
{
    ++*static_cast<int*>(context);
}

void Walk(XMLModel& model, Element* e, int depth)
{
    if (!e || depth > 16)
        return;
    int i = 0;
    bool b = false;
    char* s = nullptr;
    uint8_t bytes[32];
    for (const char* name : { "value", "itemon", "Active", "childcount", "ChildrenVolatile" }) {
        e->GetBoolProperty(name, &b);
        e->GetIntProperty(name, &i);
        e->GetStringProperty(name, &s);
    }
    for (int len = 0; len <= 26; len += 1 + len / 4)
        e->GetByteArray("value", bytes, len);
    model.SetIntProperty(e, "value", i + 1);
    model.SetBoolProperty(e, "itemon", !b);
    model.SetByteArray(e, "value", bytes, 2);
    int n = model.GetChildCount(e);
    for (int c = 0; c < n && c < 64; ++c) {
        Element* child = model.GetChild(e, c);
        Walk(model, child, depth + 1);
        if (child)
            child->Release();
    }
    Element* named = model.GetChildWithName(e, "value");
    if (named)
        named->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string& path = ModelPath();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);

    bool existing = data[0] & 1;
    bool noStore = data[0] & 2;
    test::FakeStorage store(data[0] & 4 ? 8 : 170, !existing);
    if (existing) {
        store.Put(1, { 0, 0, 0, 7 });
        store.Put(2, { 1 });
        store.Put(3, { 1, 2, 3 });
    }
    int added = 0;
    g_file_errors = 0;
    XMLModel model(path.c_str(), &added, Added, nullptr, nullptr, nullptr, noStore ? nullptr : &store);
    model.LoadElements();
    Walk(model, model.GetRootElement(), 0);
    return 0;
}
