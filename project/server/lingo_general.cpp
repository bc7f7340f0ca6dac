/*
 * Runs the lingo 0x00 exchange as a step machine driven by received packets. Receive cuts a packet
 * down to command and data and passes acknowledgements, token answers and accessory questions to
 * handlers, which call SetIdentStep; entering a step sends that step's packets, and the iPod's
 * answer moves things on. Whether packets carry a transaction ID is a switch held by the state
 * machine: the start step turns it on, the basic form or an acknowledgement without an ID turns it
 * off. Send and the token set share the buffer _tx, so one packet must be handed to the transport
 * before the next is built.
 */
#include "project/server/lingo_general.h"

#include "lib/base/byte_order.h"
#include "lib/base/ipod_interface_driver.h"
#include "os/log.h"
#include "os/os.h"
#include "project/server/ipod_state_machine.h"

#include <string.h>

namespace {

enum : uint8_t {
    kLingoGeneral = 0x00,
    kCmdIdentifyRequest = 0x00,
    kCmdAck = 0x02,
    kCmdRequestRemoteUiMode = 0x03,
    kCmdRemoteUiMode = 0x04,
    kCmdEnterRemoteUiMode = 0x05,
    kCmdExitRemoteUiMode = 0x06,
    kCmdRequestName = 0x07,
    kCmdName = 0x08,
    kCmdModelNumber = 0x0E,
    kCmdRequestLingoVersion = 0x0F,
    kCmdLingoVersion = 0x10,
    kCmdRequestMaxPayload = 0x11,
    kCmdMaxPayload = 0x12,
    kCmdIdentifyLingoes = 0x13,
    kCmdAccessoryInfoRequest = 0x27,
    kCmdAccessoryInfo = 0x28,
    kCmdSetPreference = 0x2B,
    kCmdSwitchToExtended = 0x37,
    kCmdStartTokens = 0x38,
    kCmdTokenSet = 0x39,
    kCmdTokenAcks = 0x3A,
    kCmdEndTokens = 0x3B,
    kCmdTokenStatus = 0x3C,
    kCmdSetEvents = 0x49,
    kCmdIpodNotification = 0x4A,
    kCmdRequestOptions = 0x4B,
    kCmdOptions = 0x4C,
    kCmdRequestEvents = 0x4F,
    kCmdSupportedEvents = 0x51,
};

// Pending acknowledgements are ignored by HandleAck, while a rejected 0x38 ends identification
// instead of falling back to the basic form.
const uint8_t kStatusPending = 0x06;
const uint8_t kStatusRejected = 0x15;

struct firmware_row {
    uint8_t model, major, minor, revision;
};

// Looked up by MinFirmware. A row of 0xFF bytes gives the same result as a model that has no row
// at all.
const firmware_row kMinIpodFirmware[] = {
    { 0x03, 0xFF, 0xFF, 0xFF },
    { 0x04, 0xFF, 0xFF, 0xFF },
    { 0x05, 0xFF, 0xFF, 0xFF },
    { 0x06, 0xFF, 0xFF, 0xFF },
    { 0x07, 0xFF, 0xFF, 0xFF },
    { 0x0B, 1, 3, 0 },
    { 0x0C, 1, 3, 1 },
    { 0x10, 1, 1, 3 },
    { 0x11, 2, 1, 0 },
    { 0x13, 1, 1, 3 },
    { 0x14, 1, 1, 3 },
    { 0x15, 2, 0, 0 },
    { 0x17, 1, 0, 2 },
    { 0x18, 2, 1, 0 },
    { 0x19, 2, 1, 1 },
    { 0x1B, 3, 0, 0 },
};

// Lingoes 0-15, major and minor; 0xFF 0xFF: not supported.
const uint8_t kMinLingoVersion[16][2] = {
    { 1, 4 },
    { 1, 1 },
    { 1, 1 },
    { 1, 4 },
    { 1, 12 },
    { 1, 1 },
    { 0xFF, 0xFF },
    { 1, 0 },
    { 1, 0 },
    { 1, 1 },
    { 1, 3 },
    { 0xFF, 0xFF },
    { 1, 1 },
    { 0xFF, 0xFF },
    { 1, 0 },
    { 0, 0 },
};

// The same three lingoes stand in the first token of BuildTokenSet and, as bits 0, 4 and 10, in
// the mask 0x00000411 of the lingoes step. Change all three places together.
const uint8_t kOptionLingoes[] = { 0x00, 0x04, 0x0A };

// A configuration text, cut to fit, "" when the key is missing.
void read_text(const char* key, char* out, size_t room)
{
    // The output is made empty first, so a missing key leaves a valid string that strlen can
    // measure later.
    char* value = nullptr;
    out[0] = 0;
    if (os::GetConfigParam(key, &value) && value) {
        strncpy(out, value, room - 1);
        // strncpy writes no terminator when the value fills the room, so the last byte is set
        // here.
        out[room - 1] = 0;
    }
}

uint64_t get_be64(const uint8_t* p)
{
    // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<uint64_t>(get_be32(p)) << 32 | get_be32(p + 4);
}

} // namespace

