#include "lib/transport/nmea2000_transport.h"

#include "lib/base/byte_order.h"
#include "lib/transport/nmea2000_codes.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"

#include <string.h>

namespace {

// Texts of the product information: 32 characters and a terminating zero.
char modelId[NMEA2000Transport::TEXT_FIELD + 1] = "Quorlane                        ";
char modelVersion[NMEA2000Transport::TEXT_FIELD + 1] = "1.0                             ";
char swVersion[NMEA2000Transport::TEXT_FIELD + 1];

constexpr kvUnt16 NMEA2000_VERSION = 1210;
constexpr kvByte CERTIFICATION_LEVEL = 1;
constexpr kvByte LOAD_EQUIVALENCY = 1;

constexpr kvByte DEVICE_FUNCTION = 130;
constexpr kvByte DEVICE_CLASS = 125;
constexpr kvByte INDUSTRY_GROUP_MARINE = 4;
constexpr kvNad START_ADDRESS = 5;
constexpr kvByte CAN_CHANNEL = 1;

constexpr kvByte PRIORITY_CARRIED = 7;
constexpr kvByte PRIORITY_MANAGEMENT = 6;

// Proprietary header of the carried packets: manufacturer code, the two
// reserved bits set, industry group.
constexpr kvUnt16 PROPRIETARY_HEADER
    = N2K_PROPRIETARY_MANUFACTURER | 0x1800 | static_cast<kvUnt16>(INDUSTRY_GROUP_MARINE) << 13;
constexpr kvUnt16 CARRIED_OFFSET = 3; // header (2) and 0xFF before the packet
constexpr kvUnt16 CARRIED_MINIMUM = 5; // header, 0xFF and a complete message id

constexpr unsigned TIMER_TICK_MS = 10;
constexpr unsigned PROCESS_EVERY_TICKS = 6;
// A receive on a quiet network waits for a frame at most this long: the timer
// thread passes through the stack at this period anyway.
constexpr unsigned QUIET_WAIT_MS = TIMER_TICK_MS * PROCESS_EVERY_TICKS;
// After a packet for this end, this many passes pause 1 ms each.
constexpr int BRISK_PASSES = 5;
constexpr unsigned BRISK_PAUSE_MS = 1;
// The pause of a pass that read only other devices' frames.
constexpr unsigned BUSY_PAUSE_MS = 4;
constexpr unsigned SYNCH_POLL_MS = 100;
constexpr int NO_BUFFER_RETRIES = 52;

const kvUnt32 TX_LIST[] = { KV_PGN_ISO_ACK, KV_PGN_ISO_ADDRESS_CLAIM, KV_PGN_GROUP_FUNCTION, KV_PGN_PGN_LIST,
    KV_PGN_PRODUCT_INFO, KV_PGN_PROPRIETARY_FP };
const kvUnt32 RX_LIST[] = { KV_PGN_ISO_ACK, KV_PGN_ISO_REQUEST, KV_PGN_ISO_ADDRESS_CLAIM,
    KV_PGN_GROUP_FUNCTION, KV_PGN_PROPRIETARY_FP };

void PadText(char* field, const char* text)
{
    memset(field, ' ', NMEA2000Transport::TEXT_FIELD);
    size_t n = text ? strlen(text) : 0;
    memcpy(field, text,
        n < static_cast<size_t>(NMEA2000Transport::TEXT_FIELD) ? n : NMEA2000Transport::TEXT_FIELD);
    field[NMEA2000Transport::TEXT_FIELD] = '\0';
}

int ConfigInt(const char* key)
{
    int value = 0;
    if (!os::GetConfigParam(key, &value)) {
        os::log("Error:: %s", key);
        value = 0;
    }
    return value;
}

bool Addressed(const kvNmea2KMsg* msg, kvNad own)
{
    return kvIdDestination(msg->msgId) == own;
}

bool ForMe(const kvNmea2KMsg* msg, kvNad own)
{
    kvNad dest = kvIdDestination(msg->msgId);
    return dest == own || dest == KV_NAD_GLOBAL;
}

// Parameters of a group function whose values cannot be sized: each is at
// least a field number and one value byte. A count beyond what the message
// can hold is cut after the first parameter that cannot be in it, which gets
// code 1; all others get `code`.
// The codes of a command, or of a request for a PGN the gateway does not
// serve: no parameter is read, so the count is the message's own and every
// code is `code`. At most 255 codes: the acknowledgement (KV_GF_ACK_MAX
// bytes) fits a fast packet.
kvByte UnsizedParameters(kvByte count, kvByte code, kvByte* codes)
{
    static_assert(KV_GF_ACK_MAX <= KV_FAST_PACKET_SIZE, "the longest acknowledgement fits a fast packet");
    for (int i = 0; i < count; ++i)
        codes[i] = code;
    return count;
}

} // namespace

