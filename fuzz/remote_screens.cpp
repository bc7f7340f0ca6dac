// Drives the wired remote's menu engine and screens with arbitrary menu
// notifications, keys and timer expiries, and every item text through the
// UTF-8 conversion. The input is a sequence of records: an operation byte,
// a length byte, that many bytes of arguments (missing ones read as 0). No
// thread runs (no os::start()), so only the handlers do.
#include "fuzz/remote_fuzz_root.h"
#include "lib/base/singleton.h"
#include "lib/base/timer_event_handler.h"
#include "lib/menu/xml_model.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_timer_ids.h"
#include "tests/support/fake_transport.h"

#include <cstdint>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The pointers are never freed, since the one World lives as long as the process. The bus is a
// member because the client keeps working on its address.
struct World {
    test::FakeTransport bus { 512 };
    XMLModel* languages;
    KP350Client* client;
    app_remote_view* app;

    World()
    {
        // The lambda runs inside the call, while the working directory is the laid-out root, so
        // client and app are already set when languages gets the returned model.
        languages = lay_out_remote_fuzz_root([&] {
            client = new KP350Client(&bus);
            app = new app_remote_view(client, nullptr);
            client->SetViews(app);
        });
    }
};

World& world()
{
    // Built on the first input and kept, so menu and view state carry over from one input to the
    // next.
    static World* w = new World();
    return *w;
}

// A view into the fuzzer's input that owns nothing; it is good only while that input is being
// handled.
struct Args {
    const uint8_t* p;
    size_t n;
    uint8_t u8(size_t i) const { return i < n ? p[i] : 0; }
    uint32_t u32(size_t i) const
    {
        // Little-endian: bytes 01 02 00 00 give 513. The casts come before the shifts so that a
        // top byte of 0x80 or more does not overflow a signed int.
        return uint32_t(u8(i)) | uint32_t(u8(i + 1)) << 8 | uint32_t(u8(i + 2)) << 16
            | uint32_t(u8(i + 3)) << 24;
    }
};

void check_conversion(const Args& a)
{
    // Every size of output buffer: terminated, never longer than the input.
    std::string text(reinterpret_cast<const char*>(a.p), a.n);
    // Cuts the text at its first zero byte, so that text.size() is the length convert_text can
    // see.
    text = text.c_str();
    for (size_t size :
        { size_t(1), size_t(2), size_t(5), size_t(64), size_t(menu_remote_view::kItemTextSize) }) {
        // The 'x' filling keeps a missing terminator from passing as a zero that was there
        // already.
        std::vector<char> out(size, 'x');
        size_t n = menu_remote_view::convert_text(text.c_str(), out.data(), size);
        // The order matters: n is known to be below size before out[n] is read, and a terminator
        // is known to exist before strlen runs.
        if (n >= size || out[n] != 0 || n > text.size() || strlen(out.data()) != n)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    os::global_lock_guard lock;
    menu_remote_view* menu = w.app->get_menu();
    size_t i = 0;
    while (i + 2 <= size) {
        const uint8_t op = data[i];
        size_t n = data[i + 1];
        i += 2;
        // A length past the end is cut to what is left: 200 with 8 bytes remaining becomes 8.
        if (n > size - i)
            n = size - i;
        const Args a { data + i, n };
        i += n;
        // Even id bytes answer this client, odd ones another.
        const uint8_t id = (a.u8(0) & 1) ? a.u8(0) : menu->get_unique_id();
        // The remainder gives every operation byte a case; 255, for example, is a key (case 3).
        switch (op % 9) {
        case 0:
            w.client->OnMenu(a.u32(1), a.u8(5), a.u32(6), id);
            break;
        case 1:
            w.client->OnMenuItemCount(a.u32(1), id);
            break;
        case 2: {
            std::string text(reinterpret_cast<const char*>(a.p), a.n);
            // Bytes 0 to 6 hold the id and the numbers; the size test keeps substr from throwing
            // on a shorter record.
            text = text.size() > 7 ? text.substr(7) : "";
            w.client->OnMenuItem(a.u32(1), a.u8(5), a.u8(6), text.c_str(), id);
            check_conversion(a);
            break;
        }
        case 3: {
            remote_key_event_args key(a.u8(0) % 5, a.u8(1) % 17);
            remote_view* top = remote_view::top();
            if (top)
                top->handle_remote_key_event(&key);
            break;
        }
        case 4: {
            Base_Model* models[]
                = { w.app->get_base_model(), w.app->get_fm_model(), w.app->get_am_model(), nullptr };
            w.client->SetCurrentModel(models[a.u8(0) % 4]);
            break;
        }
        case 5: {
            const uint32_t ids[] = { menu_remote_view::kCloseTimerId, remote_timer::kMenuFailedTimerId,
                sub_limit_remote_view::kCloseTimerId, remote_timer::kParentalResultTimerId,
                sirius_parental_remote_view::kTimerId };
            // Timer id and handler are picked independently, so a view also gets expiries that
            // belong to another.
            timer_event_args t(ids[a.u8(0) % 5]);
            timer_event_handler* handlers[] = { menu, w.app->get_sub_limit(), w.app->get_parental() };
            handlers[a.u8(1) % 3]->handle_timer_event(&t);
            break;
        }
        case 6:
            // Echoes the menu's current seed, with an id limited to 0 to 127.
            w.client->OnUniqueId(menu->get_request_seed(), a.u8(0) & 0x7F);
            break;
        case 7:
            w.app->cbSiriusEvent(a.u8(0) % 10, static_cast<uint16_t>(a.u32(1)));
            break;
        case 8:
            w.client->OnSubLimit(a.u8(0), a.u8(1));
            w.client->OnVolume(a.u8(2), a.u8(3));
            break;
        }
    }
    // The bus outlives the input, so its sent list is emptied here.
    w.bus.clear_sent();
    if (remote_view::depth() < 1 || remote_view::depth() > remote_view::kStackSize)
        abort();
    return 0;
}