// The transport is asked for its report size here, so it must be usable before this object is
// built. All four texts are filled here too, since the token set and the accessory answers measure
// them with strlen.
LingoGeneral::LingoGeneral(IpodStateMachine* machine, IpodInterfaceDriver* transport)
    : _max_payload(transport->GetMaxReportSize())
    , _ident_step(IDENT_NONE)
    , _tx()
    , _machine(machine)
    , _transport(transport)
    , _known(0)
    , _requested(0)
    , _ipod_name()
    , _model_id(0)
    , _lingo_options()
    , _device_options(0)
    , _device_id(0)
    , _last_pref_class(0)
    , _video_delay_wanted(0)
    , _lingo_versions()
    , _end_sent(false)
{
    // The payload size starts at no more than 1026 and can only shrink afterwards, when the iPod
    // reports a smaller one.
    if (_max_payload > kBuffer - 2)
        _max_payload = kBuffer - 2;
    read_text("ProductName", _product, sizeof _product);
    read_text("ManufacturerName", _manufacturer, sizeof _manufacturer);
    read_text("ModelName", _model, sizeof _model);
    read_text("SerialNumber", _serial, sizeof _serial);
}

LingoGeneral::~LingoGeneral() = default;

// Longer names are cut to 54 characters, which the token set's one-byte length relies on. A name
// set after the token step reaches the iPod only if it asks for it or identification starts again.
void LingoGeneral::SetProductName(const char* name)
{
    strncpy(_product, name, sizeof _product - 1);
    _product[sizeof _product - 1] = 0;
}

// Builds start byte, length, lingo, command, optional transaction ID and data in _tx and returns
// the transport's result, or -1 if the packet is too long. The rule decides about the ID: kAsInUse
// follows the state machine's switch, kAlways and kNever override it.
int LingoGeneral::Send(uint8_t command, const uint8_t* data, uint32_t n, Transaction rule)
{
    const bool with_id = rule == kAlways || (rule == kAsInUse && _machine->UseTransactionIds());
    const uint32_t length = 2 + (with_id ? 2 : 0) + n;
    // The length byte counts lingo, command, ID and data, so at most 251 data bytes fit with an ID
    // and 253 without. The test comes before TakeTransactionId, so a refused packet uses up no ID.
    if (length > 255) {
        os::log("Server:: general lingo packet 0x%02X of %u bytes not sent", command, length);
        return -1;
    }
    uint32_t pos = 0;
    _tx[pos++] = 0x55;
    _tx[pos++] = static_cast<uint8_t>(length);
    _tx[pos++] = kLingoGeneral;
    _tx[pos++] = command;
    if (with_id) {
        put_be16(_tx + pos, _machine->TakeTransactionId());
        pos += 2;
    }
    if (n)
        memcpy(_tx + pos, data, n);
    pos += n;
    return _transport->Send_iAp(_tx, pos);
}

