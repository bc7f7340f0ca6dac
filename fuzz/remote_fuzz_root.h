#pragma once
// The set-up the wired-remote fuzz targets share: a root of their own for the
// settings store with the model files the client opens, HX700_ROOT pointed at
// it, the languages loaded into the locale manager, and build() run with the
// working directory at the root (the client opens its models relative to it,
// during construction only). Returns the languages model, which stays loaded.

#include "lib/base/singleton.h"
#include "lib/menu/xml_model.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/locale_manager.h"

#include <fstream>
#include <functional>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline XMLModel* lay_out_remote_fuzz_root(const std::function<void()>& build)
{
    char tmpl[] = "/tmp/hx700-fuzz-remote-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if (!root)
        abort();
    setenv("HX700_ROOT", root, 1);
    std::string models = std::string(root) + "/usr/hx700xmls";
    mkdir((std::string(root) + "/usr").c_str(), 0755);
    mkdir(models.c_str(), 0755);
    for (const char* f :
        { "base_remote_model.xml", "FmPresetsModel.xml", "AmPresetsModel.xml", "languages.xml" }) {
        std::ifstream in(std::string(HX700_DATA_DIR) + "/usr/hx700xmls/" + f, std::ios::binary);
        std::ofstream out(models + "/" + f, std::ios::binary);
        out << in.rdbuf();
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(root) != 0)
        abort();
    XMLModel* languages
        = new XMLModel("usr//hx700xmls//languages.xml", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    languages->LoadElements();
    singleton<locale_manager>::instance()->set_model(languages);
    app_remote_view::set_virgin_wait_ms(0);
    build();
    if (chdir(cwd) != 0)
        abort();
    return languages;
}
