// The extended lingo and the state machine's play logic against a
// recording transport: what goes out for each command and answer.
#include "drivers/linux_hx700/bmp_linux.h"
#include "drivers/linux_hx700/iap_frame.h"
#include "lib/base/byte_order.h"
#include "lib/base/ipod_audio_driver.h"
#include "lib/base/ipod_interface_driver.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "os/except.h"
#include "os/os.h"
#include "project/server/ipod_state_machine.h"
#include "project/server/lingo_extended.h"
#include "tests/support/fake_config.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Plays the iPod's side against one IpodStateMachine: packets built here go in through rx_iAp, and
// the recording transport and audio driver show what the machine did in return. A machine becomes
// ready once it has received a play status and an accepted acknowledgement of command 0x0026, so
// most tests do that first and then clear the record. Time for the callback manager comes from
// g_now, which moves when a test adds to it. Text queries run on threads of their own, and they
// and the test meet through the global lock.
typedef std::vector<uint8_t> bytes;

struct recording_transport : IpodInterfaceDriver {
    // Query threads send while the test thread looks at the record. Tests that read sent directly
    // do so when no query is running.
    std::mutex lock;
    std::vector<bytes> sent;
    uint32_t max_report = 1024;
    uint32_t GetMaxReportSize() override { return max_report; }
    int Send_iAp(const uint8_t* p, uint32_t n) override
    {
        std::lock_guard<std::mutex> guard(lock);
        sent.emplace_back(p, p + n);
        return static_cast<int>(n + 3);
    }
    int StartRx(void*, IpodRxCallback) override { return 0; }
    void Close() override { }
    uint8_t IsConnected() override { return 1; }
    // The extended-lingo commands sent, in order.
    std::vector<uint16_t> commands()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<uint16_t> out;
        for (const bytes& p : sent) {
            // A zero length byte announces the long form, whose real length takes the next two
            // bytes, so the lingo moves from offset 2 to 4. The size check below covers both
            // command bytes that follow it.
            const size_t at = p[1] ? 2 : 4;
            if (p.size() > at + 2 && p[at] == 0x04)
                out.push_back(get_be16(&p[at + 1]));
        }
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        sent.clear();
    }
};

struct recording_audio : IpodAudioDriver {
    bool running = false;
    uint32_t rate = 0;
    std::string card;
    void SetStream(uint32_t r, uint32_t, uint32_t, const char* c) override
    {
        // Rate 0 means stop and returns early, so rate and card keep the values of the last start.
        running = r != 0;
        if (!running)
            return;
        rate = r;
        if (c)
            card = c;
    }
    uint8_t IsRunning() override { return running; }
};

bytes extended_packet(uint16_t command, const bytes& data, bool large = false)
{
    // Three bytes for the lingo and the 16-bit command come on top of the data. The short form has
    // one length byte and so takes at most 252 data bytes. The long form writes 0 and then two
    // bytes: 301 data bytes give 304, sent as 0, 0x01, 0x30.
    const size_t length = 3 + data.size();
    bytes p { IAP_START };
    if (large) {
        p.push_back(0);
        p.push_back(static_cast<uint8_t>(length >> 8));
    }
    p.push_back(static_cast<uint8_t>(length));
    p.push_back(0x04);
    p.push_back(static_cast<uint8_t>(command >> 8));
    p.push_back(static_cast<uint8_t>(command));
    for (uint8_t b : data)
        p.push_back(b);
    p.push_back(iap_checksum(p.data(), p.size()));
    return p;
}

bytes ack(uint16_t command, uint8_t status = 0)
{
    // An acknowledgement is itself command 0x0001, with the status first and then the command it
    // answers: ack(0x0026, 4) carries 4, 0x00, 0x26.
    return extended_packet(0x0001, { status, static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command) });
}

bytes be32(uint32_t v)
{
    return { static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
        static_cast<uint8_t>(v) };
}

// Shared by all tests in the process and not set back between them, so time only moves forward for
// the callback manager.
uint32_t g_now = 100000;
uint32_t fake_clock()
{
    return g_now;
}