// Writes twelve tokens, each led by a byte that counts what follows it in the token. With all
// three texts at 54 characters the set is 256 bytes long and the length byte is 254, so a longer
// text or another token needs the sum done again. The buffer out must have room for that.
uint32_t LingoGeneral::BuildTokenSet(uint16_t id, uint8_t* out) const
{
    const uint32_t n = static_cast<uint32_t>(strlen(_product)) + 1;
    const uint32_t m = static_cast<uint32_t>(strlen(_manufacturer)) + 1;
    const uint32_t k = static_cast<uint32_t>(strlen(_model)) + 1;
    uint32_t pos = 0;
    out[pos++] = 0x55;
    pos++; // length, below
    out[pos++] = kLingoGeneral;
    out[pos++] = kCmdTokenSet;
    put_be16(out + pos, id);
    pos += 2;
    // The number of tokens that follow; it must change with every token added or removed.
    out[pos++] = 12;
    // The 14 covers the six bytes after it here plus the two 32-bit device values written next.
    const uint8_t ident[] = { 14, 0x00, 0x00, 3, 0x00, 0x04, 0x0A };
    memcpy(out + pos, ident, sizeof ident);
    pos += sizeof ident;
    put_be32(out + pos, _device_options);
    put_be32(out + pos + 4, _device_id);
    pos += 8;
    const uint8_t caps[] = { 10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x14 };
    memcpy(out + pos, caps, sizeof caps);
    pos += sizeof caps;
    auto info_text = [&](uint8_t type, const char* text, uint32_t size) {
        // The size includes the text's terminating zero, and 3 more bytes stand for the two-byte
        // token type and the info type. A four-letter text has size 5 and gives 8.
        out[pos++] = static_cast<uint8_t>(size + 3);
        out[pos++] = 0x00;
        out[pos++] = 0x02;
        out[pos++] = type;
        memcpy(out + pos, text, size);
        pos += size;
    };
    info_text(0x01, _product, n);
    const uint8_t versions[] = { 6, 0x00, 0x02, 0x04, 1, 0, 0, 6, 0x00, 0x02, 0x05, 1, 0, 0 };
    memcpy(out + pos, versions, sizeof versions);
    pos += sizeof versions;
    info_text(0x06, _manufacturer, m);
    info_text(0x07, _model, k);
    const uint8_t rest[] = { 5, 0x00, 0x02, 0x09, 0x04, 0x00, 7, 0x00, 0x02, 0x0C, 0, 0, 0, 0, 5, 0x00, 0x03, 0x00,
        0x01, 0x01, 5, 0x00, 0x03, 0x01, 0x01, 0x01, 5, 0x00, 0x03, 0x08, 0x01, 0x01 };
    memcpy(out + pos, rest, sizeof rest);
    pos += sizeof rest;
    // Filled in last, when the size of the texts is known; the start byte and the length byte
    // itself are not counted.
    out[1] = static_cast<uint8_t>(pos - 2);
    return pos;
}

void LingoGeneral::SendLingoOptionRequests()
{
    for (uint8_t lingo : kOptionLingoes)
        Send(kCmdRequestOptions, &lingo, 1, kAsInUse);
}

