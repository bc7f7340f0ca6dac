// The NMEA 2000 network stack. All storage is static: one stack record with
// its pools, queues and claim state. See kvnmea2k.h for the contract.

#include "lib/n2k/kvnmea2k.h"

#include "lib/base/byte_order.h"

#include "lib/n2k/kvcan.h"
#include "lib/n2k/kvnmea2k_reset.h"

#include <stdint.h>
#include <string.h>

namespace {

// ---- Objects and pools --------------------------------------------------

struct internalMsgType;
typedef internalMsgType* nmeaIntMsgPtr;

// The single-frame object; a kvNmea2KMsg* handed out points at `m`.
struct internalMsgType {
    kvNmea2KMsg m;
    kvByte nmeaType; // KV_MSG_SINGLE_FRAME or KV_MSG_FAST_PACKET
    nmeaIntMsgPtr next;
};
typedef internalMsgType nmea2KMsgInt;

// The fast-packet object.
struct nmea2KFPMsgInt {
    internalMsgType base;
    kvByte sequence; // sequence identifier, 0..7
    kvUnt8 bytesExpected; // byte count announced in the first frame
    kvUnt16 timeout; // reassembly time-out, ticks
    kvUnt8 BytesSent; // bytes already transmitted
};

constexpr int SF_COUNT = 16;
constexpr int FP_COUNT = 64;

struct singleFrameMem {
    kvByte data[SF_COUNT][KV_SINGLE_FRAME_SIZE];
    nmea2KMsgInt msg[SF_COUNT];
    nmeaIntMsgPtr free;
};

struct fastPacketMem {
    kvByte data[FP_COUNT][KV_FAST_PACKET_SIZE];
    nmea2KFPMsgInt msg[FP_COUNT];
    nmeaIntMsgPtr free;
};

constexpr kvByte STATE_OPEN = 0x01;
constexpr kvByte STATE_NO_ADDRESS = 0x10; // claim in progress: no address may be used

struct nmea2KStack {
    kvNad sa;
    kvCanHndl hndl;
    kvByte channel;
    kvByte curState;
    singleFrameMem sf;
    fastPacketMem fp;
    nmeaIntMsgPtr startFPTxQueue;
    nmeaIntMsgPtr endFPTxQueue;
    kvByte cmplxSeq;
    nmeaIntMsgPtr fpRxInProgress;
    kvNmea2KMsg* recOut;
    kvNmea2KMsg* recIn;
    kvUnt8 acTimer;
    kvUnt8 acState; // a kvClaimState
    kvNmea2KName name;
    kvUnt32 acSeed;
    kvUnt8 saStart;
    kvUnt32 framesRead;
};

nmea2KStack stacks[1];
bool libInitialized = false;

struct msgTable {
    kvUnt32 msgId;
    kvBool notSF;
};

// The PGNs that pass the receive filter, ascending.
const msgTable watchFor[] = {
    { KV_PGN_ISO_ACK, KV_FALSE },
    { KV_PGN_ISO_REQUEST, KV_FALSE },
    { KV_PGN_ISO_TP_DATA, KV_FALSE },
    { KV_PGN_ISO_TP_CM, KV_FALSE },
    { KV_PGN_ISO_ADDRESS_CLAIM, KV_FALSE },
    { KV_PGN_COMMANDED_ADDRESS, KV_TRUE },
    { KV_PGN_GROUP_FUNCTION, KV_TRUE },
    { KV_PGN_PGN_LIST, KV_TRUE },
    { KV_PGN_PRODUCT_INFO, KV_TRUE },
    { KV_PGN_PROPRIETARY_FP, KV_TRUE },
    { KV_PGN_PROPRIETARY_FP_2, KV_TRUE },
};

constexpr kvUnt16 FP_RX_TIMEOUT = 76; // ticks without a frame before a reassembly is dropped
constexpr kvUnt8 CLAIM_OBJECTION_WAIT = 26; // ticks after a claim before the address is usable
constexpr kvUnt32 ID_MASK = 0x1FFFFFFF; // 29-bit identifier

kvNmea2KMsg* UserView(nmeaIntMsgPtr obj)
{
    return &obj->m;
}

nmeaIntMsgPtr Internal(kvNmea2KMsg* msg)
{
    return reinterpret_cast<nmeaIntMsgPtr>(msg);
}

nmea2KFPMsgInt* AsFastPacket(nmeaIntMsgPtr obj)
{
    return reinterpret_cast<nmea2KFPMsgInt*>(obj);
}

// The kind of a pointer handed in by the user: 1 or 2 when it is one of the
// pools' objects, 0 for anything else.
kvByte PoolKind(const nmea2KStack& s, const kvNmea2KMsg* msg)
{
    uintptr_t p = reinterpret_cast<uintptr_t>(msg);
    uintptr_t sf = reinterpret_cast<uintptr_t>(&s.sf.msg[0]);
    uintptr_t fp = reinterpret_cast<uintptr_t>(&s.fp.msg[0]);
    if (p >= sf && p < sf + sizeof s.sf.msg && (p - sf) % sizeof s.sf.msg[0] == 0)
        return KV_MSG_SINGLE_FRAME;
    if (p >= fp && p < fp + sizeof s.fp.msg && (p - fp) % sizeof s.fp.msg[0] == 0)
        return KV_MSG_FAST_PACKET;
    return 0;
}

nmeaIntMsgPtr TakeObject(nmea2KStack& s, kvByte kind)
{
    nmeaIntMsgPtr* head = kind == KV_MSG_SINGLE_FRAME ? &s.sf.free : &s.fp.free;
    nmeaIntMsgPtr obj = *head;
    if (obj) {
        *head = obj->next;
        obj->next = nullptr;
    }
    return obj;
}

void GiveBack(nmea2KStack& s, nmeaIntMsgPtr obj)
{
    nmeaIntMsgPtr* head = obj->nmeaType == KV_MSG_SINGLE_FRAME ? &s.sf.free : &s.fp.free;
    obj->next = *head;
    *head = obj;
}

void BuildStack(nmea2KStack& s)
{
    memset(&s, 0, sizeof s);
    for (int i = 0; i < SF_COUNT; ++i) {
        nmea2KMsgInt& obj = s.sf.msg[i];
        obj.m.data = s.sf.data[i];
        obj.nmeaType = KV_MSG_SINGLE_FRAME;
        obj.next = i + 1 < SF_COUNT ? &s.sf.msg[i + 1] : nullptr;
    }
    s.sf.free = &s.sf.msg[0];
    for (int i = 0; i < FP_COUNT; ++i) {
        internalMsgType& obj = s.fp.msg[i].base;
        obj.m.data = s.fp.data[i];
        obj.nmeaType = KV_MSG_FAST_PACKET;
        obj.next = i + 1 < FP_COUNT ? &s.fp.msg[i + 1].base : nullptr;
    }
    s.fp.free = &s.fp.msg[0].base;
    s.hndl = KV_CAN_NO_HANDLE;
    s.cmplxSeq = 0;
}

bool Usable(kvN2KHandle handle)
{
    return libInitialized && handle == 0 && (stacks[0].curState & STATE_OPEN);
}

// Status of the common checks of the handle-taking calls.
kvNmeaStatus CheckHandle(kvN2KHandle handle)
{
    if (!libInitialized)
        return KV_NMEA_NOT_INITIALISED;
    if (handle != 0 || !(stacks[0].curState & STATE_OPEN))
        return KV_NMEA_BAD_HANDLE;
    return KV_NMEA_OK;
}

// The checks every call that takes a handle and an object pointer begins with.
kvNmeaStatus CheckCall(kvN2KHandle handle, kvNmea2KMsg** msg)
{
    kvNmeaStatus status = CheckHandle(handle);
    if (status == KV_NMEA_OK && !msg)
        status = KV_NMEA_INVALID_ARG;
    return status;
}

void AppendToRxQueue(nmea2KStack& s, nmeaIntMsgPtr obj)
{
    obj->next = nullptr;
    if (s.recIn)
        Internal(s.recIn)->next = obj;
    else
        s.recOut = UserView(obj);
    s.recIn = UserView(obj);
}

// The 29-bit identifier of a message the stack sends.
kvUnt32 TxIdentifier(const nmea2KStack& s, const kvNmea2KMsg& m)
{
    kvUnt32 id = (m.msgId.whole & 0x1FFFF) | static_cast<kvUnt32>(m.priority & 7) << 18;
    return ((id << 8) | s.sa) & ID_MASK;
}


// ---- Address claim --------------------------------------------------------

enum class ClaimEvent { None, Contending, Request };

kvUnt8 RandomDelay(nmea2KStack& s)
{
    s.acSeed = s.acSeed * 1103515245u + 12345u;
    return static_cast<kvUnt8>((((s.acSeed >> 16) & 0xFF) * 15) >> 8);
}

kvCanStatus TransmitAddressClaim(nmea2KStack& s)
{
    kvRawCanMsg f;
    memset(&f, 0, sizeof f);
    f.msgType = KV_CAN_MSG_EXT;
    f.msgID = KV_ID_ADDRESS_CLAIM_TO_ALL | s.sa;
    f.dlc = 8;
    memcpy(f.data, s.name.whole.bytes, 8);
    return kvCanWrite(s.hndl, &f);
}

// True when the own NAME beats the contender's: compared as 64-bit numbers,
// the lower wins; identical NAMEs lose.
bool WonAddressClaim(const nmea2KStack& s, const kvByte* contender)
{
    for (int k = 7; k >= 0; --k) {
        if (s.name.whole.bytes[k] != contender[k])
            return s.name.whole.bytes[k] < contender[k];
    }
    return false;
}

// One transition of the claim state machine at most.
void PerformAddressClaim(nmea2KStack& s, ClaimEvent event, const kvByte* contender)
{
    switch (s.acState) {
    case KV_CLAIM_START: // start
        s.acTimer = RandomDelay(s);
        s.acState = KV_CLAIM_DELAY;
        break;
    case KV_CLAIM_DELAY: // wait before claiming
        if (s.acTimer == 0)
            s.acState = KV_CLAIM_SEND;
        break;
    case KV_CLAIM_SEND: // claim
        if (TransmitAddressClaim(s) == KV_CAN_OK) {
            s.acTimer = CLAIM_OBJECTION_WAIT;
            s.acState = KV_CLAIM_OBJECTIONS;
        } else {
            s.acTimer = RandomDelay(s);
            s.acState = KV_CLAIM_DELAY;
        }
        break;
    case KV_CLAIM_OBJECTIONS: // claimed, waiting for objections
        if (event == ClaimEvent::Contending) {
            s.acState = WonAddressClaim(s, contender) ? KV_CLAIM_SEND : KV_CLAIM_NEXT_ADDRESS;
        } else if (event == ClaimEvent::None && s.acTimer == 0) {
            s.curState &= ~STATE_NO_ADDRESS;
            s.saStart = s.sa;
            s.acState = KV_CLAIM_HELD;
        }
        break;
    case KV_CLAIM_NEXT_ADDRESS: { // try the next address
        kvNad next = s.sa + 1 > KV_NAD_MAX_CLAIMABLE ? 0 : s.sa + 1;
        if (next == s.saStart) {
            s.sa = KV_NAD_NULL;
            s.curState &= ~STATE_NO_ADDRESS;
            s.acTimer = RandomDelay(s);
            s.acState = KV_CLAIM_CANNOT_DELAY;
        } else {
            s.sa = next;
            s.acState = KV_CLAIM_SEND;
        }
        break;
    }
    case KV_CLAIM_HELD: // address held
        if (event == ClaimEvent::Contending) {
            if (WonAddressClaim(s, contender)) {
                s.acState = KV_CLAIM_REANNOUNCE;
            } else {
                s.curState |= STATE_NO_ADDRESS;
                s.acState = KV_CLAIM_NEXT_ADDRESS;
            }
        } else if (event == ClaimEvent::Request) {
            s.acState = KV_CLAIM_REANNOUNCE;
        }
        break;
    case KV_CLAIM_CANNOT_DELAY: // cannot claim, waiting
        if (s.acTimer == 0)
            s.acState = KV_CLAIM_CANNOT_SEND;
        break;
    case KV_CLAIM_CANNOT_SEND: // announce cannot claim (source 254)
        if (TransmitAddressClaim(s) == KV_CAN_OK) {
            s.acState = KV_CLAIM_CANNOT_IDLE;
        } else {
            s.acTimer = RandomDelay(s);
            s.acState = KV_CLAIM_CANNOT_DELAY;
        }
        break;
    case KV_CLAIM_CANNOT_IDLE: // cannot claim, idle: a request is answered after a random delay
        if (event == ClaimEvent::Request) {
            s.acTimer = RandomDelay(s);
            s.acState = KV_CLAIM_CANNOT_DELAY;
        }
        break;
    case KV_CLAIM_REANNOUNCE: // re-announce
        if (TransmitAddressClaim(s) == KV_CAN_OK) {
            s.acState = KV_CLAIM_HELD;
        } else {
            s.curState |= STATE_NO_ADDRESS;
            s.acTimer = RandomDelay(s);
            s.acState = KV_CLAIM_DELAY;
        }
        break;
    default:
        s.acState = KV_CLAIM_START;
        break;
    }
}

// ---- Sending ---------------------------------------------------------------

kvNmeaStatus QueueFastPacket(nmea2KStack& s, kvNmea2KMsg** msg, kvByte* sequence)
{
    nmeaIntMsgPtr obj = Internal(*msg);
    kvNmeaStatus status = KV_NMEA_OK;
    if (s.curState & STATE_NO_ADDRESS)
        status = KV_NMEA_CLAIMING;
    else if (s.sa == KV_NAD_NULL)
        status = KV_NMEA_NO_ADDRESS;
    else if (obj->m.lengthUsed > KV_FAST_PACKET_SIZE)
        status = KV_NMEA_INVALID_ARG;
    *msg = nullptr;
    if (status != KV_NMEA_OK) {
        GiveBack(s, obj);
        return status;
    }
    nmea2KFPMsgInt* fp = AsFastPacket(obj);
    fp->sequence = *sequence & 7;
    *sequence = (*sequence + 1) & 7;
    fp->BytesSent = 0;
    obj->next = nullptr;
    if (s.endFPTxQueue)
        s.endFPTxQueue->next = obj;
    else
        s.startFPTxQueue = obj;
    s.endFPTxQueue = obj;
    return KV_NMEA_OK;
}

// Sends the fast packet at the head of the transmit queue, frame after frame.
// A failed write leaves it at the head; the next call resumes with that frame.
void PackageFPSend(nmea2KStack& s)
{
    nmeaIntMsgPtr obj = s.startFPTxQueue;
    if (!obj || (s.curState & STATE_NO_ADDRESS) || s.sa == KV_NAD_NULL)
        return;
    nmea2KFPMsgInt* fp = AsFastPacket(obj);
    const kvNmea2KMsg& m = obj->m;
    for (;;) {
        kvRawCanMsg f;
        memset(&f, 0, sizeof f);
        f.msgType = KV_CAN_MSG_EXT;
        f.msgID = TxIdentifier(s, m);
        f.dlc = 8;
        memset(f.data, 0xFF, sizeof f.data);
        kvByte counter;
        int count;
        if (fp->BytesSent == 0) {
            counter = 0;
            f.data[1] = static_cast<kvByte>(m.lengthUsed & 0xFF);
            count = m.lengthUsed < 6 ? m.lengthUsed : 6;
            memcpy(&f.data[2], m.data, count);
        } else {
            counter = static_cast<kvByte>((fp->BytesSent - 6) / 7 + 1);
            int left = m.lengthUsed - fp->BytesSent;
            count = left < 7 ? left : 7;
            memcpy(&f.data[1], m.data + fp->BytesSent, count);
        }
        f.data[0] = static_cast<kvByte>(fp->sequence << 5 | (counter & 0x1F));
        if (kvCanWrite(s.hndl, &f) != KV_CAN_OK)
            return;
        fp->BytesSent = static_cast<kvUnt8>(fp->BytesSent + count);
        if (fp->BytesSent >= m.lengthUsed)
            break;
    }
    s.startFPTxQueue = obj->next;
    if (!s.startFPTxQueue)
        s.endFPTxQueue = nullptr;
    GiveBack(s, obj);
}

// ---- Group-function request for the address claim -----------------------


struct NameParam {
    kvByte field;
    kvByte size;
    kvNameField name;
    kvUnt32 mask; // 0: not compared
};

const NameParam nameParams[] = {
    { 1, 3, KV_NAME_ID_NUMBER, 0 },
    { 2, 2, KV_NAME_MAN_CODE, 0x7FF },
    { 3, 1, KV_NAME_ECU_INST, 0x7 },
    { 4, 1, KV_NAME_FUNC_INST, 0x1F },
    { 5, 1, KV_NAME_FUNCTION, 0xFF },
    { 7, 1, KV_NAME_DEV_CLASS, 0x7F },
    { 8, 1, KV_NAME_DC_INST, 0xF },
    { 9, 1, KV_NAME_IND_GROUP, 0x7 },
};

// Applied to every completed fast packet: true only for a group-function
// request for PGN 60928 whose parameters all match the own NAME. Addressed
// requests that do not match are acknowledged with their parameter codes.
bool ComplexAddressClaimRequestForMe(nmea2KStack& s, const kvNmea2KMsg& req)
{
    const kvByte* d = req.data;
    kvNad dest = kvIdPs(req.msgId);
    if ((req.msgId.whole & ~0xFFu) != KV_PGN_GROUP_FUNCTION || req.lengthUsed < 11 || d[0] != KV_GF_REQUEST
        || (dest != KV_NAD_GLOBAL && dest != s.sa) || get_le(d + 1, KV_PGN_BYTES) != KV_PGN_ISO_ADDRESS_CLAIM)
        return false;
    bool addressed = dest == s.sa;
    nmeaIntMsgPtr ack = addressed ? TakeObject(s, KV_MSG_FAST_PACKET) : nullptr;

    bool matched = d[4] == 0xFF && d[5] == 0xFF && d[6] == 0xFF && d[7] == 0xFF
        && (d[8] == 0x00 || d[8] == 0xFF) && (d[9] == 0x00 || d[9] == 0xFF);
    kvByte intervalError = matched ? 0x00 : 0x30;

    // Walk the parameters inside the message: one that does not fit gets an
    // error code and ends the walk, cutting the count.
    kvByte codes[255];
    int count = 0;
    int wanted = d[10];
    int off = 11;
    while (count < wanted) {
        kvByte code = KV_GF_PARAM_INVALID_FIELD;
        int size = 1;
        const NameParam* param = nullptr;
        if (off < req.lengthUsed) {
            for (const NameParam& p : nameParams) {
                if (p.field == d[off])
                    param = &p;
            }
            if (param)
                size = param->size;
        }
        if (off + 1 + size > req.lengthUsed) {
            codes[count++] = KV_GF_PARAM_INVALID_FIELD;
            matched = false;
            break;
        }
        if (param && param->mask != 0) {
            kvUnt32 value = get_le(d + off + 1, size) & param->mask;
            code = value == kvNameGet(&s.name, param->name) ? KV_GF_PARAM_OK : KV_GF_PARAM_OUT_OF_RANGE;
        }
        if (code != KV_GF_PARAM_OK)
            matched = false;
        codes[count++] = code;
        off += 1 + size;
    }

    if (matched) {
        if (ack)
            GiveBack(s, ack);
        return true;
    }
    if (!ack)
        return false;
    kvByte* a = ack->m.data;
    a[0] = KV_GF_ACKNOWLEDGE;
    put_le(a + 1, KV_PGN_BYTES, KV_PGN_ISO_ADDRESS_CLAIM);
    a[4] = intervalError;
    a[5] = static_cast<kvByte>(count);
    for (int i = 0; i < count; ++i) {
        kvByte& b = a[6 + i / 2];
        b = (i % 2 == 0) ? static_cast<kvByte>(0xF0 | codes[i])
                         : static_cast<kvByte>((b & 0x0F) | codes[i] << 4);
    }
    ack->m.lengthUsed = static_cast<kvUnt16>(6 + (count + 1) / 2);
    ack->m.priority = KV_PRIORITY_GROUP_FUNCTION;
    ack->m.msgId.whole = KV_PGN_GROUP_FUNCTION | req.sourceAddr;
    kvNmea2KMsg* out = UserView(ack);
    QueueFastPacket(s, &out, &s.cmplxSeq);
    return false;
}

// ---- Receiving -------------------------------------------------------------

struct FrameHeader {
    kvUnt32 P; // PGN identifier: PS, PF and DP
    kvNad source;
    kvByte priority;
};

// Payload bytes of a frame: its dlc, at most the 8 of the record.
int FrameLength(const kvRawCanMsg& f)
{
    return f.dlc < KV_SINGLE_FRAME_SIZE ? f.dlc : KV_SINGLE_FRAME_SIZE;
}

void PutSingleFrameOnRxQueue(nmea2KStack& s, const kvRawCanMsg& f, const FrameHeader& h)
{
    nmeaIntMsgPtr obj = TakeObject(s, KV_MSG_SINGLE_FRAME);
    if (!obj)
        return;
    obj->m.sourceAddr = h.source;
    obj->m.msgId.whole = h.P;
    obj->m.priority = h.priority;
    obj->m.lengthUsed = static_cast<kvUnt16>(FrameLength(f));
    memcpy(obj->m.data, f.data, KV_SINGLE_FRAME_SIZE);
    AppendToRxQueue(s, obj);
}

kvUnt32 RxKey(const internalMsgType& obj)
{
    return obj.m.msgId.whole << 8 | obj.m.sourceAddr;
}

void Unlink(nmea2KStack& s, nmeaIntMsgPtr prev, nmeaIntMsgPtr obj)
{
    if (prev)
        prev->next = obj->next;
    else
        s.fpRxInProgress = obj->next;
    obj->next = nullptr;
}

void AppendBytes(nmea2KFPMsgInt* fp, const kvByte* bytes, int count)
{
    kvNmea2KMsg& m = fp->base.m;
    for (int i = 0; i < count && m.lengthUsed < fp->bytesExpected; ++i)
        m.data[m.lengthUsed++] = bytes[i];
}

void ProcessFastPacketFrame(nmea2KStack& s, const kvRawCanMsg& f, const FrameHeader& h)
{
    kvUnt32 key = h.P << 8 | h.source;
    kvByte counter = f.data[0] & 0x1F;
    kvByte sequence = f.data[0] >> 5;
    // Only the bytes the frame carries count. A frame without its counter (and,
    // for a first frame, its length byte) is dropped; one that carries less
    // than its full share and does not complete the message leaves a gap that
    // no later frame can fill: the reassembly is discarded.
    int share = counter == 0 ? 6 : 7;
    int carried = FrameLength(f) - (8 - share);
    if (carried < 0)
        return;
    nmeaIntMsgPtr prev = nullptr;
    nmeaIntMsgPtr cur = s.fpRxInProgress;
    while (cur && RxKey(*cur) < key) {
        prev = cur;
        cur = cur->next;
    }
    bool inList = cur && RxKey(*cur) == key;
    nmea2KFPMsgInt* fp;
    if (inList) {
        fp = AsFastPacket(cur);
        kvNmea2KMsg& m = cur->m;
        if (counter == 0) {
            if (f.data[1] > KV_FAST_PACKET_SIZE) {
                // A new message that no buffer can hold: it supersedes this one.
                Unlink(s, prev, cur);
                GiveBack(s, cur);
                return;
            }
            fp->sequence = sequence;
            m.priority = h.priority;
            m.lengthUsed = 0;
            fp->bytesExpected = f.data[1];
            AppendBytes(fp, &f.data[2], carried);
        } else if (sequence != fp->sequence) {
            return;
        } else if (counter == (m.lengthUsed - 6) / 7 + 1) {
            AppendBytes(fp, &f.data[1], carried);
        } else {
            Unlink(s, prev, cur);
            GiveBack(s, cur);
            return;
        }
    } else {
        if (counter != 0 || f.data[1] > KV_FAST_PACKET_SIZE)
            return;
        nmeaIntMsgPtr obj = TakeObject(s, KV_MSG_FAST_PACKET);
        if (!obj)
            return;
        fp = AsFastPacket(obj);
        obj->m.sourceAddr = h.source;
        obj->m.msgId.whole = h.P;
        obj->m.priority = h.priority;
        obj->m.lengthUsed = 0;
        fp->sequence = sequence;
        fp->bytesExpected = f.data[1];
        AppendBytes(fp, &f.data[2], carried);
    }

    nmeaIntMsgPtr obj = &fp->base;
    if (obj->m.lengthUsed < fp->bytesExpected) {
        if (carried < share) {
            if (inList)
                Unlink(s, prev, obj);
            GiveBack(s, obj);
            return;
        }
        fp->timeout = FP_RX_TIMEOUT;
        if (!inList) {
            // After the last smaller key.
            obj->next = cur;
            if (prev)
                prev->next = obj;
            else
                s.fpRxInProgress = obj;
        }
        return;
    }
    if (inList)
        Unlink(s, prev, obj);
    if (ComplexAddressClaimRequestForMe(s, obj->m))
        PerformAddressClaim(s, ClaimEvent::Request, nullptr);
    AppendToRxQueue(s, obj);
}

const msgTable* Watched(kvUnt32 pgn)
{
    for (const msgTable& entry : watchFor) {
        if (entry.msgId == pgn)
            return &entry;
        if (entry.msgId > pgn)
            break;
    }
    return nullptr;
}

void ProcessFrame(nmea2KStack& s, const kvRawCanMsg& f)
{
    // Only 29-bit data frames carry NMEA 2000 messages.
    if (!(f.msgType & KV_CAN_MSG_EXT) || (f.msgType & KV_CAN_MSG_REMOTE))
        return;
    kvUnt32 id = f.msgID & ID_MASK;
    FrameHeader h;
    h.source = static_cast<kvNad>(id & 0xFF);
    h.P = (id >> 8) & 0x1FFFF;
    h.priority = static_cast<kvByte>((id >> 26) & 7);
    kvNmea2KId msgId { h.P };
    const msgTable* entry = Watched(kvIdPgn(msgId));
    if (!entry)
        return;
    kvNad dest = kvIdDestination(msgId);
    if (dest != KV_NAD_GLOBAL && ((s.curState & STATE_NO_ADDRESS) || dest != s.sa))
        return;
    if (entry->notSF) {
        ProcessFastPacketFrame(s, f, h);
        return;
    }
    switch (entry->msgId) {
    case KV_PGN_ISO_ACK:
        return;
    case KV_PGN_ISO_REQUEST:
        // The requested PGN is 3 bytes; bytes past the dlc are not the sender's.
        if (FrameLength(f) >= KV_PGN_BYTES && get_le(f.data, KV_PGN_BYTES) == KV_PGN_ISO_ADDRESS_CLAIM)
            PerformAddressClaim(s, ClaimEvent::Request, nullptr);
        break;
    case KV_PGN_ISO_ADDRESS_CLAIM:
        // Only a whole NAME can contend: a shorter claim is not arbitrated.
        if (h.source == s.sa && FrameLength(f) == 8)
            PerformAddressClaim(s, ClaimEvent::Contending, f.data);
        break;
    default:
        break;
    }
    PutSingleFrameOnRxQueue(s, f, h);
}

void ClearIncompleteFastPackets(nmea2KStack& s)
{
    nmeaIntMsgPtr prev = nullptr;
    nmeaIntMsgPtr cur = s.fpRxInProgress;
    while (cur) {
        nmeaIntMsgPtr next = cur->next;
        if (AsFastPacket(cur)->timeout == 0) {
            Unlink(s, prev, cur);
            GiveBack(s, cur);
        } else {
            prev = cur;
        }
        cur = next;
    }
}

} // namespace