NMEA2000Transport::NMEA2000Transport(bool isServer, bool isVorsk, const char* serial, uint16_t number)
    : Transport(isServer)
    , _hnd(0)
    , pgnListSeq(0)
    , prodInfoSeq(0)
    , txSeq(0)
    , _timerThread(nullptr)
    , _mtx(nullptr)
    , _timerWake(nullptr)
    , _timerIdle(false)
    , _MessageStackVorsk(isVorsk)
    , _SerialNumber(serial)
    , _UniqueId(0)
    , _brisk_passes(0)
{
    if (number & 0x8000)
        global_except_handler(
            6, "NMEA2000Transport::NMEA2000Transport(bool, bool, const char*, uint16_t)", 180);
    _UniqueId = number | 0x100000u;
    kvInitNmea2K();
    PadText(swVersion, get_version_str());

    memset(&_name, 0, sizeof _name);
    kvNameSet(&_name, KV_NAME_ID_NUMBER, _UniqueId);
    kvNameSet(
        &_name, KV_NAME_MAN_CODE, _MessageStackVorsk ? N2K_MANUFACTURER_VORSK : N2K_MANUFACTURER_STANDARD);
    kvNameSet(&_name, KV_NAME_ECU_INST, static_cast<kvUnt32>(ConfigInt("DeviceInstanceLower")) & 7);
    kvNameSet(&_name, KV_NAME_FUNC_INST, static_cast<kvUnt32>(ConfigInt("DeviceInstanceUpper")) & 0x1F);
    kvNameSet(&_name, KV_NAME_FUNCTION, DEVICE_FUNCTION);
    kvNameSet(&_name, KV_NAME_RESERVE, 0);
    kvNameSet(&_name, KV_NAME_DEV_CLASS, DEVICE_CLASS);
    kvNameSet(&_name, KV_NAME_DC_INST, static_cast<kvUnt32>(ConfigInt("SystemInstance")) & 0xF);
    kvNameSet(&_name, KV_NAME_IND_GROUP, INDUSTRY_GROUP_MARINE);
    kvNameSet(&_name, KV_NAME_SCA, 1);

    // A failed open leaves the stack closed: the device then never gets an address.
    kvNmeaStatus status = kvOpenNmea2K(CAN_CHANNEL, START_ADDRESS, &_name, &_hnd);
    if (status != KV_NMEA_OK)
        os::log("Error:: NMEA 2000 network not opened (%d)", status);

    _mtx = new os::mutex("NMEA2000Transport");
    _timerWake = new os::semaphore(0);
    _timerThread = new os::task(timerThread, this, 15, 2048, "N2k_TIMER");
}

NMEA2000Transport::~NMEA2000Transport()
{
    {
        // The timer thread is never cancelled while it holds the lock.
        os::mutex_guard lock(*_mtx);
        delete _timerThread;
        _timerThread = nullptr;
    }
    delete _timerWake;
    delete _mtx;
}