class ExtendedLingo : public ::testing::Test {
protected:
    ExtendedLingo()
    {
        // Set before the machine exists, so that nothing it schedules is timed by another clock.
        singleton<timed_callback_manager>::instance()->set_clock(fake_clock);
        _transport = new recording_transport;
        _audio = new recording_audio;
        // A test that replaces the machine frees this transport with it and has to point
        // _transport at the new one. The audio driver is handed over separately, so a replacement
        // machine has none unless SetAudioDriver is called again.
        _machine.reset(new IpodStateMachine("/dev/hidraw0", nullptr, _transport));
        _machine->SetAudioDriver(_audio);
    }
    ~ExtendedLingo() override
    {
        // Destroying the machine needs the global lock, as every reset in these tests does.
        os::global_lock_guard lock;
        _machine.reset();
    }

    void Receive(const bytes& p)
    {
        // Takes the lock itself. A test that already holds it calls rx_iAp directly.
        os::global_lock_guard lock;
        IpodStateMachine::rx_iAp(_machine.get(), p.data(), static_cast<uint32_t>(p.size()));
    }

    // Ready, with the play status given and the clock past the poll limit.
    void MakeReady(uint8_t ipod_state)
    {
        // The play state is the last of the nine data bytes. The acknowledgement that follows
        // accepts the notification request and completes the connection.
        Receive(extended_packet(0x001D, { 0, 0, 0x10, 0, 0, 0, 0, 0, ipod_state }));
        Receive(ack(0x0026));
        ASSERT_EQ(_machine->GetConnectState(), IpodStateMachine::IPOD_CONNSTATE_READY);
        g_now += 5000;
        // Drops the requests sent while connecting, so a test sees just what it causes itself.
        _transport->clear();
    }

    test::TempRoot _root;
    recording_transport* _transport; // owned by the machine
    recording_audio* _audio; // likewise
    std::unique_ptr<IpodStateMachine> _machine;
};

} // namespace

TEST_F(ExtendedLingo, UserCommandsBecomePlayControls)
{
    struct Case {
        const char* name;
        uint8_t ipod_state; // 0 stopped, 1 playing, 2 paused, as the iPod reports it
        bool seeking; // a fast forward started from the unit
        bool four_byte_mask; // the iPod took the 4-byte notification mask
        void (IpodStateMachine::*command)();
        std::vector<uint16_t> commands;
        bytes codes; // the play control bytes, in order
    };
    using M = IpodStateMachine;
    // Control byte 1 is a toggle: it both pauses a playing iPod and resumes a paused one. That is
    // why Pause when paused must send nothing, and why Next when paused sends 1 before 8. In the
    // seeking cases the leading 5 comes from StartFastForward, and the 7 that ends the seek is all
    // the command adds; Next then skips no track.
    const Case cases[] = {
        { "play when stopped", 0, false, true, &M::Play, { 0x0028 }, {} },
        { "play when playing", 1, false, true, &M::Play, {}, {} },
        { "play ends a seek", 1, true, true, &M::Play, { 0x0029, 0x0029 }, { 5, 7 } },
        { "play when paused", 2, false, true, &M::Play, { 0x0029 }, { 1 } },
        { "pause when playing", 1, false, true, &M::Pause, { 0x0029 }, { 1 } },
        { "pause when paused", 2, false, true, &M::Pause, {}, {} },
        { "next, mask taken", 1, false, true, &M::Next, { 0x0029 }, { 8 } },
        { "next, 1-byte mask", 1, false, false, &M::Next, { 0x0029 }, { 3 } },
        { "next when paused", 2, false, true, &M::Next, { 0x0029, 0x0029 }, { 1, 8 } },
        { "next while seeking", 1, true, true, &M::Next, { 0x0029, 0x0029 }, { 5, 7 } },
        { "previous, 1-byte mask", 1, false, false, &M::Previous, { 0x0029 }, { 4 } },
        { "end seek", 1, true, true, &M::EndSeek, { 0x0029, 0x0029 }, { 5, 7 } },
        { "end seek without one", 1, false, true, &M::EndSeek, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            os::global_lock_guard lock;
            // A new machine for each case, so no play state, seek or pending command carries over.
            // The new one is built before reset frees the old one with its transport.
            _machine.reset(new IpodStateMachine("/dev/hidraw0", nullptr, _transport = new recording_transport));
        }
        Receive(extended_packet(0x001D, { 0, 0, 0x10, 0, 0, 0, 0, 0, c.ipod_state }));
        // Status 4 refuses the 4-byte mask and makes the machine ask again with the 1-byte form,
        // which the second acknowledgement accepts.
        Receive(ack(0x0026, c.four_byte_mask ? 0 : 4));
        if (!c.four_byte_mask)
            Receive(ack(0x0026));
        ASSERT_EQ(_machine->GetConnectState(), IpodStateMachine::IPOD_CONNSTATE_READY);
        ASSERT_EQ(_machine->extended()->ExtendedNotifications(), c.four_byte_mask);
        _transport->clear();
        os::global_lock_guard lock;
        if (c.seeking)
            _machine->StartFastForward();
        (_machine.get()->*c.command)();
        EXPECT_EQ(_transport->commands(), c.commands);
        bytes codes;
        // Play controls are short packets: lingo at offset 2, low command byte at 4 and control
        // byte at 5.
        for (const bytes& p : _transport->sent)
            if (p.size() > 5 && p[2] == 0x04 && p[4] == 0x29)
                codes.push_back(p[5]);
        EXPECT_EQ(codes, c.codes);
    }
}

