/*
 * Turns updates of menu elements into tuner actions on the wired remote. The callback reads the
 * element's "actionid" and branches on it: scan and store go to the tuner screen, direct presets
 * send their own frequency through the client, and references are first resolved in the client's
 * current model by referenced_frequency. An action id without a case changes nothing.
 */
#include "project/client/remote/remote_screens.h"

#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/log.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/kp350_client.h"

namespace {

// These must equal the "actionid" values carried by the model's elements; a value changed only
// here would land in the default branch. The numbers have a gap: 100011 has no action.
enum ActionId {
    ScanDown = 100005,
    ScanUp = 100006,
    FmPreset = 100007,
    StorePreset = 100008,
    StorePreset2 = 100009,
    FmPresetReference = 100010,
    AmPreset = 100012,
    AmPresetReference = 100013,
};

// The slot a preset reference names: child "preset" of the list that is
// child 1 of the reference's grandparent. False (logged) when the slot is
// missing or not active: there is nothing to tune.
bool referenced_frequency(Base_Model* model, Element* e, int* freq)
{
    int preset = 0;
    Element* parent = e->GetParent();
    Element* grand = parent ? parent->GetParent() : nullptr;
    if (!model || !grand || !e->GetIntProperty("preset", &preset)) {
        os::log("Remote:: preset reference without its preset list");
        return false;
    }
    // Freq and Active are copied out before slot and list are released, so the checks further down
    // can return early without leaving a reference behind.
    Element* list = model->GetChild(grand, 1);
    Element* slot = list ? model->GetChild(list, preset) : nullptr;
    bool active = false;
    bool found = slot && slot->GetIntProperty("Freq", freq);
    if (slot) {
        slot->GetBoolProperty("Active", &active);
        slot->Release();
    }
    if (list)
        list->Release();
    if (!found || !active) {
        os::log("Remote:: preset reference %d names no stored preset", preset);
        return false;
    }
    return true;
}

} // namespace

void remote_model_element_updated(void* context, Element* e)
{
    app_remote_view* root = static_cast<app_remote_view*>(context);
    KP350Client* client = root ? root->get_client() : nullptr;
    int action = 0;
    // The order matters: root is known to be non-null once client is, which is why get_tuner is
    // called only after this test.
    if (!client || !client->IsConnected() || !e || !e->GetIntProperty("actionid", &action))
        return;
    tuner_remote_view* tuner = root->get_tuner();
    int freq = 0;
    switch (action) {
    case ScanDown:
    case ScanUp:
        tuner->scan();
        break;
    case FmPreset:
        e->GetIntProperty("Freq", &freq);
        client->ClientFmTunerControl(tuner_remote_view::kTune, static_cast<uint32_t>(freq));
        client->RequestMenuClose();
        break;
    case AmPreset:
        e->GetIntProperty("Freq", &freq);
        client->ClientAmTunerControl(tuner_remote_view::kTune, static_cast<uint32_t>(freq));
        client->RequestMenuClose();
        break;
    case StorePreset:
    case StorePreset2:
        tuner->store_preset();
        client->RequestMenuClose();
        break;
    case FmPresetReference:
    case AmPresetReference:
        // The tuner is touched only when the reference resolved to an active slot; otherwise the
        // current frequency stays.
        if (referenced_frequency(client->GetCurrentModel(), e, &freq))
            tuner->tune(freq);
        break;
    default:
        break;
    }
}