Transport* CreateNMEA2000Transport(bool isServer, bool isVorsk, const char* serial, uint16_t number)
{
    return new NMEA2000Transport(isServer, isVorsk, serial, number);
}

uint16_t NMEA2000Transport::ProductCode() const
{
    return _MessageStackVorsk ? N2K_PRODUCT_CODE_VORSK : N2K_PRODUCT_CODE_STANDARD;
}

// Ticks every 10 ms while a timer of the stack counts down, and passes
// through the stack every 6 ticks. While no timer runs a tick changes
// nothing: the thread then sleeps to its next pass, unless a receive starts a
// timer and wakes it (WakeTimerIfNeeded).
void NMEA2000Transport::timerThread(void* self)
{
    NMEA2000Transport* t = static_cast<NMEA2000Transport*>(self);
    unsigned tick = 0;
    for (;;) {
        bool running;
        {
            os::mutex_guard lock(*t->_mtx);
            running = kvNmea2KTimersRunning() == KV_TRUE;
            t->_timerIdle = !running;
        }
        unsigned steps = 1;
        if (running) {
            os::sleep(TIMER_TICK_MS);
        } else {
            while (t->_timerWake->try_wait()) { }
            const unsigned left = PROCESS_EVERY_TICKS - tick % PROCESS_EVERY_TICKS;
            const unsigned start = os::ticks();
            t->_timerWake->wait(left * TIMER_TICK_MS);
            t->_timerIdle = false;
            steps = (os::ticks() - start) / TIMER_TICK_MS;
            if (steps > left)
                steps = left;
        }
        os::mutex_guard lock(*t->_mtx);
        for (unsigned i = 0; i < steps; ++i) {
            kvUpdateNmea2KTimers();
            if (++tick % PROCESS_EVERY_TICKS == 0)
                kvProcessNmea2KMessages(t->_hnd);
        }
    }
}

void NMEA2000Transport::WakeTimerIfNeeded()
{
    if (_timerIdle && kvNmea2KTimersRunning() == KV_TRUE) {
        _timerIdle = false;
        _timerWake->post();
    }
}

uint32_t NMEA2000Transport::GetMaxPacketSize()
{
    return MAX_PACKET;
}

uint8_t NMEA2000Transport::GetUniqueID()
{
    os::mutex_guard lock(*_mtx);
    return kvCurrentNmea2KNad(_hnd);
}

bool NMEA2000Transport::Synch(uint32_t)
{
    kvNad nad;
    {
        os::mutex_guard lock(*_mtx);
        nad = kvCurrentNmea2KNad(_hnd);
    }
    while (nad == KV_NAD_NULL || nad == KV_NAD_GLOBAL) {
        {
            os::mutex_guard lock(*_mtx);
            kvProcessNmea2KMessages(_hnd);
            nad = kvCurrentNmea2KNad(_hnd);
            WakeTimerIfNeeded();
        }
        os::sleep(SYNCH_POLL_MS);
    }
    _connected = true;
    return true;
}

void NMEA2000Transport::PushBytes(kvUnt32 value, kvByte* out, kvByte count)
{
    put_le(out, count, value);
}

uint32_t NMEA2000Transport::SendPacket(uint8_t* data, uint32_t len, uint32_t)
{
    // A packet is at least its 16-bit message id; a shorter one would go out
    // as a carried packet that every receiver must drop.
    if (!data || len < 2 || len > MAX_PACKET)
        return 0;
    kvNmea2KMsg* msg = nullptr;
    {
        os::mutex_guard lock(*_mtx);
        kvNad nad = kvCurrentNmea2KNad(_hnd);
        if (nad == KV_NAD_NULL || nad == KV_NAD_GLOBAL)
            return 0;
    }
    for (int attempt = 0;; ++attempt) {
        {
            os::mutex_guard lock(*_mtx);
            kvProcessNmea2KMessages(_hnd);
            if (kvGetNmea2KTxMsgObject(_hnd, KV_MSG_FAST_PACKET, &msg) == KV_NMEA_OK)
                break;
        }
        if (attempt == NO_BUFFER_RETRIES) {
            os::log("Error:: Error no buffer for can");
            return 0xFFFFFFFFu;
        }
        os::sleep(1);
    }
    msg->priority = PRIORITY_CARRIED;
    msg->msgId.whole = KV_PGN_PROPRIETARY_FP;
    PushBytes(PROPRIETARY_HEADER, msg->data, 2);
    msg->data[2] = 0xFF;
    memcpy(msg->data + CARRIED_OFFSET, data, len);
    msg->lengthUsed = static_cast<kvUnt16>(len + CARRIED_OFFSET);
    os::mutex_guard lock(*_mtx);
    return kvSendNmea2KFastPacket(_hnd, &msg, &txSeq) == KV_NMEA_OK ? len : 0;
}