// Stores the step and sends what belongs to it. Steps are entered from the packet handlers, and
// any step may follow any other because nothing here checks the order. A value without a case,
// such as IDENT_NONE, is stored and sends nothing.
void LingoGeneral::SetIdentStep(int step)
{
    _ident_step = step;
    switch (step) {
    case IDENT_START:
        // Cleared for each new exchange, so that a token status arriving before this run's own
        // 0x3B 0 cannot accept it.
        _end_sent = false;
        _machine->SetConnectState(IpodStateMachine::IPOD_CONNSTATE_IDENTIFYING);
        _machine->SetUseTransactionIds(true);
        Send(kCmdStartTokens, nullptr, 0, kAlways);
        break;
    case IDENT_BASIC:
    case IDENT_LINGOES: {
        _machine->SetUseTransactionIds(false);
        uint8_t data[12];
        // The basic step names lingo 0 alone with zero device values. The lingoes step names
        // lingoes 0, 4 and 10 and adds the real device values.
        put_be32(data, step == IDENT_BASIC ? 0x00000001u : 0x00000411u);
        put_be32(data + 4, step == IDENT_BASIC ? 0 : _device_options);
        put_be32(data + 8, step == IDENT_BASIC ? 0 : _device_id);
        Send(kCmdIdentifyLingoes, data, sizeof data, kNever);
        break;
    }
    case IDENT_TOKENS: {
        SendLingoOptionRequests();
        Send(kCmdRequestMaxPayload, nullptr, 0, kAsInUse);
        // The token set is built straight into _tx, so it has to come after the requests above,
        // which use the same buffer.
        const uint32_t length = BuildTokenSet(_machine->TakeTransactionId(), _tx);
        _transport->Send_iAp(_tx, length);
        break;
    }
    case IDENT_REJECTED:
        _machine->SetConnectState(IpodStateMachine::IPOD_CONNSTATE_REJECTED);
        break;
    case IDENT_ACCEPTED:
        // While IDs are in use the token step has already sent these requests. After the basic
        // form, which turns IDs off, this is where they go out.
        if (!_machine->UseTransactionIds())
            SendLingoOptionRequests();
        Send(kCmdRequestEvents, nullptr, 0, kAsInUse);
        _machine->SetConnectState(IpodStateMachine::IPOD_CONNSTATE_ACCEPTED);
        break;
    case IDENT_REMOTE_UI:
        // The digital audio lingo's video delay is not built: nothing for it.
        _machine->SetConnectState(IpodStateMachine::IPOD_CONNSTATE_REMOTE_UI);
        break;
    default:
        break;
    }
}

int LingoGeneral::RequestRemoteUiMode()
{
    return Send(kCmdRequestRemoteUiMode, nullptr, 0, kAsInUse);
}

// The bit is set before sending and is never cleared, so later calls return 0 without sending
// anything.
int LingoGeneral::RequestName()
{
    if (_requested & kName)
        return 0;
    _requested |= kName;
    return Send(kCmdRequestName, nullptr, 0, kAsInUse);
}

const char* LingoGeneral::GetName()
{
    if (_known & kName)
        return _ipod_name;
    RequestName();
    return "iPod";
}

int LingoGeneral::SendPreference(uint8_t pref_class, uint8_t setting, uint8_t restore)
{
    // The acknowledgement names only the command, so the class is kept here for HandleAck to
    // report. A second preference sent before the first is acknowledged replaces it.
    _last_pref_class = pref_class;
    const uint8_t data[] = { pref_class, setting, restore };
    return Send(kCmdSetPreference, data, sizeof data, kAsInUse);
}

bool LingoGeneral::SupportsOptions(uint32_t lingo, uint32_t low, uint32_t high) const
{
    if (lingo > 14)
        return false;
    // Every wanted bit must be present. With options 0x6, low 0x2 passes and low 0x3 fails because
    // bit 0 is missing; a lingo whose options have not arrived holds 0 and fails for any wanted
    // bit.
    const uint64_t mask = static_cast<uint64_t>(high) << 32 | low;
    return (_lingo_options[lingo] & mask) == mask;
}

bool LingoGeneral::SupportsLingoVersion(uint32_t lingo, uint8_t major, uint8_t minor) const
{
    return lingo <= 14 && _lingo_versions[lingo][0] >= major && _lingo_versions[lingo][1] >= minor;
}

void LingoGeneral::MinFirmware(uint8_t model, uint8_t version[3])
{
    // Set first, so a model without a row keeps 0xFF in all three bytes.
    version[0] = version[1] = version[2] = 0xFF;
    for (const firmware_row& row : kMinIpodFirmware) {
        if (row.model == model) {
            version[0] = row.major;
            version[1] = row.minor;
            version[2] = row.revision;
        }
    }
}