TEST_F(ExtendedLingo, APollDuringAPendingPlayControlGoesOutWithItsAcknowledgement)
{
    MakeReady(1);
    os::global_lock_guard lock;
    _machine->Pause();
    ASSERT_TRUE(_machine->CommandPending());
    // Held back while the pause is unanswered, so the record still shows one command.
    _machine->PollPlayStatus();
    EXPECT_EQ(_transport->commands(), (std::vector<uint16_t> { 0x0029 }));
    // The lock is already held here, hence no Receive. Both temporaries live until the end of the
    // full expression, so the pointer stays valid during the call.
    IpodStateMachine::rx_iAp(_machine.get(), ack(0x0029).data(), static_cast<uint32_t>(ack(0x0029).size()));
    EXPECT_EQ(_transport->commands(), (std::vector<uint16_t> { 0x0029, 0x001C }));
    // The poll that just went out does not count as a pending command.
    EXPECT_FALSE(_machine->CommandPending());
}

TEST_F(ExtendedLingo, TheStreamRunsOnlyForTheSelectedIpod)
{
    _root.mkdir("proc/asound/card1");
    // The id file ends in a newline, which must not reach the driver: the card is expected as
    // plain "iPodDock".
    test::write_file(_root.at("proc/asound/card1/id"), "iPodDock\n");
    // Not selected: a playing iPod is paused, no stream.
    MakeReady(0);
    // The iPod was stopped and now reports playing without being selected, so the machine answers
    // with a play control.
    Receive(extended_packet(0x001D, { 0, 0, 0x10, 0, 0, 0, 0, 0, 1 }));
    EXPECT_EQ(_transport->commands(), (std::vector<uint16_t> { 0x0029 }));
    EXPECT_FALSE(_audio->running);
    // Selected: the stream starts at 44.1 kHz from the root's card.
    {
        os::global_lock_guard lock;
        _machine->SetSelected(true);
    }
    // Moves past the poll limit again before the next status, as MakeReady does.
    g_now += 5000;
    Receive(extended_packet(0x001D, { 0, 0, 0x10, 0, 0, 0, 0, 0, 1 }));
    EXPECT_TRUE(_audio->running);
    EXPECT_EQ(_audio->rate, 44100u);
    EXPECT_EQ(_audio->card, "iPodDock");
    // A pause notification stops it.
    Receive(extended_packet(0x0027, { 6, 11 }));
    EXPECT_FALSE(_audio->running);
    EXPECT_EQ(_machine->GetPlayState(), IpodStateMachine::IPOD_PLAYSTATE_PAUSED);
}

