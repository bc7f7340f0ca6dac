#pragma once
// Lingo 0x00 of iAP for one iPod: identifies the unit as an accessory
// (token identification, or the basic form where the iPod cannot take
// tokens), learns the iPod's options, versions, largest payload and
// notifications, brings it into its extended interface mode and answers its
// questions about the accessory. Its steps drive the state machine's
// connection state.
//
// Every packet is built in a fixed buffer of 1028 bytes, in the small form;
// received fields are read only inside the packet's own length. All calls
// come with the global lock held (receive thread or client threads).

#include <stddef.h>
#include <stdint.h>

class IpodInterfaceDriver;
class IpodStateMachine;

class LingoGeneral {
public:
    enum IdentStep {
        IDENT_NONE = 0,
        IDENT_START = 1,
        IDENT_BASIC = 2,
        IDENT_TOKENS = 3,
        IDENT_REJECTED = 4,
        IDENT_LINGOES = 5,
        IDENT_ACCEPTED = 7,
        IDENT_REMOTE_UI = 8,
    };
    enum : uint32_t {
        kBuffer = 1028,
        kMaxTokenText = 54, // three texts of 54 keep the token set's length byte below 256
    };

    LingoGeneral(IpodStateMachine* machine, IpodInterfaceDriver* transport);
    virtual ~LingoGeneral();
    LingoGeneral(const LingoGeneral&) = delete;
    LingoGeneral& operator=(const LingoGeneral&) = delete;

    // The product name the unit identifies with (the controller gives "Stereo").
    void SetProductName(const char* name);
    void SetIdentStep(int step);
    int GetIdentStep() const { return _ident_step; }

    // A received packet of lingo 0x00 (start byte to checksum).
    void Receive(const uint8_t* packet, uint32_t length);

    // Requests (results as Send_iAp's).
    int RequestRemoteUiMode(); // 0x03
    int RequestName(); // 0x07, once
    int SendPreference(uint8_t pref_class, uint8_t setting, uint8_t restore);

    // The iPod's name, "iPod" until it is known (asks once).
    const char* GetName();
    bool NameKnown() const { return _known & kName; }
    bool SupportsOptions(uint32_t lingo, uint32_t low, uint32_t high) const;
    bool SupportsLingoVersion(uint32_t lingo, uint8_t major, uint8_t minor) const;
    uint32_t GetModelId() const { return _model_id; }
    uint32_t GetMaxPayload() const { return _max_payload; }
    bool VideoDelayWanted() const { return _video_delay_wanted; }
    uint8_t LastPreferenceClass() const { return _last_pref_class; }

    // The token set (0x39) for the current texts, as sent: start byte to the
    // byte before the checksum, with transaction ID id. Returns its length.
    uint32_t BuildTokenSet(uint16_t id, uint8_t* out) const;

    // The minimum firmware for a model byte (0xFF 0xFF 0xFF: none known).
    static void MinFirmware(uint8_t model, uint8_t version[3]);

private:
    enum Known : uint8_t { kName = 1, kSoftware = 2, kSerial = 4, kModel = 8 };
    enum Transaction { kAsInUse, kAlways, kNever };

    int Send(uint8_t command, const uint8_t* data, uint32_t n, Transaction rule);
    void HandleAck(const uint8_t* body, uint32_t length);
    void HandleTokenAcks(const uint8_t* data, uint32_t n);
    void HandleAccessoryInfo(const uint8_t* data, uint32_t n);
    void SendLingoOptionRequests();

    uint32_t _max_payload;
    int _ident_step;
    uint8_t _tx[kBuffer];
    IpodStateMachine* _machine;
    IpodInterfaceDriver* _transport;
    uint8_t _known;
    uint8_t _requested;
    char _ipod_name[100];
    uint32_t _model_id;
    uint64_t _lingo_options[15];
    uint32_t _device_options;
    uint32_t _device_id;
    uint8_t _last_pref_class;
    uint8_t _video_delay_wanted;
    uint8_t _lingo_versions[15][2];
    bool _end_sent; // 0x3B 0 went out in the token step
    char _product[kMaxTokenText + 1];
    char _manufacturer[kMaxTokenText + 1];
    char _model[kMaxTokenText + 1];
    char _serial[kMaxTokenText + 1];
};