uint32_t NMEA2000Transport::ReceivePacket(uint8_t* buf, uint32_t size, uint32_t)
{
    kvNmea2KMsg* msg = nullptr;
    uint32_t result = 0;
    bool quiet;
    {
        os::mutex_guard lock(*_mtx);
        const kvUnt32 before = kvNmea2KFramesRead(_hnd);
        kvProcessNmea2KMessages(_hnd);
        quiet = kvNmea2KFramesRead(_hnd) == before;
        WakeTimerIfNeeded();
        kvNmeaStatus status = kvGetNextNmea2KMessage(_hnd, &msg);
        if (status == KV_NMEA_OK) {
            if (!ConvertNMEACertToolMsgs(_hnd, msg)) {
                uint16_t id = static_cast<uint16_t>(get_le(msg->data + CARRIED_OFFSET, 2));
                bool fromServer = (id & 0x8000) != 0;
                if (fromServer != _isServer && buf) {
                    result = msg->lengthUsed - CARRIED_OFFSET;
                    if (result > size)
                        result = size;
                    memcpy(buf, msg->data + CARRIED_OFFSET, result);
                }
            }
            kvFreeNmea2KRxMsgObject(_hnd, &msg);
            if (result != 0)
                _brisk_passes = BRISK_PASSES;
            return result;
        }
        if (status != KV_NMEA_RX_EMPTY)
            return 0;
    }
    // No message. The receive loop's pace is set here, and each pass costs a
    // wake-up, which on a busy bus costs more than the frames it reads, so the
    // pace follows the traffic:
    // - a pass that found the network quiet waits on the CAN socket for the
    //   next frame, at most as long as the timer thread leaves between its own
    //   passes through the stack (its 10 ms ticks run the timers meanwhile);
    // - for a few passes after a packet for this end, 1 ms pauses (the rest of
    //   an exchange follows quickly);
    // - frames of other devices only: 4 ms pauses; the frames wait in the
    //   socket and are read together.
    if (quiet) {
        kvWaitNmea2KFrame(_hnd, QUIET_WAIT_MS);
    } else if (_brisk_passes > 0) {
        --_brisk_passes;
        os::sleep(BRISK_PAUSE_MS);
    } else {
        os::sleep(BUSY_PAUSE_MS);
    }
    return 0;
}

bool NMEA2000Transport::ConvertNMEACertToolMsgs(kvN2KHandle hnd, kvNmea2KMsg* msg)
{
    switch (kvIdPgn(msg->msgId)) {
    case KV_PGN_PROPRIETARY_FP:
        if (msg->lengthUsed < 2 || get_le(msg->data, 2) != PROPRIETARY_HEADER)
            return true; // another maker's message
        if (msg->lengthUsed < CARRIED_MINIMUM) {
            os::log("Error:: Dropped a carried packet of %u bytes from %u", msg->lengthUsed, msg->sourceAddr);
            return true;
        }
        return false;
    case KV_PGN_ISO_REQUEST:
        IsoRequestResponder(hnd, msg);
        return true;
    case KV_PGN_GROUP_FUNCTION:
        NmeaComplexRCAResponder(hnd, msg);
        return true;
    default:
        return true;
    }
}