TEST_F(ExtendedLingo, NotificationsFallBackToTheOneByteFormOnceThenGiveUp)
{
    Receive(extended_packet(0x001D, { 0, 0, 0x10, 0, 0, 0, 0, 0, 0 }));
    // The first refusal leads to the 1-byte form and the second refuses that too. Two requests in
    // all prove that no third attempt follows, and the machine does not become ready.
    Receive(ack(0x0026, 4));
    Receive(ack(0x0026, 4));
    const std::vector<bytes> sent = _transport->sent;
    size_t forms = 0;
    for (const bytes& p : sent)
        if (p[2] == 0x04 && p[3] == 0x00 && p[4] == 0x26)
            ++forms;
    EXPECT_EQ(forms, 2u);
    EXPECT_NE(_machine->GetConnectState(), IpodStateMachine::IPOD_CONNSTATE_READY);
}

TEST_F(ExtendedLingo, TrackTextsInBothFormsAreCutAndTerminated)
{
    struct Case {
        bytes packet;
        std::string title;
    };
    const std::string long_text(300, 'w');
    // With the terminator this makes 301 data bytes, more than a short packet's length byte can
    // hold, so the case below uses the long form.
    bytes long_data(long_text.begin(), long_text.end());
    long_data.push_back(0);
    // "Tide" comes without a terminator and must still end properly. The long text keeps 249 of
    // its 300 characters. The empty payload comes last to show that it clears the title left by
    // the case before.
    const Case cases[] = {
        { extended_packet(0x0021, { 'S', 'l', 'a', 'c', 'k', 0 }), "Slack" },
        { extended_packet(0x0021, { 'T', 'i', 'd', 'e' }, true), "Tide" },
        { extended_packet(0x0021, long_data, true), std::string(249, 'w') },
        { extended_packet(0x0021, {}), "" },
    };
    for (const Case& c : cases) {
        Receive(c.packet);
        os::global_lock_guard lock;
        EXPECT_EQ(std::string(_machine->extended()->GetTitle()), c.title);
    }
}

