#pragma once
// An application model whose models the test sets: each accessor answers the
// member of the same name, null until set. No storage, the standard edition,
// no preference models and no placeholders.

#include "project/server/app_model.h"

namespace test {

class FakeAppModel : public AppModel {
public:
    Base_Model* GetCdModel() override { return cd; }
    Base_Model* GetDvdModel() override { return dvd; }
    Base_Model* GetIpodModel() override { return ipod; }
    Base_Model* GetSiriusModel() override { return sirius; }
    Base_Model* GetAuxModel() override { return aux; }
    Base_Model* GetMediaModel() override { return media; }
    Base_Model* GetSettingsModel() override { return settings; }
    Base_Model* GetSourceModel() override { return nullptr; }
    Base_Model* GetAmModel() override { return am; }
    Base_Model* GetFmModel() override { return fm; }
    Base_Model* GetMarineFavModel() override { return marine; }
    StorageDriver* GetStorage() override { return nullptr; }
    bool IsSxaEdition() override { return false; }
    Base_Model* GetIpodPrefModel() override { return nullptr; }
    Base_Model* GetUsbPrefModel() override { return nullptr; }
    Base_Model* GetSiriusPresetsModel() override { return nullptr; }
    bool IsPlaceholder(Base_Model*) override { return false; }

    Base_Model* cd = nullptr;
    Base_Model* dvd = nullptr;
    Base_Model* ipod = nullptr;
    Base_Model* sirius = nullptr;
    Base_Model* aux = nullptr;
    Base_Model* media = nullptr;
    Base_Model* settings = nullptr;
    Base_Model* am = nullptr;
    Base_Model* fm = nullptr;
    Base_Model* marine = nullptr;
};

} // namespace test
