// The fields of the 64-bit ISO NAME: two little-endian 32-bit words of bit
// fields, least significant bits first.
#include "lib/base/byte_order.h"
#include "lib/n2k/kvnmea2k.h"

namespace {

struct NameBits {
    kvByte word;
    kvByte shift;
    kvByte width;
};

const NameBits nameBits[] = {
    { 0, 0, 21 }, // KV_NAME_ID_NUMBER
    { 0, 21, 11 }, // KV_NAME_MAN_CODE
    { 1, 0, 3 }, // KV_NAME_ECU_INST
    { 1, 3, 5 }, // KV_NAME_FUNC_INST
    { 1, 8, 8 }, // KV_NAME_FUNCTION
    { 1, 16, 1 }, // KV_NAME_RESERVE
    { 1, 17, 7 }, // KV_NAME_DEV_CLASS
    { 1, 24, 4 }, // KV_NAME_DC_INST
    { 1, 28, 3 }, // KV_NAME_IND_GROUP
    { 1, 31, 1 }, // KV_NAME_SCA
};

} // namespace

kvUnt32 kvNameGet(const kvNmea2KName* name, kvNameField field)
{
    const NameBits& b = nameBits[field];
    kvUnt32 word = get_le32(name->whole.bytes + 4 * b.word);
    kvUnt32 mask = b.width == 32 ? 0xFFFFFFFFu : (1u << b.width) - 1;
    return (word >> b.shift) & mask;
}

void kvNameSet(kvNmea2KName* name, kvNameField field, kvUnt32 value)
{
    const NameBits& b = nameBits[field];
    kvByte* p = name->whole.bytes + 4 * b.word;
    kvUnt32 word = get_le32(p);
    kvUnt32 mask = ((1u << b.width) - 1) << b.shift;
    word = (word & ~mask) | ((value << b.shift) & mask);
    put_le32(p, word);
}