// Takes both packet forms apart, strips the transaction ID and dispatches on the command. Packets
// too short to hold lingo and command are dropped, and each case checks n before it reads its
// fields.
void LingoGeneral::Receive(const uint8_t* packet, uint32_t length)
{
    if (length < 3)
        return;
    // A zero length byte marks the large form, whose real length is in the next two bytes, so the
    // header grows from 2 to 4 bytes.
    const bool large = packet[1] == 0;
    const uint32_t header = large ? 4 : 2;
    if (length < header + 1)
        return;
    uint32_t body_length = large ? get_be16(packet + 2) : packet[1];
    // Fields are read only inside what arrived.
    if (body_length > length - header - 1)
        body_length = length - header - 1;
    if (body_length < 2)
        return;
    const uint8_t* body = packet + header;
    const uint8_t command = body[1];
    // Accessory requests are read without an ID even while IDs are in use, matching their answers,
    // which go out with kNever.
    const bool with_id = _machine->UseTransactionIds() && command != kCmdAccessoryInfoRequest;
    uint32_t offset = 2;
    if (with_id && body_length >= 4) {
        offset = 4;
        if (command == kCmdIpodNotification || command == kCmdRequestEvents)
            _machine->SetIpodTransactionId(get_be16(body + 2));
    }
    const uint8_t* data = body + offset;
    const uint32_t n = body_length - offset;

    switch (command) {
    // The iPod can ask for this at any time, and the whole exchange then starts over from the
    // first step.
    case kCmdIdentifyRequest:
        _machine->SetUseTransactionIds(false);
        SetIdentStep(IDENT_START);
        break;
    case kCmdAck:
        // Gets the whole body instead of data, because HandleAck finds out from the length whether
        // an ID is present.
        HandleAck(body, body_length);
        break;
    case kCmdRemoteUiMode:
        if (n < 1)
            break;
        // Mode 0 means the extended interface is not active yet, so the switch is asked for. Its
        // acknowledgement leads to another mode request, and the loop closes when a nonzero mode
        // arrives here.
        if (data[0] != 0) {
            SetIdentStep(IDENT_REMOTE_UI);
        } else {
            const uint8_t on = 0x01;
            Send(kCmdSwitchToExtended, &on, 1, kAsInUse);
        }
        break;
    case kCmdName: {
        uint32_t size = n < sizeof _ipod_name - 1 ? n : static_cast<uint32_t>(sizeof _ipod_name - 1);
        memcpy(_ipod_name, data, size);
        _ipod_name[size] = 0;
        _known |= kName;
        _machine->PostUpdate(IpodStateMachine::kUpdateName);
        break;
    }
    case kCmdModelNumber:
        if (n >= 4) {
            _model_id = get_be32(data);
            _known |= kModel;
        }
        break;
    case kCmdLingoVersion:
        if (n >= 3 && data[0] <= 14) {
            _lingo_versions[data[0]][0] = data[1];
            _lingo_versions[data[0]][1] = data[2];
        }
        break;
    case kCmdMaxPayload:
        // Only a smaller value is taken, so the limit set by the transport and the buffer is never
        // raised.
        if (n >= 2 && get_be16(data) < _max_payload) {
            os::log("> max payload changed from %d to %d", static_cast<int>(_max_payload), get_be16(data));
            _max_payload = get_be16(data);
        }
        break;
    case kCmdAccessoryInfoRequest:
        HandleAccessoryInfo(body + 2, body_length - 2);
        break;
    case kCmdTokenAcks:
        HandleTokenAcks(data, n);
        break;
    case kCmdTokenStatus:
        // The iPod ends the token exchange; only after 0x3B 0 in the token step.
        if (_ident_step == IDENT_TOKENS && _end_sent)
            SetIdentStep(IDENT_ACCEPTED);
        break;
    case kCmdIpodNotification:
        os::log("> handleiPodNotification");
        if (n >= 4 && data[0] == 5 && data[1] == 0)
            os::log("> iPod drawing a maximum of %dmA", get_be16(data + 2));
        break;
    case kCmdOptions:
        // One lingo byte and an eight-byte mask. The arrays hold lingoes 0 to 14, hence the bound.
        if (n >= 9 && data[0] <= 14) {
            const uint64_t mask = get_be64(data + 1);
            _lingo_options[data[0]] = mask;
            if (data[0] == 0x0A) {
                os::log("> Digital Audio iPod options %d", static_cast<int>(mask & 0xFFFFFFFF));
                if (mask & 1)
                    _video_delay_wanted = 1;
            }
        }
        break;
    case kCmdSupportedEvents:
        if (n >= 8) {
            const uint64_t mask = get_be64(data);
            os::log("> Supported notification events: %016llX", static_cast<unsigned long long>(mask));
            uint8_t events[8] = {};
            // Bit 2 is always asked for, bits 5 and 9 only if the iPod offers them: a mask of
            // 0x220 gives 0x226, a mask of 0 gives 0x4.
            uint32_t set = 0x4 | ((mask & (1u << 5)) ? 0x20 : 0) | ((mask & (1u << 9)) ? 0x200 : 0);
            os::log("> Setting Events: %08X", set);
            put_be32(events + 4, set);
            Send(kCmdSetEvents, events, sizeof events, kAsInUse);
        }
        break;
    default:
        break;
    }
}