void NMEA2000Transport::IsoRequestResponder(kvN2KHandle hnd, kvNmea2KMsg* msg)
{
    os::mutex_guard lock(*_mtx);
    kvNad own = kvCurrentNmea2KNad(hnd);
    if (own > 253 || !ForMe(msg, own) || msg->lengthUsed < 3)
        return;
    kvUnt32 pgn = get_le(msg->data, 3);
    bool addressed = Addressed(msg, own);
    kvNad answerTo = addressed ? msg->sourceAddr : KV_NAD_GLOBAL;
    switch (pgn) {
    case KV_PGN_ISO_ADDRESS_CLAIM:
        break; // the stack answers
    case KV_PGN_PGN_LIST:
        TransmitTxList(hnd, answerTo, KV_MSG_FAST_PACKET);
        TransmitRxList(hnd, answerTo, KV_MSG_FAST_PACKET);
        break;
    case KV_PGN_PRODUCT_INFO:
        TransmitProductInfo(hnd, KV_NAD_GLOBAL, KV_MSG_FAST_PACKET);
        break;
    default:
        if (addressed)
            TransmitNack(hnd, pgn, msg->sourceAddr);
        break;
    }
}

void NMEA2000Transport::NmeaComplexRCAResponder(kvN2KHandle hnd, kvNmea2KMsg* msg)
{
    os::mutex_guard lock(*_mtx);
    kvNad own = kvCurrentNmea2KNad(hnd);
    if (own > 253 || msg->lengthUsed < 4)
        return;
    const kvByte* d = msg->data;
    kvByte function = d[0];
    kvUnt32 pgn = get_le(d + 1, 3);
    bool addressed = Addressed(msg, own);
    kvByte codes[256];

    if (function == KV_GF_COMMAND) {
        // Commands are never carried out.
        if (!addressed || msg->lengthUsed < KV_GF_COMMAND_PARAMS)
            return;
        kvByte count = UnsizedParameters(d[KV_GF_COMMAND_COUNT], KV_GF_PARAM_NOT_SUPPORTED, codes);
        bool known = pgn == KV_PGN_ISO_ADDRESS_CLAIM || pgn == KV_PGN_PGN_LIST || pgn == KV_PGN_PRODUCT_INFO;
        TransmitComplexNack(hnd, pgn, msg->sourceAddr, known ? KV_GF_PGN_ACCESS_DENIED : KV_GF_PGN_NOT_SUPPORTED,
            KV_GF_INTERVAL_DENIED, count, codes);
        return;
    }
    if (function != KV_GF_REQUEST || !ForMe(msg, own) || pgn == KV_PGN_ISO_ADDRESS_CLAIM
        || msg->lengthUsed < KV_GF_REQUEST_PARAMS)
        return;

    if (pgn != KV_PGN_PGN_LIST && pgn != KV_PGN_PRODUCT_INFO) {
        if (!addressed)
            return;
        kvByte interval = 0;
        for (int i = 4; i <= 9; ++i) {
            if (d[i] != 0xFF)
                interval = KV_GF_INTERVAL_DENIED;
        }
        kvByte count = UnsizedParameters(d[KV_GF_REQUEST_COUNT], KV_GF_PARAM_NOT_SUPPORTED, codes);
        TransmitComplexNack(hnd, pgn, msg->sourceAddr, KV_GF_PGN_NOT_SUPPORTED, interval, count, codes);
        return;
    }

    bool ok = d[4] == 0xFF && d[5] == 0xFF && d[6] == 0xFF && d[7] == 0xFF && (d[8] == 0x00 || d[8] == 0xFF)
        && (d[9] == 0x00 || d[9] == 0xFF);
    kvByte interval = ok ? 0 : KV_GF_INTERVAL_DENIED;
    int selector = -1;
    int count = 0;
    int wanted = d[10];
    kvUnt16 off = KV_GF_REQUEST_PARAMS;
    // Walk the parameters inside the message. An unknown field, or one that
    // does not fit, ends the walk with code 1: the count is cut after it.
    while (count < wanted) {
        int size = -1;
        kvByte field = off < msg->lengthUsed ? d[off] : 0;
        if (pgn == KV_PGN_PGN_LIST && field == 1)
            size = 1;
        else if (pgn == KV_PGN_PRODUCT_INFO && (field == 1 || field == 2))
            size = 2;
        else if (pgn == KV_PGN_PRODUCT_INFO && field >= 3 && field <= 6)
            size = TEXT_FIELD;
        if (size < 0 || off + 1 + size > msg->lengthUsed) {
            codes[count++] = KV_GF_PARAM_INVALID_FIELD;
            ok = false;
            break;
        }
        kvUnt32 value = get_le(d + off + 1, size > 4 ? 4 : size);
        kvByte code = KV_GF_PARAM_NOT_SUPPORTED;
        if (pgn == KV_PGN_PGN_LIST) {
            code = value <= 1 ? KV_GF_PARAM_OK : KV_GF_PARAM_OUT_OF_RANGE;
            if (code == KV_GF_PARAM_OK)
                selector = static_cast<int>(value);
        } else if (field == 2) {
            code = value == ProductCode() ? KV_GF_PARAM_OK : KV_GF_PARAM_OUT_OF_RANGE;
        }
        if (code != KV_GF_PARAM_OK)
            ok = false;
        codes[count++] = code;
        off = static_cast<kvUnt16>(off + 1 + size);
    }

    if (!ok) {
        if (addressed)
            TransmitComplexNack(
                hnd, pgn, msg->sourceAddr, KV_GF_PGN_ACK, interval, static_cast<kvByte>(count), codes);
        return;
    }
    kvNad answerTo = addressed ? msg->sourceAddr : KV_NAD_GLOBAL;
    if (pgn == KV_PGN_PRODUCT_INFO) {
        TransmitProductInfo(hnd, answerTo, KV_MSG_FAST_PACKET);
        return;
    }
    if (selector != 1)
        TransmitTxList(hnd, answerTo, KV_MSG_FAST_PACKET);
    if (selector != 0)
        TransmitRxList(hnd, answerTo, KV_MSG_FAST_PACKET);
}

