// The wired remote's menu screen in process: one key (up or down) to the
// item's line rendered for the display, median and 99th percentile over
// --rounds keys, for
//   - client-side items (the remote's own settings, answered at once), and
//   - server items (the request on the bus, the answer dispatched as the
//     client's receive thread would: a scripted server without the bus's
//     own latency).
//
//   remote_menu_bench [--rounds N]
#include "lib/base/singleton.h"
#include "lib/menu/xml_model.h"
#include "os/os.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1)))];
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 20000;
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--rounds"))
            rounds = atoi(argv[i + 1]);
    test::TempRoot root;
    root.mkdir("usr/hx700xmls");
    for (const char* f :
        { "base_remote_model.xml", "FmPresetsModel.xml", "AmPresetsModel.xml", "languages.xml" })
        test::write_file(root.at(std::string("usr/hx700xmls/") + f),
            test::read_file(std::string(HX700_DEFAULT_SOURCE_DIR) + "/data/usr/hx700xmls/" + f));
    if (chdir(root.path().c_str()) != 0)
        return 1;
    os::start();
    XMLModel* languages
        = new XMLModel("usr//hx700xmls//languages.xml", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    languages->LoadElements();
    singleton<locale_manager>::instance()->set_model(languages);
    app_remote_view::set_virgin_wait_ms(0);
    test::FakeTransport bus(512);
    KP350Client* client = new KP350Client(&bus);
    app_remote_view* app = new app_remote_view(client, nullptr);
    client->SetViews(app);
    menu_remote_view* menu = app->get_menu();
    const uint8_t id = 7;
    const uint32_t server_items = 4;

    os::global_lock_guard lock;
    client->OnUniqueId(menu->get_request_seed(), id);
    client->SetCurrentModel(app->get_fm_model());
    menu->set_focus();
    client->OnMenu(0, 1, 0, id);
    client->OnMenuItemCount(server_items, id);
    char text[32];
    uint8_t top[remote_text::kLineSize], bottom[remote_text::kLineSize];

    // One key: 5 up to the last item, then 6 down again, and so on.
    auto run = [&](int lo, int hi, bool server) {
        std::vector<double> us;
        int step = 5;
        bus.clear_sent();
        for (int r = 0; r < rounds; ++r) {
            const int index = menu->current_index();
            if (index >= hi)
                step = 6;
            else if (index <= lo)
                step = 5;
            const auto t0 = steady::now();
            remote_key_event_args key(1, static_cast<uint8_t>(step));
            menu->handle_remote_key_event(&key);
            if (server) {
                // The server's answer to the request just sent.
                const int next = step == 5 ? index + 1 : index - 1;
                snprintf(text, sizeof text, "Server item %d", next);
                client->OnMenuItem(static_cast<uint32_t>(next), 1, 2, text, id);
                bus.clear_sent();
            }
            remote_view::copy_lines(top, bottom);
            us.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
            if (menu->current_index() == index)
                abort(); // the line did not move
        }
        return us;
    };
    client->GetMenuItem(server_items, id);
    std::vector<double> local
        = run(static_cast<int>(server_items), static_cast<int>(server_items) + 17, false);
    client->GetMenuItem(0, id);
    client->OnMenuItem(0, 1, 2, "Server item 0", id);
    std::vector<double> remote = run(0, static_cast<int>(server_items) - 1, true);
    printf("menu key to redrawn line, client-side item: median %.2f us, p99 %.2f us (%d keys)\n",
        percentile(local, 0.5), percentile(local, 0.99), rounds);
    printf("menu key to redrawn line, server item (scripted answer): median %.2f us, p99 %.2f us (%d keys)\n",
        percentile(remote, 0.5), percentile(remote, 0.99), rounds);
    menu->release();
    fflush(stdout);
    // The views and the client live to the end of the program, as on the unit.
    _exit(0);
}