TEST_F(ExtendedLingo, TheLogoFitsTheScreenAndGoesOutWhole)
{
    test::FakeConfig config;
    config.set_bool("SendIpodLogo", true);
    {
        os::global_lock_guard lock;
        // The fixture's machine was made before SendIpodLogo was set, so a new one is made with
        // the setting in place.
        _machine.reset(new IpodStateMachine("/dev/hidraw0", nullptr, _transport = new recording_transport));
    }
    _root.mkdir("usr/sbin");
    // Copies the real logos into the temporary root, where the /usr/sbin paths used by the machine
    // and by Load below lead.
    for (const char* f : { "logo_small.bmp", "logo_large.bmp" })
        test::write_file(_root.at(std::string("usr/sbin/") + f), test::read_file(test::source_path(std::string("data/usr/sbin/") + f)));
    struct Case {
        uint16_t width, height;
        const char* file; // nullptr: no logo
    };
    // 166 by 54 is just enough for the small logo: one less in each direction gets none.
    const Case cases[] = { { 166, 54, "logo_small.bmp" }, { 165, 53, nullptr }, { 320, 240, "logo_large.bmp" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        _transport->clear();
        // Each entry is width, height and a format byte. This first one says 128 by 64 with format
        // 1; the entry added next has format 2 and decides the logo.
        bytes limits = { 0x00, 0x80, 0x00, 0x40, 0x01 }; // a mono entry is not looked at
        limits.insert(limits.end(), { static_cast<uint8_t>(c.width >> 8), static_cast<uint8_t>(c.width),
                                        static_cast<uint8_t>(c.height >> 8), static_cast<uint8_t>(c.height), 0x02 });
        Receive(extended_packet(0x003A, limits));
        if (!c.file) {
            EXPECT_TRUE(_transport->sent.empty());
            continue;
        }
        BmpLinux file;
        ASSERT_TRUE(file.Load((std::string("/usr/sbin/") + c.file).c_str()));
        bytes image;
        // One packet goes out per acknowledgement, so the record must hold exactly chunk + 1
        // packets at each turn. The bound of 200 ends the loop if the image does not grow.
        for (int chunk = 0; chunk < 200 && image.size() < file.GetDataSize(); ++chunk) {
            ASSERT_EQ(_transport->sent.size(), static_cast<size_t>(chunk + 1));
            const bytes& p = _transport->sent.back();
            const size_t at = p[1] ? 2 : 4;
            ASSERT_EQ(get_be16(&p[at + 1]), 0x0032);
            // Recorded packets have no checksum yet, so the full length is one more than what was
            // recorded. For the same reason the image bytes below run to the end of the packet.
            ASSERT_EQ(iap_packet_length(p.data(), p.size()), p.size() + 1) << "length field, checksum to follow";
            ASSERT_EQ(get_be16(&p[at + 3]), chunk);
            size_t data = at + 5;
            // The first packet alone has nine more bytes before the image: a format byte, width,
            // height and a 4-byte row length of two bytes per pixel.
            if (chunk == 0) {
                EXPECT_EQ(get_be16(&p[data + 1]), file.GetWidth());
                EXPECT_EQ(get_be16(&p[data + 3]), file.GetHeight());
                EXPECT_EQ(get_be32(&p[data + 5]), file.GetWidth() * 2);
                data += 9;
            }
            image.insert(image.end(), p.begin() + static_cast<long>(data), p.end());
            Receive(ack(0x0032));
        }
        EXPECT_EQ(image, bytes(file.GetData(), file.GetData() + file.GetDataSize()));
        // Division rounded up, with 1002 image bytes per packet: 2004 bytes need 2 packets, 2005
        // need 3. As the last packet has been acknowledged too, this also shows that nothing is
        // sent after it.
        EXPECT_EQ(_transport->sent.size(), (file.GetDataSize() + 1001) / 1002);
    }
}

namespace {

// A client thread's query while the test plays the iPod.
struct query {
    // Read by the test without the lock. It is set after result and text, so both can be read once
    // done is true.
    std::atomic<bool> done { false };
    bool result = false;
    char text[256] = {};
    std::thread thread;
    void start(IpodStateMachine* machine, uint32_t index, uint32_t timeout)
    {
        thread = std::thread([this, machine, index, timeout] {
            // Held on entry to GetRecordText, which must let go of it while waiting, or Receive
            // could not deliver the answer.
            os::global_lock_guard lock;
            result = machine->extended()->GetRecordText(1, index, timeout, text, sizeof text);
            done = true;
        });
    }
    ~query()
    {
        // The thread writes into this object, so it has to end first. A query is also a local of
        // the test, so this join comes before the fixture frees the machine.
        if (thread.joinable())
            thread.join();
    }
};

bytes record(uint32_t index, const char* text)
{
    bytes d = be32(index);
    // The terminator is sent as well: "One" makes 4 bytes of index and 4 of text.
    d.insert(d.end(), text, text + strlen(text) + 1);
    return extended_packet(0x001B, d);
}

} // namespace

TEST_F(ExtendedLingo, AWaitEndsOnlyWithItsOwnAnswerOrItsDeadline)
{
    os::start();
    {
        // The answer after a stale post and an answer for another record.
        query q;
        q.start(_machine.get(), 7, 5000);
        // The answer may come only after the request is out; sent earlier, it would find nobody
        // waiting for it.
        ASSERT_TRUE(test::wait_until([&] { return _transport->commands().size() == 1; }));
        Receive(extended_packet(0x0019, be32(12))); // a record count nobody asked for
        Receive(record(8, "Other"));
        Receive(ack(0x0029)); // any acknowledgement
        EXPECT_FALSE(q.done);
        Receive(record(7, "Skerry Band"));
        ASSERT_TRUE(test::wait_until([&] { return q.done.load(); }));
        EXPECT_TRUE(q.result);
        EXPECT_STREQ(q.text, "Skerry Band");
    }
    {
        // No answer: the deadline, logged with the bit.
        test::StderrCapture err;
        _transport->clear();
        query q;
        // g_now stands still here, so this deadline does not depend on the fake clock.
        q.start(_machine.get(), 3, 30);
        ASSERT_TRUE(test::wait_until([&] { return q.done.load(); }));
        EXPECT_FALSE(q.result);
        EXPECT_STREQ(q.text, "");
        EXPECT_TRUE(err.contains("> Timedout: 0x00000400"));
    }
    {
        // Two queries: the second goes out only after the first ended.
        _transport->clear();
        query first, second;
        first.start(_machine.get(), 1, 5000);
        ASSERT_TRUE(test::wait_until([&] { return _transport->commands().size() == 1; }));
        second.start(_machine.get(), 2, 5000);
        Receive(record(1, "One"));
        ASSERT_TRUE(test::wait_until([&] { return first.done.load(); }));
        ASSERT_TRUE(test::wait_until([&] { return _transport->commands().size() == 2; }));
        Receive(record(2, "Two"));
        ASSERT_TRUE(test::wait_until([&] { return second.done.load(); }));
        EXPECT_STREQ(first.text, "One");
        EXPECT_STREQ(second.text, "Two");
    }
    {
        // A track change wakes the waiter but does not end its wait.
        _transport->clear();
        query q;
        q.start(_machine.get(), 4, 5000);
        ASSERT_TRUE(test::wait_until([&] { return _transport->commands().size() == 1; }));
        // This wakes the waiter without giving it record 4, so it has to go back to waiting.
        Receive(extended_packet(0x0027, { 1, 0, 0, 0, 2 }));
        EXPECT_FALSE(q.done);
        Receive(record(4, "Four"));
        ASSERT_TRUE(test::wait_until([&] { return q.done.load(); }));
        EXPECT_STREQ(q.text, "Four");
    }
    {
        // The iPod goes away mid-wait: the waiter leaves before anything is freed.
        _transport->clear();
        query q;
        q.start(_machine.get(), 5, 5000);
        ASSERT_TRUE(test::wait_until([&] { return _transport->commands().size() == 1; }));
        {
            // The waiting thread needs this same lock to leave, so the machine's destruction has
            // to let it in before going on.
            os::global_lock_guard lock;
            _machine.reset();
        }
        // The limit of 1000 is well below the query's own 5000, so passing shows that the removal
        // ended the wait and not the deadline. The machine is gone after this, which is why this
        // block comes last.
        ASSERT_TRUE(test::wait_until([&] { return q.done.load(); }, 1000));
        EXPECT_FALSE(q.result);
    }
}

TEST_F(ExtendedLingo, APayloadWithoutRoomForLogoBytesSendsNone)
{
    test::FakeConfig config;
    config.set_bool("SendIpodLogo", true);
    recording_transport* small = new recording_transport;
    // The logo test's 1002 image bytes per packet at a report size of 1024 leave 22 for everything
    // else, so a size of 22 has no room for even one image byte.
    small->max_report = 22;
    {
        os::global_lock_guard lock;
        _machine.reset(new IpodStateMachine("/dev/hidraw0", nullptr, small));
    }
    _root.mkdir("usr/sbin");
    test::write_file(_root.at("usr/sbin/logo_small.bmp"), test::read_file(test::source_path("data/usr/sbin/logo_small.bmp")));
    test::StderrCapture err;
    // 0xA6 by 0x36 is 166 by 54, a size the small logo fits, so only the missing room can stop it.
    Receive(extended_packet(0x003A, { 0x00, 0xA6, 0x00, 0x36, 0x02 }));
    EXPECT_TRUE(small->sent.empty());
    EXPECT_TRUE(err.contains("leaves no room for the logo")) << err.text();
}

namespace {

// Keeps a copy of each artwork packet, as the pointer is the machine's. The other notifications do
// not matter to the test.
struct artwork_owner : IpodMachineOwner {
    std::vector<bytes> artwork;
    void OnIpodUpdate(IpodStateMachine*, int) override { }
    void OnIpodPreferenceAcked(IpodStateMachine*, uint8_t) override { }
    void OnIpodArtwork(IpodStateMachine*, const uint8_t* p, uint32_t n) override { artwork.emplace_back(p, p + n); }
};

bytes format(uint16_t id, uint8_t pixel_format, uint16_t width)
{
    // An entry is seven bytes: ID, pixel format, width and height, the height fixed at 100.
    return { static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), pixel_format, static_cast<uint8_t>(width >> 8),
        static_cast<uint8_t>(width), 0, 100 };
}

} // namespace