// ---- Interface -------------------------------------------------------------

void kvResetNmea2K()
{
    BuildStack(stacks[0]);
    libInitialized = false;
}

void kvInitNmea2K()
{
    if (libInitialized)
        return;
    BuildStack(stacks[0]);
    kvInitCan();
    libInitialized = true;
}

kvNmeaStatus kvOpenNmea2K(kvByte channel, kvNad startAddress, kvNmea2KName* name, kvN2KHandle* handle)
{
    if (!libInitialized)
        return KV_NMEA_NOT_INITIALISED;
    nmea2KStack& s = stacks[0];
    if (s.curState & STATE_OPEN)
        return KV_NMEA_ALREADY_OPEN;
    if (!handle || startAddress > KV_NAD_MAX_CLAIMABLE || !name)
        return KV_NMEA_INVALID_ARG;
    kvCanHndl hw = KV_CAN_NO_HANDLE;
    kvCanStatus status = kvCanOpenChannel(channel, KV_CAN_OPEN_FLAGS, &hw);
    if (status != KV_CAN_OK)
        return status;
    status = kvCanSetBusOutputControl(hw, KV_CAN_DRIVER_NORMAL);
    if (status == KV_CAN_OK)
        status = kvCanAcceptFilter(hw, 0, KV_CAN_FILTER_EXT_MASK);
    if (status == KV_CAN_OK)
        status = kvCanAcceptFilter(hw, 0, KV_CAN_FILTER_EXT_CODE);
    if (status == KV_CAN_OK)
        status = kvCanSetBusTiming(hw, KV_CAN_BITRATE_250K, 0, 0, 0, 0, 0);
    if (status != KV_CAN_OK) {
        kvCanCloseChannel(hw);
        return status;
    }
    s.channel = channel;
    s.curState |= STATE_OPEN | STATE_NO_ADDRESS;
    s.hndl = hw;
    s.sa = startAddress;
    s.saStart = startAddress;
    s.name = *name;
    s.acSeed = kvNameGet(name, KV_NAME_ID_NUMBER);
    *handle = 0;
    return KV_NMEA_OK;
}

