// The source key when nothing can play: a root of its own whose sources are
// an iPod (none connected) and a USB drive slot (no drive). The key must
// end after one pass without a request, where an unbounded search would
// never end.

#include "tests/project/client/remote/remote_world.h"

namespace {

TEST(NextSource, NothingPlayableAndNoSourcesDoNothing)
{
    World& w = *g_world;
    app_remote_view& app = *w.app;
    os::global_lock_guard lock;
    w.bus.clear_sent();
    remote_key_event_args none(0, 14);
    app.handle_remote_key_event(&none); // no source count yet
    EXPECT_TRUE(none.is_handled());
    app.cbSourceCount(2);
    app.cbSourceInfo(0, "iPod", SourceTypeIpod);
    app.cbSourceInfo(1, "USB", SourceTypeUSB);
    app.cbNewSource(0, SourceTypeIpod);
    w.bus.clear_sent();
    remote_key_event_args key(0, 14);
    app.handle_remote_key_event(&key);
    EXPECT_TRUE(key.is_handled());
    EXPECT_TRUE(w.bus.sent().empty());
    // An index the server never listed: the pass starts at the first entry.
    app.cbSourceCount(1);
    app.cbNewSource(5, SourceTypeAux);
    w.bus.clear_sent();
    remote_key_event_args again(0, 14);
    app.handle_remote_key_event(&again);
    EXPECT_TRUE(w.bus.sent().empty());
}

} // namespace