kvNmeaStatus NMEA2000Transport::TransmitProductInfo(kvN2KHandle hnd, kvNad, kvByte kind)
{
    os::mutex_guard lock(*_mtx);
    kvNmea2KMsg* msg = nullptr;
    kvNmeaStatus status = kvGetNmea2KTxMsgObject(hnd, kind, &msg);
    if (status != KV_NMEA_OK)
        return status;
    kvByte* d = msg->data;
    PushBytes(NMEA2000_VERSION, d, 2);
    PushBytes(ProductCode(), d + 2, 2);
    memcpy(d + 4, modelId, TEXT_FIELD);
    memcpy(d + 36, swVersion, TEXT_FIELD);
    memcpy(d + 68, modelVersion, TEXT_FIELD);
    // The serial text is 32 characters; a shorter one is padded with spaces.
    char serial[TEXT_FIELD + 1];
    PadText(serial, _SerialNumber);
    memcpy(d + 100, serial, TEXT_FIELD);
    d[132] = CERTIFICATION_LEVEL;
    d[133] = LOAD_EQUIVALENCY;
    msg->lengthUsed = PRODUCT_INFO_SIZE;
    msg->priority = PRIORITY_MANAGEMENT;
    msg->msgId.whole = KV_PGN_PRODUCT_INFO;
    return kvSendNmea2KFastPacket(hnd, &msg, &prodInfoSeq);
}