void kvProcessNmea2KMessages(kvN2KHandle handle)
{
    if (!Usable(handle))
        return;
    nmea2KStack& s = stacks[0];
    kvRawCanMsg frame;
    while (kvCanRead(s.hndl, &frame) == KV_CAN_OK) {
        ++s.framesRead;
        ProcessFrame(s, frame);
    }
    PerformAddressClaim(s, ClaimEvent::None, nullptr);
    ClearIncompleteFastPackets(s);
    PackageFPSend(s);
}

kvBool kvNmea2KTimersRunning()
{
    const nmea2KStack& s = stacks[0];
    return s.acTimer != 0 || s.fpRxInProgress != nullptr ? KV_TRUE : KV_FALSE;
}

kvUnt32 kvNmea2KFramesRead(kvN2KHandle handle)
{
    return Usable(handle) ? stacks[0].framesRead : 0;
}

kvNmeaStatus kvWaitNmea2KFrame(kvN2KHandle handle, kvUnt32 timeout_ms)
{
    // Only the channel handle is read: it is set once, when the stack opens,
    // before any other thread uses the stack.
    if (handle != 0)
        return KV_NMEA_BAD_HANDLE;
    return kvCanWaitForFrame(stacks[0].hndl, timeout_ms) == KV_CAN_OK ? KV_NMEA_OK : KV_NMEA_RX_EMPTY;
}