// Finds status and command by the body length: 4 or 8 bytes mean no transaction ID, 6 or 10 mean
// one stands in front. The body 00 02 00 38 thus reports status 0 for command 0x38. Other lengths
// are ignored.
void LingoGeneral::HandleAck(const uint8_t* body, uint32_t length)
{
    uint8_t status;
    uint8_t command;
    if (length == 4 || length == 8) {
        status = body[2];
        command = body[3];
        // An iPod that acknowledges without an ID is spoken to without IDs from here on.
        _machine->SetUseTransactionIds(false);
    } else if (length == 6 || length == 10) {
        status = body[4];
        command = body[5];
    } else {
        return;
    }
    if (status == kStatusPending)
        return; // the final acknowledgement follows
    // A refused 0x38 is left out of the log, since it is the normal way to learn that the basic
    // form is needed.
    if (status != 0 && command != kCmdStartTokens)
        os::log("> ACK Bad status: cmd:0x%02X status:0x%02X", command, status);
    switch (command) {
    case kCmdEnterRemoteUiMode:
        if (status == 0)
            RequestRemoteUiMode();
        break;
    case kCmdExitRemoteUiMode:
        SetIdentStep(IDENT_ACCEPTED);
        break;
    case kCmdSetPreference:
        if (status == 0)
            _machine->OnPreferenceAcked(_last_pref_class);
        break;
    case kCmdSwitchToExtended:
        if (status == 0)
            RequestRemoteUiMode();
        else
            Send(kCmdEnterRemoteUiMode, nullptr, 0, kAsInUse);
        break;
    case kCmdStartTokens:
        // Success goes on with tokens, a rejection stops, and any other status falls back to the
        // basic form.
        SetIdentStep(status == 0 ? IDENT_TOKENS : status == kStatusRejected ? IDENT_REJECTED : IDENT_BASIC);
        break;
    case kCmdRequestOptions:
        // Without options the lingo versions are asked for instead, but only those still at 0.0.
        // Each refused request comes through here, so a version may be asked for again until its
        // answer arrives.
        if (status != 0) {
            for (uint8_t lingo : kOptionLingoes) {
                if (_lingo_versions[lingo][0] == 0 && _lingo_versions[lingo][1] == 0)
                    Send(kCmdRequestLingoVersion, &lingo, 1, kAsInUse);
            }
        }
        break;
    case kCmdRequestEvents:
        if (status != 0) {
            uint8_t events[8] = {};
            // The last byte is the lowest of the big-endian mask, so this asks for bit 2 alone,
            // which needs no list of supported events.
            events[7] = 0x4;
            Send(kCmdSetEvents, events, sizeof events, kAsInUse);
        }
        break;
    default:
        break;
    }
}

