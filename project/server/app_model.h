#pragma once
// The server's owner of persistent state and of the per-source data models.
// Everything in the server reaches models only through these accessors: the
// application controller directly, the other controllers through the pointer
// the controller base keeps (controller::GetAppModel) or the one handed to
// their constructors. Hx700AppModel is the unit's implementation.
//
// Models are owned by the application model and live for the whole process;
// accessors never transfer ownership. A null result means the source has no
// model in this product or edition.

class Base_Model;
class StorageDriver;

class AppModel {
public:
    virtual ~AppModel() = default;

    // CD, DVD and the auxiliary input have no model in this product: null.
    virtual Base_Model* GetCdModel() = 0;
    virtual Base_Model* GetDvdModel() = 0;
    // The iPod browse model (its extended model holds the iPod preferences).
    virtual Base_Model* GetIpodModel() = 0;
    // The satellite radio model; null in the Sxa edition.
    virtual Base_Model* GetSiriusModel() = 0;
    virtual Base_Model* GetAuxModel() = 0;
    // The removable media model, for both SD and USB.
    virtual Base_Model* GetMediaModel() = 0;
    // The server settings.
    virtual Base_Model* GetSettingsModel() = 0;
    // The source list; it extends to the settings model, so "SettingSource"
    // is reached through it.
    virtual Base_Model* GetSourceModel() = 0;
    // The tuner model of the Sxa edition (AM and FM are the same model);
    // null in the standard edition.
    virtual Base_Model* GetAmModel() = 0;
    virtual Base_Model* GetFmModel() = 0;
    // The marine favourites (it extends to the FM model, when there is one).
    virtual Base_Model* GetMarineFavModel() = 0;

    // The server settings storage (the data store of the server side).
    virtual StorageDriver* GetStorage() = 0;
    // True for the Sxa edition ("StartSxaClient"), false for the standard one.
    virtual bool IsSxaEdition() = 0;
    // The preference models under the iPod, media and satellite models:
    // iPod preferences, USB preferences (null in the Sxa edition) and the
    // satellite presets (null in the Sxa edition).
    virtual Base_Model* GetIpodPrefModel() = 0;
    virtual Base_Model* GetUsbPrefModel() = 0;
    virtual Base_Model* GetSiriusPresetsModel() = 0;
    // Whether a source model stands for a source whose own model is not
    // built yet (see PlaceholderSourceModel: the iPod and the satellite radio): the rest of the server treats
    // such a source as "no device".
    virtual bool IsPlaceholder(Base_Model* model) = 0;
};