kvNmeaStatus NMEA2000Transport::SendList(
    kvN2KHandle hnd, kvNad destination, kvByte which, const kvUnt32* pgns, int count, kvByte* sequence)
{
    os::mutex_guard lock(*_mtx);
    kvNmea2KMsg* msg = nullptr;
    kvNmeaStatus status = kvGetNmea2KTxMsgObject(hnd, KV_MSG_FAST_PACKET, &msg);
    if (status != KV_NMEA_OK)
        return status;
    msg->data[0] = which;
    for (int i = 0; i < count; ++i)
        PushBytes(pgns[i], msg->data + 1 + 3 * i, 3);
    msg->lengthUsed = static_cast<kvUnt16>(1 + 3 * count);
    msg->priority = PRIORITY_MANAGEMENT;
    msg->msgId.whole = KV_PGN_PGN_LIST | destination;
    return kvSendNmea2KFastPacket(hnd, &msg, sequence);
}

kvNmeaStatus NMEA2000Transport::TransmitTxList(kvN2KHandle hnd, kvNad destination, kvByte)
{
    return SendList(hnd, destination, 0, TX_LIST, sizeof TX_LIST / sizeof TX_LIST[0], &pgnListSeq);
}

kvNmeaStatus NMEA2000Transport::TransmitRxList(kvN2KHandle hnd, kvNad destination, kvByte)
{
    return SendList(hnd, destination, 1, RX_LIST, sizeof RX_LIST / sizeof RX_LIST[0], &pgnListSeq);
}

kvNmeaStatus NMEA2000Transport::TransmitNack(kvN2KHandle hnd, kvUnt32 pgn, kvNad destination)
{
    os::mutex_guard lock(*_mtx);
    kvNmea2KMsg* msg = nullptr;
    kvNmeaStatus status = kvGetNmea2KTxMsgObject(hnd, KV_MSG_SINGLE_FRAME, &msg);
    if (status != KV_NMEA_OK)
        return status;
    msg->data[0] = 1; // NACK
    memset(msg->data + 1, 0xFF, 4);
    PushBytes(pgn, msg->data + 5, 3);
    msg->lengthUsed = 8;
    msg->priority = PRIORITY_MANAGEMENT;
    msg->msgId.whole = KV_PGN_ISO_ACK | destination;
    return kvSendNmea2KSingleFrame(hnd, &msg);
}

kvNmeaStatus NMEA2000Transport::TransmitComplexNack(kvN2KHandle hnd, kvUnt32 pgn, kvNad destination,
    kvByte pgnError, kvByte intervalError, kvByte count, const kvByte* codes)
{
    os::mutex_guard lock(*_mtx);
    kvNmea2KMsg* msg = nullptr;
    kvNmeaStatus status = kvGetNmea2KTxMsgObject(hnd, KV_MSG_FAST_PACKET, &msg);
    if (status != KV_NMEA_OK)
        return status;
    kvByte* d = msg->data;
    d[0] = KV_GF_ACKNOWLEDGE;
    PushBytes(pgn, d + 1, 3);
    d[4] = static_cast<kvByte>(intervalError << 4 | (pgnError & 0xF));
    d[5] = count;
    for (int i = 0; i < count; ++i) {
        kvByte& b = d[6 + i / 2];
        if (i % 2 == 0)
            b = static_cast<kvByte>(0xF0 | (codes[i] & 0xF));
        else
            b = static_cast<kvByte>((b & 0x0F) | (codes[i] & 0xF) << 4);
    }
    msg->lengthUsed = static_cast<kvUnt16>(6 + (count + 1) / 2);
    msg->priority = KV_PRIORITY_GROUP_FUNCTION;
    msg->msgId.whole = KV_PGN_GROUP_FUNCTION | destination;
    kvByte* sequence = kvComplexReqAckCmdSequence(hnd);
    if (!sequence) {
        kvFreeNmea2KRxMsgObject(hnd, &msg);
        return KV_NMEA_BAD_HANDLE;
    }
    return kvSendNmea2KFastPacket(hnd, &msg, sequence);
}