// Walks the answers to the token set. The first nonzero status abandons the exchange with 0x3B 2
// and rejects; otherwise 0x3B 0 goes out and the token status is awaited.
void LingoGeneral::HandleTokenAcks(const uint8_t* data, uint32_t n)
{
    if (n < 1)
        return;
    uint32_t pos = 1;
    for (uint32_t i = 0; i < data[0] && pos < n; ++i) {
        const uint32_t size = data[pos];
        // An entry needs at least 3 bytes after its size byte, because the status is the third,
        // and must end inside the data.
        if (size < 3 || size > n - pos - 1)
            break;
        const uint8_t sub = data[pos + 2];
        const uint8_t status = data[pos + 3];
        if (status != 0) {
            os::log("> FID ACK info2:0x%02X status:0x%02X", sub, status);
            const uint8_t abandon = 2;
            Send(kCmdEndTokens, &abandon, 1, kAlways);
            SetIdentStep(IDENT_REJECTED);
            return;
        }
        pos += 1 + size;
    }
    const uint8_t done = 0;
    Send(kCmdEndTokens, &done, 1, kAlways);
    _end_sent = true;
}

void LingoGeneral::HandleAccessoryInfo(const uint8_t* data, uint32_t n)
{
    if (n < 1)
        return;
    const uint8_t type = data[0];
    // In the basic step the first question is not answered but taken as the sign to identify again
    // with all three lingoes. Question 9 also completes identification at once.
    if (_ident_step == IDENT_BASIC) {
        SetIdentStep(IDENT_LINGOES);
        if (type == 9)
            SetIdentStep(IDENT_ACCEPTED);
        return;
    }
    // Holds the type, the longest text of 54 characters with its zero, and 8 spare bytes. The rest
    // starts as zeros, which the version answers rely on.
    uint8_t answer[1 + kMaxTokenText + 1 + 8] = { type };
    uint32_t size = 1;
    auto text = [&](const char* t) {
        const uint32_t len = static_cast<uint32_t>(strlen(t)) + 1;
        memcpy(answer + 1, t, len);
        size += len;
    };
    switch (type) {
    case 0:
        put_be32(answer + 1, 0x000003FF);
        size += 4;
        break;
    case 1:
        text(_product);
        break;
    case 2: {
        if (n < 5)
            return;
        const uint32_t model = get_be32(data + 1);
        _model_id = model;
        _known |= kModel;
        // The third byte from the right selects the firmware row: model 0x000B0000 gives 0x0B and
        // so version 1.3.0.
        const uint8_t model_byte = static_cast<uint8_t>(model >> 16);
        os::log("> IPOD model id:0X%08X", model_byte);
        put_be32(answer + 1, model);
        MinFirmware(model_byte, answer + 5);
        size += 7;
        break;
    }
    case 3: {
        if (n < 2)
            return;
        const uint8_t lingo = data[1];
        answer[1] = lingo;
        answer[2] = lingo < 16 ? kMinLingoVersion[lingo][0] : 0xFF;
        answer[3] = lingo < 16 ? kMinLingoVersion[lingo][1] : 0xFF;
        size += 3;
        break;
    }
    case 4:
    case 5:
        // Only the major number is written; the two zero bytes after it complete 1.0.0, the same
        // versions the token set gives.
        answer[1] = 1;
        size += 3;
        break;
    case 6:
        text(_manufacturer);
        break;
    case 7:
        text(_model);
        break;
    case 8:
        text(_serial);
        break;
    case 9:
        answer[1] = 0x04;
        answer[2] = 0x00;
        size += 2;
        break;
    default:
        os::log("Server:: Error invalid Accessory Info request:0x%02X", type);
        return;
    }
    Send(kCmdAccessoryInfo, answer, size, kNever);
    // Question 9 is treated as the last one, so identification is accepted once its answer has
    // been sent.
    if (type == 9)
        SetIdentStep(IDENT_ACCEPTED);
}