void kvUpdateNmea2KTimers()
{
    nmea2KStack& s = stacks[0];
    for (nmeaIntMsgPtr cur = s.fpRxInProgress; cur; cur = cur->next) {
        nmea2KFPMsgInt* fp = AsFastPacket(cur);
        if (fp->timeout)
            --fp->timeout;
    }
    if (s.acTimer)
        --s.acTimer;
}

kvNmeaStatus kvGetNextNmea2KMessage(kvN2KHandle handle, kvNmea2KMsg** msg)
{
    if (msg)
        *msg = nullptr;
    kvNmeaStatus status = CheckCall(handle, msg);
    if (status != KV_NMEA_OK)
        return status;
    nmea2KStack& s = stacks[0];
    if (!s.recOut)
        return KV_NMEA_RX_EMPTY;
    nmeaIntMsgPtr obj = Internal(s.recOut);
    s.recOut = obj->next ? UserView(obj->next) : nullptr;
    if (!s.recOut)
        s.recIn = nullptr;
    obj->next = nullptr;
    *msg = UserView(obj);
    return KV_NMEA_OK;
}

kvNmeaStatus kvFreeNmea2KRxMsgObject(kvN2KHandle handle, kvNmea2KMsg** msg)
{
    kvNmeaStatus status = CheckCall(handle, msg);
    if (status != KV_NMEA_OK)
        return status;
    if (!*msg || PoolKind(stacks[0], *msg) == 0)
        return KV_NMEA_INVALID_ARG;
    GiveBack(stacks[0], Internal(*msg));
    *msg = nullptr;
    return KV_NMEA_OK;
}