TEST_F(ExtendedLingo, TheWidestFittingArtworkFormatIsChosenAndItsImagesFetched)
{
    test::FakeConfig config;
    config.set_bool("GetCoverArt", true);
    config.set_int("MaxCovertArtWidth", 200);
    struct Case {
        std::vector<bytes> formats;
        uint16_t chosen;
    };
    // The limit is 200. In the first case 240 is too wide and format 3 has another pixel format,
    // so 180 beats 100 and ID 4 wins. In the last, 201 is over by one and the other entry has
    // pixel format 1, so 0xFFFF remains, meaning none.
    const Case cases[] = {
        { { format(1, 2, 100), format(2, 2, 240), format(3, 1, 150), format(4, 2, 180) }, 4 },
        { { format(4, 2, 180), format(5, 2, 180), format(6, 2, 120) }, 5 }, // not less than the width so far
        { { format(7, 2, 201), format(8, 1, 100) }, 0xFFFF },
    };
    for (const Case& c : cases) {
        artwork_owner owner;
        {
            os::global_lock_guard lock;
            _machine.reset(new IpodStateMachine("/dev/hidraw0", &owner, _transport = new recording_transport));
        }
        MakeReady(1);
        EXPECT_EQ(_machine->extended()->ArtworkFormat(), 0xFFFF);
        bytes entries;
        for (const bytes& f : c.formats)
            for (uint8_t b : f)
                entries.push_back(b);
        Receive(extended_packet(0x000F, entries));
        EXPECT_EQ(_machine->extended()->ArtworkFormat(), c.chosen);
        if (c.chosen == 0xFFFF) {
            os::global_lock_guard lock;
            // The machine points at the owner, which ends with this pass, so the machine has to go
            // first. The end of the loop does the same.
            _machine.reset();
            continue;
        }
        // The track's image counts: a format without images, then the chosen one.
        _transport->clear();
        // After the leading type byte come pairs of format ID and image count: format 9 has 0
        // images and the chosen one has 1, so a single request is expected.
        Receive(extended_packet(0x000D, { 7, 0, 9, 0, 0, static_cast<uint8_t>(c.chosen >> 8),
                                            static_cast<uint8_t>(c.chosen), 0, 1 }));
        ASSERT_EQ(_transport->commands(), (std::vector<uint16_t> { 0x0010 }));
        // Offset 9 is the fifth data byte, after start, length, lingo and two command bytes.
        EXPECT_EQ(get_be16(&_transport->sent[0][9]), c.chosen);
        // Its data, with a transaction ID, reaches the owner without it.
        {
            os::global_lock_guard lock;
            // Switched on this late so that the packets above could be built without an ID.
            _machine->SetUseTransactionIds(true);
        }
        Receive(extended_packet(0x0011, { 0x12, 0x34, 0, 0, 0xAB, 0xCD }));
        ASSERT_EQ(owner.artwork.size(), 1u);
        // The owner gets a complete packet with its length and checksum made anew: the received
        // length was 9, and without the two ID bytes it is 7.
        EXPECT_EQ(owner.artwork[0], extended_packet(0x0011, { 0, 0, 0xAB, 0xCD }));
        os::global_lock_guard lock;
        _machine.reset();
    }
}