kvNmeaStatus kvGetNmea2KTxMsgObject(kvN2KHandle handle, kvByte msgSize, kvNmea2KMsg** msg)
{
    if (msg)
        *msg = nullptr;
    kvNmeaStatus status = CheckCall(handle, msg);
    if (status != KV_NMEA_OK)
        return status;
    if (msgSize != KV_MSG_SINGLE_FRAME && msgSize != KV_MSG_FAST_PACKET)
        return KV_NMEA_INVALID_ARG;
    nmeaIntMsgPtr obj = TakeObject(stacks[0], msgSize);
    if (!obj)
        return KV_NMEA_NO_OBJECT;
    *msg = UserView(obj);
    return KV_NMEA_OK;
}

kvNmeaStatus kvSendNmea2KSingleFrame(kvN2KHandle handle, kvNmea2KMsg** msg)
{
    kvNmeaStatus status = CheckCall(handle, msg);
    if (status != KV_NMEA_OK)
        return status;
    if (!*msg)
        return KV_NMEA_INVALID_ARG;
    nmea2KStack& s = stacks[0];
    kvByte kind = PoolKind(s, *msg);
    if (kind == 0)
        return KV_NMEA_INVALID_ARG;
    nmeaIntMsgPtr obj = Internal(*msg);
    *msg = nullptr;
    if (kind != KV_MSG_SINGLE_FRAME)
        status = KV_NMEA_INVALID_ARG;
    else if (s.curState & STATE_NO_ADDRESS)
        status = KV_NMEA_CLAIMING;
    else if (s.sa == KV_NAD_NULL)
        status = KV_NMEA_NO_ADDRESS;
    else if (obj->m.lengthUsed > KV_SINGLE_FRAME_SIZE)
        status = KV_NMEA_INVALID_ARG;
    if (status == KV_NMEA_OK) {
        kvRawCanMsg f;
        memset(&f, 0, sizeof f);
        f.msgType = KV_CAN_MSG_EXT;
        f.msgID = TxIdentifier(s, obj->m);
        f.dlc = static_cast<kvByte>(obj->m.lengthUsed);
        memcpy(f.data, obj->m.data, KV_SINGLE_FRAME_SIZE);
        status = kvCanWrite(s.hndl, &f);
    }
    GiveBack(s, obj);
    return status;
}

kvNmeaStatus kvSendNmea2KFastPacket(kvN2KHandle handle, kvNmea2KMsg** msg, kvByte* sequence)
{
    kvNmeaStatus status = CheckCall(handle, msg);
    if (status != KV_NMEA_OK)
        return status;
    nmea2KStack& s = stacks[0];
    if (!*msg)
        return KV_NMEA_INVALID_ARG;
    kvByte kind = PoolKind(s, *msg);
    if (kind == 0)
        return KV_NMEA_INVALID_ARG;
    if (!sequence || kind != KV_MSG_FAST_PACKET) {
        GiveBack(s, Internal(*msg));
        *msg = nullptr;
        return KV_NMEA_INVALID_ARG;
    }
    return QueueFastPacket(s, msg, sequence);
}

kvByte kvMessageType(kvNmea2KMsg* msg)
{
    return msg ? Internal(msg)->nmeaType : 0;
}

kvNad kvCurrentNmea2KNad(kvN2KHandle handle)
{
    if (!Usable(handle))
        return KV_NAD_NULL;
    if (stacks[0].curState & STATE_NO_ADDRESS)
        return KV_NAD_GLOBAL;
    return stacks[0].sa;
}

kvByte* kvComplexReqAckCmdSequence(kvN2KHandle handle)
{
    return Usable(handle) ? &stacks[0].cmplxSeq : nullptr;
}

kvNmeaStatus kvChangeName(kvN2KHandle handle, kvNmea2KName* name)
{
    if (Usable(handle) && name) {
        stacks[0].name = *name;
        PerformAddressClaim(stacks[0], ClaimEvent::Request, nullptr);
    }
    return KV_NMEA_OK;
}
